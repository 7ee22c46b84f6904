/*
 * Copies the headers that matter out of a reply, then answers questions from those copies alone.
 * judge() goes from the status through the encoding and the range to identity(), which is asked
 * only for a 206 while bytes are kept. In identity() a contradiction is looked for before a proof,
 * so one differing header outweighs others that match.
 */
#include "download/firstanswer.h"

#include "download/digestheader.h"
#include "download/httpheaders.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

FirstAnswer FirstAnswer::of(const QNetworkReply *reply)
{
    FirstAnswer answer;
    // Becomes 0 when the reply carries no HTTP status, which judge() turns into NotTheFile.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.etag = reply->rawHeader("ETag").trimmed();
    answer.lastModified = reply->rawHeader("Last-Modified").trimmed();
    answer.contentRange = reply->rawHeader("Content-Range");
    answer.contentLength = reply->rawHeader("Content-Length");
    answer.contentEncoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    answer.sha256 = announcedSha256(reply->rawHeader("Repr-Digest"), reply->rawHeader("Digest"));
    return answer;
}

FirstAnswer::Verdict FirstAnswer::judge(qint64 askedFrom, bool keptBytes, const PartialSidecar &kept) const
{
    if (status != 200 && status != 206)
        return Verdict::NotTheFile;
    if (!contentEncoding.isEmpty() && contentEncoding != "identity")
        return Verdict::Compressed;
    // The range was ignored, or the file has changed since: the body is the whole file.
    if (status == 200)
        return keptBytes ? Verdict::WholeFile : Verdict::Accept;
    // An unreadable Content-Range gives -1 here, so it does not match a real offset.
    if (httpheaders::rangeStart(contentRange) != askedFrom)
        return Verdict::OtherRange;
    if (keptBytes && identity(kept) != Identity::Same)
        return Verdict::OtherFile;
    return Verdict::Accept;
}

FirstAnswer::Identity FirstAnswer::identity(const PartialSidecar &kept) const
{
    const qint64 total = httpheaders::rangeTotal(contentRange);
    // A weak tag is compared too: a different one is another file.
    if (kept.size != 0 && total != 0 && total != kept.size)
        return Identity::OtherSize;
    if (!kept.etag.isEmpty() && !etag.isEmpty() && etag != kept.etag)
        return Identity::OtherTag;
    if (!kept.lastModified.isEmpty() && !lastModified.isEmpty() && lastModified != kept.lastModified)
        return Identity::OtherDate;
    if (!kept.sha256.isEmpty() && !sha256.isEmpty() && sha256 != kept.sha256)
        return Identity::OtherDigest;
    // A weak tag only says the content is equivalent.
    const bool sameStrongEtag = !kept.etag.isEmpty() && !kept.hasWeakEtag() && etag == kept.etag;
    const bool sameDate = !kept.lastModified.isEmpty() && lastModified == kept.lastModified;
    // A digest on one side is enough, as two that differ have returned above. When both sides have
    // just the weak tag W/"a", nothing here holds and the result is Unproved.
    if (sameStrongEtag || sameDate || !sha256.isEmpty() || !kept.sha256.isEmpty())
        return Identity::Same;
    return Identity::Unproved;
}

qint64 FirstAnswer::fileSize() const
{
    if (status != 200 && status != 206 && status != 416)
        return 0;
    // The range comes first because a 206's Content-Length covers the part alone: "bytes
    // 500-999/1000" has length 500 but gives 1000.
    if (!contentRange.isEmpty())
        return httpheaders::rangeTotal(contentRange);
    return contentLength.isEmpty() ? 0 : contentLength.trimmed().toLongLong();
}

PartialSidecar FirstAnswer::identifiedAs(qint64 size) const
{
    // The digest and the done ranges keep their empty defaults; they are not copied from the
    // answer.
    PartialSidecar identified;
    identified.etag = etag;
    identified.lastModified = lastModified;
    identified.size = size;
    return identified;
}
