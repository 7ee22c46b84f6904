#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

class ServedFile;

// The "Repr-Digest" value of each file served for download, "sha-256=:<base64>:", computed from the
// open file on its first request and kept while the file stays the same one (device, inode, size and
// modification time).
class DigestCache
{
public:
    // Empty when the file cannot be read.
    QByteArray reprDigest(const QString &name, const ServedFile &file);

private:
    struct Entry
    {
        QByteArray identity;
        QByteArray value;
    };

    std::mutex mutex;  // held while hashing, so concurrent first requests hash a file once
    QHash<QString, Entry> entries;
};
