#include "download/downloadservice.h"

#include "diag/logging.h"
#include "download/downloadreasons.h"
#include "download/downloadtarget.h"
#include "download/extraconnections.h"
#include "download/filecompletion.h"
#include "download/firstanswer.h"
#include "download/httpheaders.h"
#include "download/readpace.h"
#include "download/retrypolicy.h"
#include "download/savelocation.h"
#include "platform/securefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace {

const char *const bytesReceivedProperty = "bytesReceived";


int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

static_assert(DownloadService::retryAttempts == RetryPolicy::attempts, "the tries told are the tries made");

DownloadService::DownloadService(const QString &referer, QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , referer(referer.toUtf8())
    , completion(new FileCompletion(this))
    , retryTimer(new QTimer(this))
    , stallTimer(new QTimer(this))
    , sampleTimer(new QTimer(this))
    , extras(new ExtraConnections(
          manager, &segments,
          [this](int id, qint64 offset, const char *data, qint64 size) { return writeExtra(id, offset, data, size); },
          this))
{
    connect(extras, &ExtraConnections::ended, this, &DownloadService::onExtraEnded);
    connect(extras, &ExtraConnections::idle, this, [this] { continueSegments(0, -1, false); });
    retryTimer->setSingleShot(true);
    connect(sampleTimer, &QTimer::timeout, this, &DownloadService::onSpeedSample);
    connect(retryTimer, &QTimer::timeout, this, &DownloadService::onRetryTimeout);
    connect(stallTimer, &QTimer::timeout, this, &DownloadService::onStallCheck);
    connect(completion, &FileCompletion::ended, this, &DownloadService::onCompletionEnded);
}

DownloadService::~DownloadService()
{
    // The owner is being torn down too: its slots must not run from here.
    const QSignalBlocker blocker(this);
    completion->stop();
    // A partial file that a failure kept stays for the next run, as a suspended one does.
    if (suspended || (!running && !paused))
        return;
    cancel();
    if (reply) {
        // The abort did not end the reply at once; drop the partial file ourselves.
        reply->disconnect(this);
        if (partFile)
            partFile->close();
        removePartial();
    }
}

int DownloadService::keptPercent(const QString &url, const QString &saveDir, const QString &fileNameHint)
{
    return DownloadTarget(url, saveDir, fileNameHint).keptPercent();
}

void DownloadService::start(const QString &url, const QString &saveDir, const QString &fileNameHint)
{
    if (running)
        return;
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        emit finished(false, DownloadReason::invalidAddress());
        return;
    }
    this->url = url;
    this->saveDir = saveDir;
    const DownloadTarget target(url, saveDir, fileNameHint);
    fileName = target.fileName;
    partPath = target.partPath;
    finalPath = target.finalPath;

    if (!QDir().mkpath(saveDir)) {
        emit finished(false, DownloadReason::cannotCreateFolder());
        return;
    }

    paused = false;
    cancelled = false;
    writeFailed = false;
    suspended = false;
    verifying = false;
    retry.startOver();
    // The last transfer's record must not reach this file's sidecar, whatever fails next.
    haveSidecar = false;
    totalBytes = 0;
    speed = 0;
    remainingSeconds = -1;
    completion->stop();

    const QString openFailure = openPartFile();
    if (!openFailure.isEmpty()) {
        endTransfer(false, openFailure);
        return;
    }
    const DownloadTarget::Kept kept = target.keptIn(*partFile);
    sidecar = kept.sidecar;
    haveSidecar = kept.haveSidecar;
    if (kept.status != DownloadTarget::Kept::Status::Usable) {
        partFile->close();
        partFile->deleteLater();
        partFile = nullptr;
        endTransfer(false, kept.status == DownloadTarget::Kept::Status::Link ? DownloadReason::linkInFolder()
                                                                             : DownloadReason::fileBusy());
        return;
    }
    resumeOffset = kept.resumeOffset;
    segments = kept.segments;
    expectedSha256 = sidecar.sha256;
    connectionCap = maxConnections;
    tryStartSize = segments.doneBytes();

    running = true;
    clock.restart();
    sendRequest();
    // The bytes already there count from the start, before the server answers. Told once the
    // request is out, so that a pause or cancel from a listener finds it to stop.
    if (segments.doneBytes() != 0)
        emit progress(quint64(segments.doneBytes()), quint64(sidecar.size >= resumeOffset ? sidecar.size : 0), 0, -1);
}

void DownloadService::endTransfer(bool success, const QString &reason)
{
    // Whatever was asked for meanwhile, the transfer is over: a pause that came too late to stop
    // it must not leave anything for resume() to start again.
    running = false;
    paused = false;
    verifying = false;
    stopExtraConnections();
    sampleTimer->stop();
    emit finished(success, reason);
}

void DownloadService::pause()
{
    if (!running || paused)
        return;
    paused = true;
    stopExtraConnections();
    if (reply) {
        abortCurrent();
        return;
    }
    // Waiting to retry, or finishing the hash: nothing is on the wire, so the pause is immediate.
    stopWaiting();
    running = false;
    emit pausedChanged(true);
}

void DownloadService::resume()
{
    if (!paused)
        return;
    paused = false;
    retry.startOver();
    if (!reopenPartFile())
        return;
    tryStartSize = segments.doneBytes();
    sendRequest();
    // After the request is out, so that a listener that pauses again stops this one.
    emit pausedChanged(false);
}

void DownloadService::cancel()
{
    suspended = false;
    if (running) {
        cancelled = true;
        stopExtraConnections();
        if (reply) {
            abortCurrent();
            return;
        }
        // Waiting to retry, or finishing the hash.
        stopWaiting();
        running = false;
        removePartial();
        endTransfer(false, DownloadReason::cancelled());
        return;
    }
    if (paused) {
        // A paused transfer is still under way for its owner: it ends here, once.
        paused = false;
        removePartial();
        endTransfer(false, DownloadReason::cancelled());
        return;
    }
    if (!partPath.isEmpty() && QFileInfo(partPath).isFile() && !platform::isLink(savelocation::platformPath(partPath)))
        removePartial();
}

void DownloadService::suspend()
{
    suspended = true;
    paused = false;
    stopExtraConnections();
    stopWaiting();
    if (reply) {
        // The completion handler keeps the partial file and its sidecar and says nothing.
        abortCurrent();
    }
    if (partFile) {
        partFile->close();
        partFile->deleteLater();
        partFile = nullptr;
    }
    running = false;
}

bool DownloadService::isRunning() const
{
    return running;
}

bool DownloadService::isPaused() const
{
    return paused;
}

QString DownloadService::filePath() const
{
    return finalPath;
}

void DownloadService::setRetryBaseDelay(int milliseconds)
{
    retry.setBaseDelay(milliseconds);
}

void DownloadService::setStallTimeout(int milliseconds)
{
    stallTimeoutMs = qMax(1, milliseconds);
}

void DownloadService::setConnectionLimits(int connections, qint64 minPiece, qint64 request)
{
    maxConnections = qBound(1, connections, 6);
    minPieceBytes = qMax<qint64>(1, minPiece);
    requestBytes = qMax<qint64>(1, request);
}

void DownloadService::setSpeedSampleInterval(int milliseconds)
{
    sampleIntervalMs = qMax(1, milliseconds);
}

void DownloadService::abortCurrent()
{
    QNetworkReply *const answer = reply;
    answer->abort();
    // The network layer normally ends the reply within abort(); where it does not, its end is
    // handled here, once, and anything it still sends is ignored.
    if (reply == answer)
        onReplyFinished(answer);
}

bool DownloadService::reopenPartFile()
{
    const QString openFailure = openPartFile();
    if (!openFailure.isEmpty()) {
        running = false;
        endTransfer(false, openFailure);
        return false;
    }
    if (sidecar.recordsRanges) {
        resumeOffset = segments.firstGap().begin;
    } else {
        // One connection wrote the file's first bytes: what the file holds is what is kept.
        resumeOffset = partFile->size();
        segments.reset(segments.total());
        segments.markDone({0, resumeOffset});
    }
    running = true;
    clock.restart();
    writeFailed = false;
    return true;
}

QString DownloadService::openPartFile()
{
    const platform::SecureOpenResult opened =
        platform::openWithoutFollowing(savelocation::platformPath(partPath), platform::SecureOpenMode::Write);
    if (opened.status == platform::SecureOpenStatus::Link)
        return DownloadReason::linkInFolder();
    if (opened.status == platform::SecureOpenStatus::Opened) {
        partFile = new QFile(this);
        // Unbuffered: every chunk goes straight to its place in the file, nothing waits in a copy.
        if (partFile->open(opened.descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered,
                           QFileDevice::AutoCloseHandle))
            return QString();
        partFile->deleteLater();
        partFile = nullptr;
    }
    return savelocation::canCreateFilesIn(saveDir) ? DownloadReason::fileBusy() : DownloadReason::folderNotWritable();
}

void DownloadService::removePartial()
{
    completion->stop();
    QFile::remove(partPath);
    QFile::remove(PartialSidecar::pathFor(partPath));
    haveSidecar = false;
    sidecar = PartialSidecar();
    segments.reset(0);
}

void DownloadService::stopWaiting()
{
    retryTimer->stop();
    if (!reply)
        closePartFile();  // other connections may have kept it open
    stallTimer->stop();
    sampleTimer->stop();
    completion->stop();
    verifying = false;
}

QNetworkRequest DownloadService::makeRequest() const
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"));
    request.setRawHeader("Referer", referer);
    // Offsets in the partial file must be the server's own, so the body must arrive as stored.
    request.setRawHeader("Accept-Encoding", "identity");
    // The rest only if the file is still the one the partial file came from; else all of it.
    if (haveSidecar && !sidecar.ifRange().isEmpty())
        request.setRawHeader("If-Range", sidecar.ifRange());
    // Redirects keep the request's headers (the range too); never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // HTTP/2 would ignore the read buffer limit.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

void DownloadService::sendRequest()
{
    QNetworkRequest request = makeRequest();
    // This answer writes the first gap; it ends before a later complete range, if there is one.
    segments.releaseAll();
    SegmentMap::Range gap{resumeOffset, SegmentMap::unknownEnd};
    if (sidecar.recordsRanges)
        gap = segments.firstGap();
    segments.claim(0, gap);
    primaryBounded = segments.total() > 0 && gap.end < segments.total();
    primaryHandedOver = false;
    primaryOffset = resumeOffset;
    if (primaryBounded)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(gap.begin) + '-' + QByteArray::number(gap.end - 1));
    else if (resumeOffset != 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset) + '-');
    else
        request.setRawHeader("If-Range", QByteArray());
    segmented = false;
    rangesServed = false;
    runBytes = 0;
    primarySampleBytes = 0;
    planner.reset();

    bodyAccepted = false;
    rangeMismatch = false;
    restartFromZero = false;
    stalled = false;
    refusedCode = 0;
    refusal = Refusal::None;
    QNetworkReply *const answer = manager->get(request);
    reply = answer;
    answer->setProperty(bytesReceivedProperty, QVariant::fromValue<quint64>(0));
    // Each handler is told which answer spoke: one that is no longer the current one is ignored.
    connect(answer, &QNetworkReply::metaDataChanged, this, [this, answer] { onMetaDataChanged(answer); });
    connect(new ReadPace(answer), &ReadPace::ready, this, [this, answer] { onReadyRead(answer); });
    connect(answer, &QNetworkReply::finished, this, [this, answer] { onReplyFinished(answer); });
    sinceBodyByte.restart();
    // Checked a few times per allowed silence; a chunk only notes the time, it never touches a timer.
    stallTimer->start(qBound(1, stallTimeoutMs / 4, 1000));
}

void DownloadService::learnTotal()
{
    if (totalBytes != 0 || !reply)
        return;
    totalBytes = FirstAnswer::of(reply).fileSize();
    segments.setTotal(totalBytes);
}

void DownloadService::logOtherFile(const FirstAnswer &answer) const
{
    QString difference;
    switch (answer.identity(sidecar)) {
    case FirstAnswer::Identity::Same:
        return;
    case FirstAnswer::Identity::OtherSize:
        appendStartupLog(QStringLiteral("续传时服务器文件大小不符（记录 %1 字节，现为 %2 字节），从头下载：%3")
                             .arg(sidecar.size)
                             .arg(httpheaders::rangeTotal(answer.contentRange))
                             .arg(fileName));
        return;
    case FirstAnswer::Identity::OtherTag:
        difference = QStringLiteral("ETag 不同");
        break;
    case FirstAnswer::Identity::OtherDate:
        difference = QStringLiteral("修改时间不同");
        break;
    case FirstAnswer::Identity::OtherDigest:
        difference = QStringLiteral("摘要不同");
        break;
    case FirstAnswer::Identity::Unproved:
        appendStartupLog(QStringLiteral("续传的回答无法证明是同一个文件，从头下载：") + fileName);
        return;
    }
    appendStartupLog(QStringLiteral("续传时服务器文件已更换（%1），从头下载：%2").arg(difference, fileName));
}

bool DownloadService::startOverFromZero()
{
    appendStartupLog(QStringLiteral("续传未被接受（服务器文件已更换或不支持续传），从头下载：") + fileName);
    completion->stop();
    if (!partFile->resize(0))
        return false;
    resumeOffset = 0;
    primaryOffset = 0;
    primaryBounded = false;
    totalBytes = 0;
    haveSidecar = false;
    sidecar = PartialSidecar();
    expectedSha256.clear();
    segments.reset(0);
    segments.claim(0, {0, SegmentMap::unknownEnd});
    return true;
}

void DownloadService::onMetaDataChanged(QNetworkReply *answer)
{
    if (answer != reply || !partFile)
        return;
    const FirstAnswer headers = FirstAnswer::of(reply);
    const int status = headers.status;
    bodyAccepted = false;
    // Kept bytes anywhere in the file, not only before the offset asked for.
    const bool keptBytes = resumeOffset != 0 || segments.doneBytes() != 0;
    switch (headers.judge(resumeOffset, keptBytes, sidecar)) {
    case FirstAnswer::Verdict::NotTheFile:
        if (status == 416)
            learnTotal();
        return;
    case FirstAnswer::Verdict::Compressed:
        refusedCode = QNetworkReply::UnknownContentError;
        abortCurrent();
        return;
    case FirstAnswer::Verdict::WholeFile:
        if (!startOverFromZero()) {
            writeFailed = true;
            abortCurrent();
            return;
        }
        break;
    case FirstAnswer::Verdict::OtherRange:
        rangeMismatch = true;
        abortCurrent();
        return;
    case FirstAnswer::Verdict::OtherFile:
        logOtherFile(headers);
        restartFromZero = true;
        abortCurrent();
        return;
    case FirstAnswer::Verdict::Accept:
        break;
    }
    learnTotal();
    // The whole rest is known before any of it is written: a volume that cannot take it is told now.
    const qint64 free = savelocation::freeBytes(saveDir);
    const qint64 missing = totalBytes - segments.doneBytes();
    if (missing > 0 && free >= 0 && free < missing) {
        appendStartupLog(QStringLiteral("保存位置空间不足（需要 %1 字节，可用 %2 字节）：%3")
                             .arg(missing)
                             .arg(free)
                             .arg(saveDir));
        refusal = Refusal::NoSpace;
        abortCurrent();
        return;
    }
    refusal = acceptRepresentation(headers);
    if (refusal != Refusal::None) {
        abortCurrent();
        return;
    }
    bodyAccepted = true;
    // Ranges of this very file: a 206, or a whole answer that says it serves them, with a validator.
    rangesServed = (status == 206 || reply->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes")
                   && sidecar.provesSameBytes() && totalBytes > 0;
    if (rangesServed && maxConnections > 1)
        sampleTimer->start(sampleIntervalMs);
}

DownloadService::Refusal DownloadService::acceptRepresentation(const FirstAnswer &answer)
{
    if (!answer.sha256.isEmpty())
        expectedSha256 = answer.sha256;
    if (answer.status == 200 || !haveSidecar || sidecar.sha256 != expectedSha256) {
        if (answer.status == 200 || !haveSidecar)
            sidecar = answer.identifiedAs(totalBytes);
        sidecar.sha256 = expectedSha256;
        switch (sidecar.save(PartialSidecar::pathFor(partPath))) {
        case PartialSidecar::Status::Loaded:
            break;
        case PartialSidecar::Status::Link:
            return Refusal::Link;
        default:
            return savelocation::canCreateFilesIn(saveDir) ? Refusal::NoSpace : Refusal::Unwritable;
        }
        haveSidecar = true;
    }
    if (!expectedSha256.isEmpty())
        completion->follow(partPath, resumeOffset, segments.prefix());
    return Refusal::None;
}

bool DownloadService::writeAt(qint64 offset, const char *data, qint64 size)
{
    if (partFile->pos() != offset && !partFile->seek(offset))
        return false;
    return partFile->write(data, size) == size;
}

bool DownloadService::writePrimary(const char *data, qint64 size)
{
    qint64 take = size;
    // Past its claim the bytes are another connection's, or already there.
    if (primaryBounded || segmented)
        take = qMin(size, segments.claimOf(0).size());
    if (take > 0) {
        if (!writeAt(primaryOffset, data, take))
            return false;
        segments.advance(0, take);
        completion->wrote(primaryOffset, data, take, segments.prefix());
        primaryOffset += take;
        runBytes += take;
        primarySampleBytes += take;
    }
    if (take < size || ((primaryBounded || segmented) && !segments.holdsClaim(0)))
        primaryHandedOver = true;
    return true;
}

void DownloadService::onReadyRead(QNetworkReply *answer)
{
    if (answer != reply || !partFile)
        return;
    // One buffer for every chunk: no fresh memory to allocate and touch per chunk.
    if (chunkBuffer.size() < ReadPace::readBufferSize)
        chunkBuffer.resize(int(ReadPace::readBufferSize));
    qint64 chunkSize = 0;
    for (;;) {
        const qint64 n = reply->read(chunkBuffer.data(), chunkBuffer.size());
        if (n <= 0)
            break;
        chunkSize += n;
        // Error pages and other answers that are not the file are never written.
        if (bodyAccepted && !writePrimary(chunkBuffer.constData(), n)) {
            writeFailed = true;
            abortCurrent();
            return;
        }
        if (primaryHandedOver)
            break;
    }
    if (chunkSize == 0)
        return;
    sinceBodyByte.restart();
    if (!bodyAccepted)
        return;
    learnTotal();

    const quint64 requestBytes = reply->property(bytesReceivedProperty).toULongLong() + quint64(chunkSize);
    reply->setProperty(bytesReceivedProperty, QVariant::fromValue(requestBytes));
    reportProgress(resumeOffset + qint64(requestBytes));
    // Its range is done and the rest is the others': this connection goes on with another range.
    if (primaryHandedOver && reply)
        abortCurrent();
}

void DownloadService::reportProgress(qint64 received)
{
    // With several connections the bytes kept count, wherever they lie, and the speed is theirs together.
    if (segmented || primaryBounded)
        received = segments.doneBytes();
    qint64 elapsed = clock.elapsed();
    if (elapsed <= 0)
        elapsed = 1;
    speed = runBytes * 1000 / elapsed;
    remainingSeconds = -1;
    if (totalBytes != 0 && totalBytes >= received && speed > 0)
        remainingSeconds = (totalBytes - received) / speed;
    emit progress(quint64(received), quint64(totalBytes), speed, remainingSeconds);
}

void DownloadService::onStallCheck()
{
    extras->endStalled(stallTimeoutMs);
    if (reply && sinceBodyByte.elapsed() >= stallTimeoutMs) {
        stalled = true;
        abortCurrent();
    }
}

void DownloadService::onReplyFinished(QNetworkReply *answer)
{
    if (answer != reply || !partFile)
        return;
    learnTotal();
    qint64 requestBytes = qint64(reply->property(bytesReceivedProperty).toULongLong());
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();  // an aborted reply is closed
    if (bodyAccepted && !writeFailed && !primaryHandedOver && !rest.isEmpty()) {
        // A short write loses bytes just as a failed one does.
        if (writePrimary(rest.constData(), rest.size())) {
            requestBytes += rest.size();
            reply->setProperty(bytesReceivedProperty, QVariant::fromValue(quint64(requestBytes)));
            reportProgress(resumeOffset + requestBytes);
            // A listener that paused or cancelled meanwhile has ended this answer already.
            if (reply != answer)
                return;
        } else {
            writeFailed = true;
        }
    }
    QNetworkReply::NetworkError error = reply->error();
    const int status = httpStatus(reply);
    const qint64 waitAsked = httpheaders::retryAfterMs(reply->rawHeader("Retry-After"));
    // The network layer may end an answer whose connection closed mid-body as if it were complete,
    // when the close is seen before the rest was asked for: fewer bytes than the file's known size is
    // a dropped connection all the same.
    if (error == QNetworkReply::NoError && bodyAccepted && totalBytes != 0
        && resumeOffset + requestBytes < totalBytes)
        error = QNetworkReply::RemoteHostClosedError;
    const qint64 sizeNow = bodyAccepted ? resumeOffset + requestBytes : resumeOffset;

    reply->disconnect(this);  // nothing more from this answer may reach the next request's handlers
    reply->deleteLater();
    reply = nullptr;
    const bool claimDone = !segments.holdsClaim(0);
    segments.release(0);
    if ((segmented || primaryBounded) && bodyAccepted && !writeFailed && !restartFromZero && !suspended && !cancelled
        && !paused) {
        // The file stays open for the other connections; what is left goes on without this answer.
        int fault = 0;
        if (!primaryHandedOver && !claimDone)
            fault = stalled ? int(QNetworkReply::TimeoutError)
                    : error == QNetworkReply::NoError ? int(QNetworkReply::RemoteHostClosedError) : int(error);
        continueSegments(fault, RetryPolicy::askedWait(status, waitAsked), true);
        return;
    }
    stopExtraConnections();
    saveProgress();
    partFile->close();
    partFile->deleteLater();
    partFile = nullptr;
    stallTimer->stop();
    running = false;

    if (suspended)
        return;
    if (writeFailed) {
        removePartial();
        endTransfer(false, DownloadReason::noSpace());
        return;
    }
    if (refusal == Refusal::NoSpace) {
        // Refused before a byte of this answer was written: what an earlier run kept stays.
        failKeepingPartial(DownloadReason::noSpace());
        return;
    }
    if (refusal == Refusal::Unwritable || refusal == Refusal::Link) {
        endTransfer(false, refusal == Refusal::Link ? DownloadReason::linkInFolder()
                                                      : DownloadReason::folderNotWritable());
        return;
    }
    if (rangeMismatch) {
        removePartial();
        endTransfer(false, DownloadReason::sizeMismatch());
        return;
    }
    if (restartFromZero && !cancelled && !paused) {
        removePartial();
        totalBytes = 0;
        expectedSha256.clear();
        if (reopenPartFile())
            sendRequest();
        return;
    }
    // Complete: the file's own answer arrived whole, or the server says nothing is left past a
    // partial file whose size it names.
    const bool whole = (bodyAccepted && error == QNetworkReply::NoError)
                       || (status == 416 && resumeOffset != 0 && totalBytes != 0);
    if (whole) {
        const qint64 received = resumeOffset + requestBytes;
        if (totalBytes != 0 && received != totalBytes) {
            removePartial();
            endTransfer(false, DownloadReason::sizeMismatch());
            return;
        }
        complete();
        return;
    }
    if (cancelled) {
        removePartial();
        endTransfer(false, DownloadReason::cancelled());
        return;
    }
    if (paused) {
        emit pausedChanged(true);
        return;
    }
    // Only a try that left more in the file than it found starts the tries over: a server that
    // restarts the file every time, or drops before the old size is reached, uses them up.
    if (sizeNow > tryStartSize)
        retry.startOver();
    if (retry.isRetryable(error, status, stalled) && retry.canRetry()) {
        scheduleRetry(stalled ? QStringLiteral("%1 毫秒无数据").arg(stallTimeoutMs)
                      : status >= 500 ? QStringLiteral("服务器回答 %1").arg(status)
                                      : QStringLiteral("错误 %1").arg(int(error)),
                      RetryPolicy::askedWait(status, waitAsked));
        return;
    }
    // An answer that is neither the file nor a network error (an unfollowed redirect, say) still fails.
    int code = stalled ? int(QNetworkReply::TimeoutError) : refusedCode != 0 ? refusedCode : int(error);
    if (code == QNetworkReply::NoError)
        code = QNetworkReply::UnknownContentError;
    failKeepingPartial(DownloadReason::networkFailure(code));
}

void DownloadService::failKeepingPartial(const QString &reason)
{
    // What arrived stays for "重新下载", which resumes it; an empty file keeps nothing worth a name.
    const QFileInfo part(partPath);
    if (part.isFile() && part.size() == 0)
        removePartial();
    endTransfer(false, reason);
}

void DownloadService::scheduleRetry(const QString &fault, qint64 retryAfterMs)
{
    retry.takeTry();
    const qint64 wait = retry.wait(retryAfterMs, *QRandomGenerator::global());
    running = true;
    retryTimer->start(int(wait));
    appendStartupLog(QStringLiteral("下载中断（%1），%2 毫秒后重试（%3/%4）：%5")
                         .arg(fault)
                         .arg(wait)
                         .arg(retry.triesUsed())
                         .arg(retryAttempts)
                         .arg(fileName));
    emit retrying(retry.triesUsed(), retryAttempts);
}

void DownloadService::onRetryTimeout()
{
    if (!running || reply)
        return;
    if (!reopenPartFile())
        return;
    tryStartSize = segments.doneBytes();
    sendRequest();
}

void DownloadService::complete()
{
    // With a digest to check, the transfer goes on until the hash is finished.
    if (!expectedSha256.isEmpty()) {
        running = true;
        verifying = true;
    }
    completion->complete(partPath, finalPath, expectedSha256);
}

void DownloadService::onCompletionEnded(FileCompletion::Outcome outcome)
{
    verifying = false;
    running = false;
    switch (outcome) {
    case FileCompletion::Outcome::Named:
        haveSidecar = false;
        endTransfer(true, QString());
        return;
    case FileCompletion::Outcome::Unreadable:
    case FileCompletion::Outcome::FileBusy:
        endTransfer(false, DownloadReason::fileBusy());
        return;
    case FileCompletion::Outcome::DigestMismatch:
        removePartial();
        endTransfer(false, DownloadReason::digestMismatch());
        return;
    case FileCompletion::Outcome::LinkUnderName:
        endTransfer(false, DownloadReason::linkInFolder());
        return;
    case FileCompletion::Outcome::FolderNotWritable:
        endTransfer(false, DownloadReason::folderNotWritable());
        return;
    }
}

int DownloadService::busyConnections() const
{
    return (reply && !primaryHandedOver ? 1 : 0) + extras->busy();
}

void DownloadService::stopExtraConnections()
{
    extras->removeAll();
    extraTries.clear();
    saveProgress();
}

bool DownloadService::saveProgress()
{
    if (!haveSidecar || !sidecar.recordsRanges || partPath.isEmpty())
        return true;
    sidecar.doneRanges.clear();
    for (const SegmentMap::Range &range : segments.doneRanges())
        sidecar.doneRanges.append(qMakePair(range.begin, range.end));
    return sidecar.save(PartialSidecar::pathFor(partPath)) == PartialSidecar::Status::Loaded;
}

bool DownloadService::canSplit() const
{
    return rangesServed && running && !paused && !verifying && !cancelled && partFile && !writeFailed
           && totalBytes - segments.doneBytes() >= 2 * minPieceBytes;
}

bool DownloadService::writeExtra(int id, qint64 offset, const char *data, qint64 size)
{
    if (!partFile || !writeAt(offset, data, size))
        return false;
    segments.advance(id, size);
    completion->wrote(offset, data, size, segments.prefix());
    runBytes += size;
    reportProgress(0);
    return true;
}

void DownloadService::addConnection(int delayMs)
{
    if (!segmented) {
        // Before another connection writes anywhere, the sidecar says what is complete, so that a
        // kill never takes the whole partial file for the file's first bytes.
        sidecar.recordsRanges = true;
        if (!saveProgress()) {
            sidecar.recordsRanges = false;
            return;
        }
        segmented = true;
    }
    // A file needs twice minPieceBytes still missing for another connection, but near its end a
    // range is split down to one request's size: otherwise the last connection alone fetches a
    // large piece while the others have left.
    extras->setPieces(qMin(minPieceBytes, requestBytes), requestBytes);
    extras->add(makeRequest(), {sidecar.etag, sidecar.lastModified, sidecar.sha256, totalBytes}, delayMs);
    if (!stallTimer->isActive())
        stallTimer->start(qBound(1, stallTimeoutMs / 4, 1000));
}

void DownloadService::onExtraEnded(int id, RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs)
{
    switch (outcome) {
    case RangeFetch::Outcome::Complete:
        return;
    case RangeFetch::Outcome::WriteFailed:
        writeFailed = true;
        stopExtraConnections();
        if (reply) {
            abortCurrent();
            return;
        }
        closePartFile();
        removePartial();
        endTransfer(false, DownloadReason::noSpace());
        return;
    case RangeFetch::Outcome::FileChanged:
        restartSegmentsFromZero(extras->mismatch(id));
        return;
    case RangeFetch::Outcome::Busy:
    case RangeFetch::Outcome::Refused:
        // The server wants fewer connections: as many as work now, and never less than one.
        extras->remove(id);
        // The first answer, when it streams to the end, takes back the range given up.
        if (reply && bodyAccepted && !primaryHandedOver && !primaryBounded)
            segments.extendClaim(0);
        connectionCap = qMax(1, busyConnections());
        appendStartupLog(QStringLiteral("服务器不接受更多连接（%1），以 %2 个连接继续：%3")
                             .arg(outcome == RangeFetch::Outcome::Busy ? QStringLiteral("繁忙") : QStringLiteral("不给所要的范围"))
                             .arg(connectionCap)
                             .arg(fileName));
        if (busyConnections() == 0 && outcome == RangeFetch::Outcome::Refused) {
            // One connection from the first gap, judged as the first answer is.
            stopExtraConnections();
            closePartFile();
            if (reopenPartFile())
                sendRequest();
            return;
        }
        continueSegments(busyConnections() == 0 ? int(QNetworkReply::ServiceUnavailableError) : 0, retryAfterMs, false);
        return;
    case RangeFetch::Outcome::Dropped:
    case RangeFetch::Outcome::Stalled:
        break;
    }
    lastFaultCode = outcome == RangeFetch::Outcome::Stalled ? int(QNetworkReply::TimeoutError)
                                                           : int(QNetworkReply::RemoteHostClosedError);
    if (reply && bodyAccepted && !primaryHandedOver && !primaryBounded)
        segments.extendClaim(0);
    if (busyConnections() == 0) {
        // The last connection on the wire: the transfer's own tries take over.
        continueSegments(lastFaultCode, -1, false);
        return;
    }
    // While others carry on, this one is tried again under the same rules, on its own.
    auto tries = extraTries.find(id);
    if (tries == extraTries.end())
        tries = extraTries.insert(id, RetryPolicy(retry.baseDelay()));
    if (bytes > 0)
        tries->startOver();
    if (!tries->takeTry()) {
        extras->remove(id);
        extraTries.erase(tries);
        return;
    }
    extras->retryLater(id, int(tries->backOff()));
}

void DownloadService::continueSegments(int faultCode, qint64 retryAfterMs, bool replace)
{
    if (faultCode != 0)
        lastFaultCode = faultCode;
    const int busy = busyConnections();
    if (segments.isComplete()) {
        if (busy != 0)
            return;
        stopExtraConnections();
        closePartFile();
        running = false;
        complete();
        return;
    }
    if (busy != 0) {
        // The first answer ended: one more connection in its place, at once when its range was
        // done, after the first wait when it failed.
        if (replace)
            addConnection(faultCode == 0 ? 0 : retry.baseDelay());
        return;
    }
    if (faultCode == 0) {
        addConnection();
        if (busyConnections() != 0)
            return;
    }
    // Nothing on the wire: the transfer's tries, as with one connection.
    stopExtraConnections();
    closePartFile();
    running = false;
    if (segments.doneBytes() > tryStartSize)
        retry.startOver();
    if (retry.canRetry()) {
        scheduleRetry(QStringLiteral("错误 %1").arg(lastFaultCode), retryAfterMs);
        return;
    }
    failKeepingPartial(DownloadReason::networkFailure(lastFaultCode != 0 ? lastFaultCode
                                                                         : int(QNetworkReply::UnknownContentError)));
}

void DownloadService::restartSegmentsFromZero(const QString &why)
{
    appendStartupLog(QStringLiteral("另一连接收到的是更换后的文件（%1），从头下载：%2").arg(why, fileName));
    stopExtraConnections();
    if (reply) {
        restartFromZero = true;
        abortCurrent();
        return;
    }
    closePartFile();
    removePartial();
    totalBytes = 0;
    expectedSha256.clear();
    if (reopenPartFile())
        sendRequest();
}

void DownloadService::onSpeedSample()
{
    if (!running || paused || verifying || !partFile)
        return;
    if (segmented)
        saveProgress();
    std::vector<std::pair<int, qint64>> sample = extras->takeSample();
    if (reply && bodyAccepted && !primaryHandedOver)
        sample.emplace_back(0, primarySampleBytes);
    primarySampleBytes = 0;
    const ConnectionPlanner::Decision decision =
        planner.sample(sample, qMin(connectionCap, maxConnections), canSplit());
    if (decision.drop > 0) {
        appendStartupLog(QStringLiteral("一个连接远慢于其它连接，已断开，其范围交给其它连接：") + fileName);
        extras->remove(decision.drop);
    }
    // The first connection is never dropped here, so it is not replaced either.
    const int adding = decision.drop == 0 ? 0 : decision.add;
    for (int i = 0; i < adding; ++i)
        addConnection();
}

void DownloadService::closePartFile()
{
    if (partFile) {
        partFile->close();
        partFile->deleteLater();
        partFile = nullptr;
    }
    stallTimer->stop();
    sampleTimer->stop();
}
