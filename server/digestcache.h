#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

// The "Repr-Digest" value of each file served for download, "sha-256=:<base64>:", computed on the
// first request for the file and kept while its size and modification time stay the same.
class DigestCache
{
public:
    // Empty when the file cannot be read.
    QByteArray reprDigest(const QString &path);

private:
    struct Entry
    {
        qint64 size = -1;
        qint64 modifiedMs = 0;
        QByteArray value;
    };

    std::mutex mutex;  // held while hashing, so concurrent first requests hash a file once
    QHash<QString, Entry> entries;
};
