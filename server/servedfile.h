#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// One file of the downloads folder, opened once: its size, its bytes and its digest all come from that
// one descriptor, so a name swapped for a link or another file after the open changes nothing served.
class ServedFile
{
public:
    // Null unless `name` is a regular file directly in `folder`; a symbolic link is never followed.
    static std::shared_ptr<ServedFile> open(const QString &folder, const QString &name);

    ~ServedFile();
    ServedFile(const ServedFile &) = delete;
    ServedFile &operator=(const ServedFile &) = delete;

    qint64 size() const { return fileSize; }
    // Seconds since the epoch, as the file system keeps them.
    qint64 modified() const { return modifiedSeconds; }
    // What tells this file apart from an earlier one of the same name.
    QByteArray identity() const { return fileIdentity; }
    // Up to `length` bytes from `offset` into `buffer`; the number read, 0 at the end, -1 on an error.
    qint64 read(qint64 offset, char *buffer, qint64 length) const;
    // Up to `length` bytes from `offset` straight to a non-blocking socket: the number sent, 0 when the file
    // ended early, -1 with errno set (EAGAIN: the socket is full).
    qint64 sendTo(int socket, qint64 offset, qint64 length) const;

private:
    ServedFile(int descriptor, qint64 size, qint64 modified, QByteArray identity);

    int descriptor = -1;
    qint64 fileSize = 0;
    qint64 modifiedSeconds = 0;
    QByteArray fileIdentity;
};
