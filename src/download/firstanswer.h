#pragma once

#include "download/partialsidecar.h"

#include <QByteArray>

class QNetworkReply;

// The first connection's answer, judged on its headers alone before a byte of its body is written:
// whether its body is the file from the byte asked for, whether it proves the same file as the
// partial one holds, and what it announces (size, identity, digest). Kept apart from the transfer
// so that every such judgement stands in one place and is tested without a network.
struct FirstAnswer
{
    int status = 0;
    QByteArray etag;          // trimmed; a weak "W/" kept
    QByteArray lastModified;  // trimmed
    QByteArray contentRange;
    QByteArray contentLength;
    QByteArray contentEncoding;  // trimmed, lower case
    QByteArray sha256;           // raw, from "Repr-Digest" or "Digest"; empty when none

    static FirstAnswer of(const QNetworkReply *reply);

    enum class Verdict {
        Accept,
        NotTheFile,  // neither 200 nor 206: an error page, a 416, a redirect not followed
        Compressed,  // its bytes are not the file's, and writing them at an offset would corrupt it
        WholeFile,   // a 200 where bytes are kept: the partial file starts over, then it is taken
        OtherRange,  // a 206 that begins elsewhere than asked
        OtherFile,   // a 206 that does not prove the file the kept bytes came from
    };
    // askedFrom: the first byte asked for; keptBytes: the partial file holds bytes somewhere.
    Verdict judge(qint64 askedFrom, bool keptBytes, const PartialSidecar &kept) const;

    enum class Identity { Same, OtherSize, OtherTag, OtherDate, OtherDigest, Unproved };
    // Anything that differs shows another file, whatever else matches; the same bytes are proved by
    // a strong tag or a date that match, or by a digest that the end of the transfer checks.
    Identity identity(const PartialSidecar &kept) const;

    // The whole file's size as this answer tells it; 0 when it does not. Only the file's own answers
    // (200, 206, 416) tell it: an error page's length is the page's.
    qint64 fileSize() const;
    // What identifies the file, for a new sidecar of a file of size bytes.
    PartialSidecar identifiedAs(qint64 size) const;
};
