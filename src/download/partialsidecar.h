#pragma once

#include <QByteArray>
#include <QString>

// What identifies the server's file behind a partial file, kept beside it as "<name>.part.meta", so
// that a later resume can tell the same file from a changed one.
struct PartialSidecar
{
    QByteArray etag;          // the strong ETag as the server sent it, quotes included; empty when none
    QByteArray lastModified;  // the first answer's Last-Modified, kept only when there is no strong ETag
    qint64 size = 0;          // the whole file's size, 0 when the server did not say
    QByteArray sha256;        // the 32 raw bytes the server announced, empty when none

    // The value for "If-Range": the strong ETag, else Last-Modified; empty when neither is known.
    QByteArray validator() const { return etag.isEmpty() ? lastModified : etag; }

    static QString pathFor(const QString &partPath) { return partPath + QStringLiteral(".meta"); }

    // False when the file is missing or not a sidecar; *sidecar is then left empty.
    static bool load(const QString &path, PartialSidecar *sidecar);
    // Written whole under its name or not at all.
    bool save(const QString &path) const;
};
