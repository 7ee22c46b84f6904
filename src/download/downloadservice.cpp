#include "download/downloadservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalBlocker>
#include <QUrl>
#include <QVariant>

namespace {

const char *const bytesReceivedProperty = "bytesReceived";

// The network layer stops reading from the socket once this much is waiting to be read, so a busy
// GUI thread never lets a large file pile up in memory.
constexpr qint64 readBufferSize = 1024 * 1024;

// "." and ".." name a folder, never a file.
QString usableName(const QString &name)
{
    return (name == QLatin1String(".") || name == QLatin1String("..")) ? QString() : name;
}

QString chooseFileName(const QString &url, const QString &fileNameHint)
{
    QString name = usableName(QFileInfo(fileNameHint).fileName());
    if (name.isEmpty()) {
        const QString path = QUrl(url).path(QUrl::FullyDecoded);
        const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
        if (!decoded.isEmpty() && !decoded.endsWith(QLatin1Char('/')))
            name = usableName(QFileInfo(decoded).fileName());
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

} // namespace

DownloadService::DownloadService(const QString &referer, QObject *parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), referer(referer.toUtf8())
{
}

DownloadService::~DownloadService()
{
    // The owner is being torn down too: its slots must not run from here.
    const QSignalBlocker blocker(this);
    cancel();
    if (reply) {
        // The abort did not end the reply at once; drop the partial file ourselves.
        reply->disconnect(this);
        if (partFile)
            partFile->close();
        QFile::remove(partPath);
    }
}

void DownloadService::start(const QString &url, const QString &saveDir, const QString &fileNameHint)
{
    if (running)
        return;
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        emit finished(false, QStringLiteral("服务器配置的下载地址无效，请点击标题栏「联系客服」处理。"));
        return;
    }
    this->url = url;
    this->saveDir = saveDir;
    fileName = chooseFileName(url, fileNameHint);
    partPath = QDir(saveDir).filePath(fileName + QStringLiteral(".part"));
    finalPath = QDir(saveDir).filePath(fileName);

    if (!QDir().mkpath(saveDir)) {
        emit finished(false, QStringLiteral("创建保存目录失败，请更换保存位置。"));
        return;
    }

    resumeOffset = QFileInfo::exists(partPath) ? QFileInfo(partPath).size() : 0;
    paused = false;
    cancelled = false;
    writeFailed = false;
    totalBytes = 0;
    speed = 0;
    remainingSeconds = -1;

    if (!openPartFile()) {
        emit finished(false, QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
        return;
    }
    running = true;
    clock.restart();
    sendRequest();
}

void DownloadService::pause()
{
    if (!running || paused)
        return;
    paused = true;
    if (reply)
        reply->abort();
}

void DownloadService::resume()
{
    if (!paused)
        return;
    running = true;
    paused = false;
    resumeOffset = QFileInfo::exists(partPath) ? QFileInfo(partPath).size() : 0;
    if (!openPartFile()) {
        running = false;
        emit finished(false, QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
        return;
    }
    clock.restart();
    writeFailed = false;
    emit pausedChanged(false);
    sendRequest();
}

void DownloadService::cancel()
{
    if (running) {
        cancelled = true;
        if (reply)
            reply->abort();
        return;
    }
    if (paused) {
        // A paused transfer is still under way for its owner: it ends here, once.
        paused = false;
        QFile::remove(partPath);
        emit finished(false, QStringLiteral("下载已取消"));
        return;
    }
    if (!partPath.isEmpty() && QFile::exists(partPath))
        QFile::remove(partPath);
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

bool DownloadService::openPartFile()
{
    partFile = new QFile(partPath, this);
    // Unbuffered: every chunk goes straight to the end of the file, nothing waits in a copy.
    if (!partFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        partFile->deleteLater();
        partFile = nullptr;
        return false;
    }
    return true;
}

void DownloadService::sendRequest()
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"));
    request.setRawHeader("Referer", referer);
    // Offsets in the partial file must be the server's own, so the body must arrive as stored.
    request.setRawHeader("Accept-Encoding", "identity");
    if (resumeOffset != 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset) + '-');
    // Redirects keep the request's headers (the range too); never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // HTTP/2 would ignore the read buffer limit.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    bodyAccepted = false;
    rangeMismatch = false;
    refusedCode = 0;
    reply = manager->get(request);
    reply->setReadBufferSize(readBufferSize);
    reply->setProperty(bytesReceivedProperty, QVariant::fromValue<quint64>(0));
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloadService::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadService::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownloadService::onReplyFinished);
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

void DownloadService::onMetaDataChanged()
{
    if (!reply || !partFile)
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
        reply->abort();
        return;
    }
    if (status == 200 && resumeOffset != 0) {
        // The range was ignored and the body is the whole file: start the partial file over.
        if (!partFile->resize(0)) {
            writeFailed = true;
            reply->abort();
            return;
        }
        resumeOffset = 0;
        totalBytes = 0;
    }
    if (status == 206 && rangeStart(reply->rawHeader("Content-Range")) != resumeOffset) {
        rangeMismatch = true;
        reply->abort();
        return;
    }
    bodyAccepted = true;
    learnTotal();
}

bool DownloadService::appendChunk(const QByteArray &chunk)
{
    return partFile->write(chunk) == chunk.size();
}

void DownloadService::onReadyRead()
{
    if (!partFile || !reply)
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
        if (bodyAccepted && partFile->write(chunkBuffer.constData(), n) != n) {
            writeFailed = true;
            reply->abort();
            return;
        }
    }
    if (chunkSize == 0 || !bodyAccepted)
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

void DownloadService::onReplyFinished()
{
    if (!reply || !partFile)
        return;
    learnTotal();
    qint64 requestBytes = qint64(reply->property(bytesReceivedProperty).toULongLong());
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();  // an aborted reply is closed
    if (bodyAccepted && !writeFailed && !rest.isEmpty()) {
        // A short write loses bytes just as a failed one does.
        if (appendChunk(rest))
            requestBytes += rest.size();
        else
            writeFailed = true;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const int status = httpStatus(reply);

    reply->disconnect(this);  // nothing more from this answer may reach the next request's handlers
    reply->deleteLater();
    reply = nullptr;
    partFile->close();
    partFile->deleteLater();
    partFile = nullptr;
    running = false;

    if (writeFailed) {
        QFile::remove(partPath);
        emit finished(false, QStringLiteral("磁盘空间不足，请选择其它下载位置"));
        return;
    }
    if (rangeMismatch) {
        QFile::remove(partPath);
        emit finished(false, QStringLiteral("文件大小不匹配，可能损坏，建议重新下载"));
        return;
    }
    // Complete: the file's own answer arrived whole, or the server says nothing is left past a
    // partial file whose size it names.
    const bool complete = (bodyAccepted && error == QNetworkReply::NoError)
                          || (status == 416 && resumeOffset != 0 && totalBytes != 0);
    if (complete) {
        const qint64 received = resumeOffset + requestBytes;
        if (totalBytes != 0 && received != totalBytes) {
            QFile::remove(partPath);
            emit finished(false, QStringLiteral("文件大小不匹配，可能损坏，建议重新下载"));
            return;
        }
        if ((QFile::exists(finalPath) && !QFile::remove(finalPath)) || !QFile::rename(partPath, finalPath)) {
            emit finished(false, QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
            return;
        }
        emit finished(true, QString());
        return;
    }
    if (cancelled) {
        QFile::remove(partPath);
        emit finished(false, QStringLiteral("下载已取消"));
        return;
    }
    if (paused) {
        emit pausedChanged(true);
        return;
    }
    QFile::remove(partPath);
    // An answer that is neither the file nor a network error (an unfollowed redirect, say) still fails.
    int code = refusedCode != 0 ? refusedCode : int(error);
    if (code == QNetworkReply::NoError)
        code = QNetworkReply::UnknownContentError;
    emit finished(false, QStringLiteral("下载失败：") + QString::number(code));
}
