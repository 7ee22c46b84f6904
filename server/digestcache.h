#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

class ServedFile;

// The SHA-256 of each file served for download, computed from the open file on its first request and kept
// while the file stays the same one (device, inode, size and modification time to the nanosecond).
class DigestCache
{
public:
    struct Digest
    {
        QByteArray sha256;  // 32 bytes; empty when the file could not be read

        bool isValid() const { return !sha256.isEmpty(); }
        // The "Repr-Digest" value (RFC 9530): "sha-256=:<base64>:".
        QByteArray reprDigest() const { return "sha-256=:" + sha256.toBase64() + ':'; }
        // Lower-case hexadecimal: the strong entity tag's text and the name of the file's by-digest link.
        QByteArray hex() const { return sha256.toHex(); }
    };

    Digest digest(const QString &name, const ServedFile &file);

private:
    struct Entry
    {
        QByteArray identity;
        Digest value;
    };

    std::mutex mutex;  // held while hashing, so concurrent first requests hash a file once
    QHash<QString, Entry> entries;
};
