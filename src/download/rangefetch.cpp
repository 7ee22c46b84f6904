/*
 * Fetches one byte range with a GET and passes its bytes to the sink once the headers show the
 * expected file and start. fetch() sends the request, onMetaDataChanged() judges the answer,
 * onReadyRead() delivers the body and onFinished() settles what is left. These handlers end
 * through endWith(), which drops the reply and then emits ended(); stop() called directly ends
 * without a signal. The member reply marks the current answer, and handlers ignore calls for
 * another one.
 */
#include "download/rangefetch.h"

#include "download/digestheader.h"
#include "download/httpheaders.h"
#include "download/readpace.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// A header that both answers carry and that differs: another file.
bool differs(const QByteArray &known, const QByteArray &now)
{
    // A header missing on either side proves nothing, so it does not count as a difference.
    return !known.isEmpty() && !now.isEmpty() && known != now;
}

} // namespace

RangeFetch::RangeFetch(QNetworkAccessManager *manager, const QNetworkRequest &request, const Identity &identity,
                       Sink sink, QObject *parent)
    : QObject(parent), manager(manager), baseRequest(request), identity(identity), sink(std::move(sink))
{
    sinceByte.start();
}

RangeFetch::~RangeFetch()
{
    stop();
}

void RangeFetch::fetch(qint64 from, qint64 to)
{
    // Drops a running answer first, so that its late signals cannot touch the counters reset
    // below.
    stop();
    begin = from;
    end = to;
    written = 0;
    accepted = false;
    judged = false;
    retryAfter = -1;
    QNetworkRequest request = baseRequest;
    // The range is half open here but inclusive in HTTP: fetch(0, 1000) asks for "bytes=0-999".
    request.setRawHeader("Range", "bytes=" + QByteArray::number(begin) + '-' + QByteArray::number(end - 1));
    QNetworkReply *const answer = manager->get(request);
    reply = answer;
    connect(answer, &QNetworkReply::metaDataChanged, this, [this, answer] { onMetaDataChanged(answer); });
    // Owned by the answer and deleted with it. Its signal is not cut by the disconnect in stop(),
    // so onReadyRead() has to compare answer with reply.
    connect(new ReadPace(answer), &ReadPace::ready, this, [this, answer] { onReadyRead(answer); });
    connect(answer, &QNetworkReply::finished, this, [this, answer] { onFinished(answer); });
    sinceByte.restart();
}

void RangeFetch::stop()
{
    QNetworkReply *const answer = reply;
    if (!answer)
        return;
    // Cleared before abort(), which can emit finished() before it returns.
    reply = nullptr;
    answer->disconnect(this);
    // An answer that already failed (an error status) is ended by its deletion alone.
    if (answer->error() == QNetworkReply::NoError)
        answer->abort();
    // Deleted later, because stop() can run inside one of this answer's own signals.
    answer->deleteLater();
}

void RangeFetch::abortStalled()
{
    if (reply)
        endWith(Outcome::Stalled);
}

qint64 RangeFetch::takeIntervalBytes()
{
    const qint64 bytes = intervalBytes;
    intervalBytes = 0;
    return bytes;
}

void RangeFetch::onMetaDataChanged(QNetworkReply *answer)
{
    if (answer != reply || judged)
        return;
    const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Statuses that ask for another try later. They are sorted out first, and this is the one path
    // that sets a wait from the server.
    if (status == 429 || status == 502 || status == 503 || status == 504) {
        retryAfter = httpheaders::retryAfterMs(answer->rawHeader("Retry-After"));
        endWith(Outcome::Busy);
        return;
    }
    const QByteArray contentRange = answer->rawHeader("Content-Range");
    // A 206's Content-Length is the length of the part, so the whole size has to come from
    // Content-Range.
    const qint64 total = status == 206 ? httpheaders::rangeTotal(contentRange)
                                       : answer->rawHeader("Content-Length").trimmed().toLongLong();
    const QByteArray announced = announcedSha256(answer->rawHeader("Repr-Digest"), answer->rawHeader("Digest"));
    if (status == 200 || status == 206) {
        const QByteArray etag = answer->rawHeader("ETag").trimmed();
        const QByteArray lastModified = answer->rawHeader("Last-Modified").trimmed();
        // Keeps the first difference found, in the order tag, date, digest, size. A total of 0
        // means that the answer tells no size.
        difference = differs(identity.etag, etag) ? QStringLiteral("ETag: %1 / %2").arg(QString::fromLatin1(identity.etag), QString::fromLatin1(etag))
                     : differs(identity.lastModified, lastModified)
                         ? QStringLiteral("Last-Modified: %1 / %2").arg(QString::fromLatin1(identity.lastModified), QString::fromLatin1(lastModified))
                     : differs(identity.sha256, announced) ? QStringLiteral("Repr-Digest")
                     : (total > 0 && total != identity.total) ? QStringLiteral("size: %1 / %2").arg(identity.total).arg(total)
                                                              : QString();
        if (!difference.isEmpty()) {
            endWith(Outcome::FileChanged);
            return;
        }
    }
    const QByteArray encoding = answer->rawHeader("Content-Encoding").trimmed().toLower();
    // A 200 for the same file is refused too: its body starts at byte 0 and not at begin.
    if (status != 206 || httpheaders::rangeStart(contentRange) != begin || (!encoding.isEmpty() && encoding != "identity")) {
        endWith(Outcome::Refused);
        return;
    }
    // judged stays false here, since endWith() alone sets it; later code tells a good answer by
    // accepted.
    accepted = true;
}

void RangeFetch::onReadyRead(QNetworkReply *answer)
{
    if (answer != reply)
        return;
    if (!accepted) {
        // Body bytes may be announced before the headers were judged, so the judgement is made up
        // for here.
        if (!judged)
            onMetaDataChanged(answer);
        if (!accepted)
            return;
    }
    if (buffer.size() < ReadPace::readBufferSize)
        buffer.resize(int(ReadPace::readBufferSize));
    for (;;) {
        const qint64 n = answer->read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        sinceByte.restart();
        // The sink returns how many bytes it took: negative is a failure, and fewer than n ends
        // the fetch as Complete even before end.
        const qint64 taken = sink(begin + written, buffer.constData(), n);
        if (answer != reply)
            return;  // stopped from within the sink, by a pause say
        if (taken < 0) {
            endWith(Outcome::WriteFailed);
            return;
        }
        written += taken;
        intervalBytes += taken;
        if (taken < n || begin + written >= end) {
            endWith(Outcome::Complete);
            return;
        }
    }
}

void RangeFetch::onFinished(QNetworkReply *answer)
{
    if (answer != reply)
        return;
    // Takes the bytes still buffered in the reply, or a full range could be reported as Dropped.
    // It can itself end the fetch, hence the second check of reply.
    if (accepted)
        onReadyRead(answer);
    if (answer != reply)
        return;
    if (!judged && !accepted) {
        // Ended before a judgement: a drop, or an answer without a body that is not the range.
        const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means that no HTTP answer came at all.
        endWith(status == 0 ? Outcome::Dropped : Outcome::Refused);
        return;
    }
    // With begin 1000, end 2000 and 600 bytes written, 1600 is short of the end: Dropped, and
    // ended() carries the 600.
    endWith(begin + written >= end ? Outcome::Complete : Outcome::Dropped);
}

void RangeFetch::endWith(Outcome outcome)
{
    judged = true;
    stop();
    // Sent last, with reply already cleared, so that a slot can call fetch() again from within the
    // signal.
    emit ended(outcome, written, retryAfter);
}
