#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What identifies the server's file behind a partial file, kept beside it as "<name>.part.meta", so
// that a later resume can tell the same file from a changed one.
struct PartialSidecar
{
    QByteArray etag;          // the ETag as the server sent it, quotes and a weak "W/" included; empty when none
    QByteArray lastModified;  // the first answer's Last-Modified; empty when none
    qint64 size = 0;          // the whole file's size, 0 when the server did not say
    QByteArray sha256;        // the 32 raw bytes the server announced, empty when none
    // The byte ranges [first, second) of the partial file that hold the server's bytes, once
    // several connections write at their own offsets; without them (one connection, or an older
    // version's sidecar) the whole partial file is the file's first bytes.
    bool recordsRanges = false;
    QList<QPair<qint64, qint64>> doneRanges;

    enum class Status { Loaded, Missing, Unusable, Link };

    bool hasWeakEtag() const { return etag.startsWith("W/"); }
    // The value for "If-Range": a strong ETag, else a date when there is no ETag at all; a weak
    // ETag allows neither (RFC 9110, 13.1.5).
    QByteArray ifRange() const;
    // Something that can prove a later answer is the same file: an ETag, a date or a digest.
    bool canProveIdentity() const { return !etag.isEmpty() || !lastModified.isEmpty() || !sha256.isEmpty(); }
    // What a resume accepts as proof by itself: a strong ETag, a date or a digest; a weak ETag
    // only says the content is equivalent.
    bool provesSameBytes() const
    {
        return (!etag.isEmpty() && !hasWeakEtag()) || !lastModified.isEmpty() || !sha256.isEmpty();
    }

    static QString pathFor(const QString &partPath) { return partPath + QStringLiteral(".meta"); }

    // Unusable when the file is not a sidecar (empty, foreign, cut short); *sidecar is then empty.
    // A link under the name is never read.
    static Status load(const QString &path, PartialSidecar *sidecar);
    // Written whole under its name or not at all; a link under the name is replaced, never
    // written through. Link when a link stands where the new file is prepared.
    Status save(const QString &path) const;
};
