#include "download/downloadservice.h"

#include "diag/logging.h"
#include "download/digestheader.h"
#include "download/downloadreasons.h"
#include "download/filehasher.h"
#include "download/savelocation.h"
#include "platform/securefile.h"

#include <QDateTime>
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

// The network layer stops reading from the socket once this much is waiting to be read, so a busy
// GUI thread never lets a large file pile up in memory.
constexpr qint64 readBufferSize = 1024 * 1024;

// The longest wait a server's "Retry-After" may ask for between two tries.
constexpr qint64 maxRetryAfterMs = 60000;

// "." and ".." name a folder, never a file.
QString usableName(const QString &name)
{
    return (name == QLatin1String(".") || name == QLatin1String("..")) ? QString() : name;
}

QString chooseFileName(const QString &url, const QString &fileNameHint)
{
    QString name = usableName(QFileInfo(fileNameHint).fileName());
    if (name.isEmpty()) {
        // Decoded once: a "%25" in the address is a "%" in the server's name, not the start of a code.
        const QString path = QUrl(url).path(QUrl::FullyDecoded);
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
            name = usableName(QFileInfo(path).fileName());
    }
    if (name.isEmpty())
        name = QStringLiteral("Tessara_Setup.exe");
    return name;
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// First byte position of a "Content-Range: bytes N-M/T" header; -1 when it has none.
qint64 rangeStart(const QByteArray &contentRange)
{
    QByteArray spec = contentRange.trimmed();
    if (!spec.startsWith("bytes"))
        return -1;
    spec = spec.mid(5).trimmed();
    const int dash = spec.indexOf('-');
    if (dash <= 0)
        return -1;
    bool ok = false;
    const qint64 start = spec.left(dash).trimmed().toLongLong(&ok);
    return ok ? start : -1;
}

// Drops and timeouts of the connection itself; every other failure is final at once.
bool isTransient(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::TimeoutError
           || error == QNetworkReply::TemporaryNetworkFailureError || error == QNetworkReply::NetworkSessionFailedError;
}

// Once the transfer has been cut, a server or network that is not back yet (a restarting server
// refuses, a link that is down has no name service, an instance behind a load balancer answers
// 502, 503 or 504) is part of the same fault, not a new one.
bool isStillUnreachable(QNetworkReply::NetworkError error, int status)
{
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError
           || status == 502 || status == 503 || status == 504;
}

// "Retry-After" in milliseconds, as seconds or as a date; -1 when absent or unreadable.
qint64 retryAfterMs(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : qMin(seconds, maxRetryAfterMs / 1000) * 1000;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    return qBound<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when), maxRetryAfterMs);
}

// Whole-file size from "Content-Range: bytes N-M/T"; 0 when it names none.
qint64 rangeTotal(const QByteArray &contentRange)
{
    const int slash = contentRange.lastIndexOf('/');
    return slash < 0 ? 0 : contentRange.mid(slash + 1).trimmed().toLongLong();
}

} // namespace

DownloadService::DownloadService(const QString &referer, QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , referer(referer.toUtf8())
    , hasher(new FileHasher(this))
    , retryTimer(new QTimer(this))
    , stallTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &DownloadService::onRetryTimeout);
    connect(stallTimer, &QTimer::timeout, this, &DownloadService::onStallCheck);
    connect(hasher, &FileHasher::done, this, &DownloadService::onHashed);
}

DownloadService::~DownloadService()
{
    // The owner is being torn down too: its slots must not run from here.
    const QSignalBlocker blocker(this);
    hasher->stop();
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
    const QString partPath = QDir(saveDir).filePath(chooseFileName(url, fileNameHint) + QStringLiteral(".part"));
    const QFileInfo part(partPath);
    // A link under the partial name is never followed, here as in start().
    if (part.isSymLink() || !part.isFile() || part.size() <= 0)
        return -1;
    PartialSidecar kept;
    if (PartialSidecar::load(PartialSidecar::pathFor(partPath), &kept) != PartialSidecar::Status::Loaded
        || kept.size <= 0 || !kept.provesSameBytes())
        return -1;
    return int(qMin<qint64>(99, part.size() * 100 / kept.size));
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
    fileName = chooseFileName(url, fileNameHint);
    partPath = QDir(saveDir).filePath(fileName + QStringLiteral(".part"));
    finalPath = QDir(saveDir).filePath(fileName);

    if (!QDir().mkpath(saveDir)) {
        emit finished(false, DownloadReason::cannotCreateFolder());
        return;
    }

    paused = false;
    cancelled = false;
    writeFailed = false;
    suspended = false;
    verifying = false;
    attempt = 0;
    totalBytes = 0;
    speed = 0;
    remainingSeconds = -1;
    hasher->stop();

    const QString openFailure = openPartFile();
    if (!openFailure.isEmpty()) {
        endTransfer(false, openFailure);
        return;
    }
    // The size of what was opened, never of what a name might point to.
    resumeOffset = partFile->size();
    const PartialSidecar::Status loaded = PartialSidecar::load(PartialSidecar::pathFor(partPath), &sidecar);
    if (loaded == PartialSidecar::Status::Link && resumeOffset != 0) {
        partFile->close();
        partFile->deleteLater();
        partFile = nullptr;
        endTransfer(false, DownloadReason::linkInFolder());
        return;
    }
    // A partial file without a sidecar (an older version's) is continued only if the answer then
    // proves the same file; a sidecar that says nothing proves nothing, so the file starts over.
    haveSidecar = resumeOffset != 0 && loaded == PartialSidecar::Status::Loaded;
    if (resumeOffset != 0 && loaded == PartialSidecar::Status::Unusable) {
        appendStartupLog(QStringLiteral("续传记录无法使用，从头下载：") + fileName);
        if (!partFile->resize(0)) {
            partFile->close();
            partFile->deleteLater();
            partFile = nullptr;
            endTransfer(false, DownloadReason::fileBusy());
            return;
        }
        resumeOffset = 0;
    }
    if (!haveSidecar) {
        sidecar = PartialSidecar();
        if (resumeOffset == 0)
            QFile::remove(PartialSidecar::pathFor(partPath));
    }
    expectedSha256 = sidecar.sha256;
    tryStartSize = resumeOffset;

    running = true;
    clock.restart();
    sendRequest();
    // The bytes already there count from the start, before the server answers. Told once the
    // request is out, so that a pause or cancel from a listener finds it to stop.
    if (resumeOffset != 0)
        emit progress(quint64(resumeOffset), quint64(sidecar.size >= resumeOffset ? sidecar.size : 0), 0, -1);
}

void DownloadService::endTransfer(bool success, const QString &reason)
{
    // Whatever was asked for meanwhile, the transfer is over: a pause that came too late to stop
    // it must not leave anything for resume() to start again.
    running = false;
    paused = false;
    verifying = false;
    emit finished(success, reason);
}

void DownloadService::pause()
{
    if (!running || paused)
        return;
    paused = true;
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
    attempt = 0;
    if (!reopenPartFile())
        return;
    tryStartSize = resumeOffset;
    sendRequest();
    // After the request is out, so that a listener that pauses again stops this one.
    emit pausedChanged(false);
}

void DownloadService::cancel()
{
    suspended = false;
    if (running) {
        cancelled = true;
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
    retryBaseDelayMs = qMax(0, milliseconds);
}

void DownloadService::setStallTimeout(int milliseconds)
{
    stallTimeoutMs = qMax(1, milliseconds);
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
    resumeOffset = partFile->size();
    running = true;
    clock.restart();
    writeFailed = false;
    return true;
}

QString DownloadService::openPartFile()
{
    const platform::SecureOpenResult opened =
        platform::openWithoutFollowing(savelocation::platformPath(partPath), platform::SecureOpenMode::Append);
    if (opened.status == platform::SecureOpenStatus::Link)
        return DownloadReason::linkInFolder();
    if (opened.status == platform::SecureOpenStatus::Opened) {
        partFile = new QFile(this);
        // Unbuffered: every chunk goes straight to the end of the file, nothing waits in a copy.
        if (partFile->open(opened.descriptor, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                           QFileDevice::AutoCloseHandle))
            return QString();
        partFile->deleteLater();
        partFile = nullptr;
    }
    return savelocation::canCreateFilesIn(saveDir) ? DownloadReason::fileBusy() : DownloadReason::folderNotWritable();
}

void DownloadService::removePartial()
{
    hasher->stop();
    QFile::remove(partPath);
    QFile::remove(PartialSidecar::pathFor(partPath));
    haveSidecar = false;
    sidecar = PartialSidecar();
}

void DownloadService::stopWaiting()
{
    retryTimer->stop();
    stallTimer->stop();
    hasher->stop();
    verifying = false;
}

void DownloadService::sendRequest()
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"));
    request.setRawHeader("Referer", referer);
    // Offsets in the partial file must be the server's own, so the body must arrive as stored.
    request.setRawHeader("Accept-Encoding", "identity");
    if (resumeOffset != 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset) + '-');
        // The rest only if the file is still the one the partial file came from; else all of it.
        if (haveSidecar && !sidecar.ifRange().isEmpty())
            request.setRawHeader("If-Range", sidecar.ifRange());
    }
    // Redirects keep the request's headers (the range too); never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // HTTP/2 would ignore the read buffer limit.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    bodyAccepted = false;
    rangeMismatch = false;
    restartFromZero = false;
    stalled = false;
    refusedCode = 0;
    refusal = Refusal::None;
    QNetworkReply *const answer = manager->get(request);
    reply = answer;
    answer->setReadBufferSize(readBufferSize);
    answer->setProperty(bytesReceivedProperty, QVariant::fromValue<quint64>(0));
    // Each handler is told which answer spoke: one that is no longer the current one is ignored.
    connect(answer, &QNetworkReply::metaDataChanged, this, [this, answer] { onMetaDataChanged(answer); });
    connect(answer, &QNetworkReply::readyRead, this, [this, answer] { onReadyRead(answer); });
    connect(answer, &QNetworkReply::finished, this, [this, answer] { onReplyFinished(answer); });
    sinceBodyByte.restart();
    // Checked a few times per allowed silence; a chunk only notes the time, it never touches a timer.
    stallTimer->start(qBound(1, stallTimeoutMs / 4, 1000));
}

void DownloadService::learnTotal()
{
    if (totalBytes != 0 || !reply)
        return;
    // Only the file's own answers tell its size; an error page's length is the page's.
    const int status = httpStatus(reply);
    if (status != 200 && status != 206 && status != 416)
        return;
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    if (!contentRange.isEmpty()) {
        const int slash = contentRange.lastIndexOf('/');
        if (slash >= 0)
            totalBytes = contentRange.mid(slash + 1).trimmed().toLongLong();
        return;
    }
    const QByteArray contentLength = reply->rawHeader("Content-Length");
    if (!contentLength.isEmpty())
        totalBytes = contentLength.trimmed().toLongLong();
}

bool DownloadService::provesSameFile() const
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    const QByteArray lastModified = reply->rawHeader("Last-Modified").trimmed();
    const qint64 total = rangeTotal(reply->rawHeader("Content-Range"));
    const QByteArray announced = announcedSha256(reply->rawHeader("Repr-Digest"), reply->rawHeader("Digest"));
    // Anything that differs shows another file, whatever else matches; a weak tag is compared too.
    const bool otherEtag = !sidecar.etag.isEmpty() && !etag.isEmpty() && etag != sidecar.etag;
    const bool otherDate = !sidecar.lastModified.isEmpty() && !lastModified.isEmpty() && lastModified != sidecar.lastModified;
    const bool otherSize = sidecar.size != 0 && total != 0 && total != sidecar.size;
    const bool otherDigest = !sidecar.sha256.isEmpty() && !announced.isEmpty() && announced != sidecar.sha256;
    if (otherEtag || otherDate || otherSize || otherDigest) {
        appendStartupLog(otherSize ? QStringLiteral("续传时服务器文件大小不符（记录 %1 字节，现为 %2 字节），从头下载：%3")
                                         .arg(sidecar.size)
                                         .arg(total)
                                         .arg(fileName)
                         : otherEtag ? QStringLiteral("续传时服务器文件已更换（ETag 不同），从头下载：") + fileName
                         : otherDate ? QStringLiteral("续传时服务器文件已更换（修改时间不同），从头下载：") + fileName
                                     : QStringLiteral("续传时服务器文件已更换（摘要不同），从头下载：") + fileName);
        return false;
    }
    // Same bytes are proved by a strong tag or a date that match, or by a whole-file digest that
    // is checked at the end; a weak tag only says the content is equivalent.
    const bool sameStrongEtag = !sidecar.etag.isEmpty() && !sidecar.hasWeakEtag() && etag == sidecar.etag;
    const bool sameDate = !sidecar.lastModified.isEmpty() && lastModified == sidecar.lastModified;
    if (sameStrongEtag || sameDate || !announced.isEmpty() || !sidecar.sha256.isEmpty())
        return true;
    appendStartupLog(QStringLiteral("续传的回答无法证明是同一个文件，从头下载：") + fileName);
    return false;
}

void DownloadService::onMetaDataChanged(QNetworkReply *answer)
{
    if (answer != reply || !partFile)
        return;
    const int status = httpStatus(reply);
    bodyAccepted = false;
    if (status != 200 && status != 206) {
        if (status == 416)
            learnTotal();
        return;
    }
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        // Compressed anyway: its bytes are not the file's, and resuming would corrupt it.
        refusedCode = QNetworkReply::UnknownContentError;
        abortCurrent();
        return;
    }
    if (status == 200 && resumeOffset != 0) {
        // The range was ignored, or the file has changed since: the body is the whole file, so the
        // partial file starts over.
        appendStartupLog(QStringLiteral("续传未被接受（服务器文件已更换或不支持续传），从头下载：") + fileName);
        hasher->stop();
        if (!partFile->resize(0)) {
            writeFailed = true;
            abortCurrent();
            return;
        }
        resumeOffset = 0;
        totalBytes = 0;
        haveSidecar = false;
        sidecar = PartialSidecar();
        expectedSha256.clear();
    }
    if (status == 206 && rangeStart(reply->rawHeader("Content-Range")) != resumeOffset) {
        rangeMismatch = true;
        abortCurrent();
        return;
    }
    if (status == 206 && resumeOffset != 0 && !provesSameFile()) {
        restartFromZero = true;
        abortCurrent();
        return;
    }
    learnTotal();
    // The whole rest is known before any of it is written: a volume that cannot take it is told now.
    const qint64 free = savelocation::freeBytes(saveDir);
    if (totalBytes > resumeOffset && free >= 0 && free < totalBytes - resumeOffset) {
        appendStartupLog(QStringLiteral("保存位置空间不足（需要 %1 字节，可用 %2 字节）：%3")
                             .arg(totalBytes - resumeOffset)
                             .arg(free)
                             .arg(saveDir));
        refusal = Refusal::NoSpace;
        abortCurrent();
        return;
    }
    refusal = acceptRepresentation(status);
    if (refusal != Refusal::None) {
        abortCurrent();
        return;
    }
    bodyAccepted = true;
}

// Notes the file's identity and announced hash before its first body byte; a refusal when the
// sidecar cannot be written.
DownloadService::Refusal DownloadService::acceptRepresentation(int status)
{
    const QByteArray announced = announcedSha256(reply->rawHeader("Repr-Digest"), reply->rawHeader("Digest"));
    if (!announced.isEmpty())
        expectedSha256 = announced;
    if (status == 200 || !haveSidecar || sidecar.sha256 != expectedSha256) {
        if (status == 200 || !haveSidecar) {
            sidecar = PartialSidecar();
            sidecar.etag = reply->rawHeader("ETag").trimmed();
            sidecar.lastModified = reply->rawHeader("Last-Modified").trimmed();
            sidecar.size = totalBytes;
        }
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
    if (!expectedSha256.isEmpty() && (!hasher->isActive() || hasher->bytesKnown() != resumeOffset))
        hasher->start(partPath, resumeOffset);
    return Refusal::None;
}

bool DownloadService::appendChunk(const char *data, qint64 size)
{
    if (partFile->write(data, size) != size)
        return false;
    hasher->append(data, size);
    return true;
}

void DownloadService::onReadyRead(QNetworkReply *answer)
{
    if (answer != reply || !partFile)
        return;
    // One buffer for every chunk: no fresh memory to allocate and touch per chunk.
    if (chunkBuffer.size() < readBufferSize)
        chunkBuffer.resize(int(readBufferSize));
    qint64 chunkSize = 0;
    for (;;) {
        const qint64 n = reply->read(chunkBuffer.data(), chunkBuffer.size());
        if (n <= 0)
            break;
        chunkSize += n;
        // Error pages and other answers that are not the file are never written.
        if (bodyAccepted && !appendChunk(chunkBuffer.constData(), n)) {
            writeFailed = true;
            abortCurrent();
            return;
        }
    }
    if (chunkSize == 0)
        return;
    sinceBodyByte.restart();
    if (!bodyAccepted)
        return;
    learnTotal();

    const quint64 requestBytes = reply->property(bytesReceivedProperty).toULongLong() + quint64(chunkSize);
    reply->setProperty(bytesReceivedProperty, QVariant::fromValue(requestBytes));
    const qint64 received = resumeOffset + qint64(requestBytes);
    qint64 elapsed = clock.elapsed();
    if (elapsed <= 0)
        elapsed = 1;
    speed = qint64(requestBytes) * 1000 / elapsed;
    remainingSeconds = -1;
    if (totalBytes != 0 && totalBytes >= received && speed > 0)
        remainingSeconds = (totalBytes - received) / speed;
    emit progress(quint64(received), quint64(totalBytes), speed, remainingSeconds);
}

void DownloadService::onStallCheck()
{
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
    if (bodyAccepted && !writeFailed && !rest.isEmpty()) {
        // A short write loses bytes just as a failed one does.
        if (appendChunk(rest.constData(), rest.size()))
            requestBytes += rest.size();
        else
            writeFailed = true;
    }
    QNetworkReply::NetworkError error = reply->error();
    const int status = httpStatus(reply);
    const qint64 waitAsked = retryAfterMs(reply->rawHeader("Retry-After"));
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
    partFile->close();
    partFile->deleteLater();
    partFile = nullptr;
    stallTimer->stop();
    running = false;

    if (suspended)
        return;
    if (writeFailed || refusal == Refusal::NoSpace) {
        removePartial();
        endTransfer(false, DownloadReason::noSpace());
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
        attempt = 0;
    const bool retryable = stalled || isTransient(error) || (attempt > 0 && isStillUnreachable(error, status));
    if (retryable && attempt < retryAttempts) {
        retryWaitAskedMs = status >= 500 ? waitAsked : -1;
        scheduleRetry(stalled ? QStringLiteral("%1 毫秒无数据").arg(stallTimeoutMs)
                      : status >= 500 ? QStringLiteral("服务器回答 %1").arg(status)
                                      : QStringLiteral("错误 %1").arg(int(error)));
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

void DownloadService::scheduleRetry(const QString &fault)
{
    ++attempt;
    // 1, 2, 4, 8, 16 times the base, each a little later at random so that clients do not return
    // in step; a busy server's own "Retry-After" instead, when it gives one.
    qint64 wait = retryWaitAskedMs;
    if (wait < 0) {
        wait = qint64(retryBaseDelayMs) << (attempt - 1);
        wait += QRandomGenerator::global()->bounded(int(qMin<qint64>(wait / 10, 1 << 20)) + 1);
    }
    running = true;
    retryTimer->start(int(wait));
    appendStartupLog(QStringLiteral("下载中断（%1），%2 毫秒后重试（%3/%4）：%5")
                         .arg(fault)
                         .arg(wait)
                         .arg(attempt)
                         .arg(retryAttempts)
                         .arg(fileName));
    emit retrying(attempt, retryAttempts);
}

void DownloadService::onRetryTimeout()
{
    if (!running || reply)
        return;
    if (!reopenPartFile())
        return;
    tryStartSize = resumeOffset;
    sendRequest();
}

// The whole file is on disk: checked against the announced SHA-256 first when there is one.
void DownloadService::complete()
{
    if (expectedSha256.isEmpty()) {
        giveFinalName();
        return;
    }
    const qint64 size = QFileInfo(partPath).size();
    if (!hasher->isActive() || hasher->bytesKnown() != size)
        hasher->start(partPath, size);
    running = true;
    verifying = true;
    hasher->finish();
}

void DownloadService::onHashed(bool readable, const QByteArray &sha256)
{
    if (!verifying)
        return;
    verifying = false;
    running = false;
    if (!readable) {
        endTransfer(false, DownloadReason::fileBusy());
        return;
    }
    if (sha256 != expectedSha256) {
        appendStartupLog(QStringLiteral("下载文件校验失败（SHA-256 %1，应为 %2）：%3")
                             .arg(QString::fromLatin1(sha256.toHex()), QString::fromLatin1(expectedSha256.toHex()),
                                  fileName));
        removePartial();
        endTransfer(false, DownloadReason::digestMismatch());
        return;
    }
    giveFinalName();
}

void DownloadService::giveFinalName()
{
    running = false;
    const std::string finalName = savelocation::platformPath(finalPath);
    if (platform::isLink(finalName)) {
        endTransfer(false, DownloadReason::linkInFolder());
        return;
    }
    // One rename replaces an older file under the name; a folder or a file held open stays.
    if (!platform::replaceFile(savelocation::platformPath(partPath), finalName)) {
        endTransfer(false, savelocation::canCreateFilesIn(saveDir) ? DownloadReason::fileBusy()
                                                                     : DownloadReason::folderNotWritable());
        return;
    }
    QFile::remove(PartialSidecar::pathFor(partPath));
    haveSidecar = false;
    endTransfer(true, QString());
}
