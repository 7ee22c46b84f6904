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
    // The file's device and inode: the same for every name of it.
    quint64 device() const { return deviceNumber; }
    quint64 inode() const { return inodeNumber; }
    // Gives this very file (not whatever its name means by now) another name, `name` in the folder open as
    // `folder`; false with errno set, EEXIST when that name is taken.
    bool linkAs(int folder, const char *name) const;
    // Up to `length` bytes from `offset` into `buffer`; the number read, 0 at the end, -1 on an error.
    qint64 read(qint64 offset, char *buffer, qint64 length) const;
    // Up to `length` bytes from `offset` straight to a non-blocking socket: the number sent, 0 when the file
    // ended early, -1 with errno set (EAGAIN: the socket is full).
    qint64 sendTo(int socket, qint64 offset, qint64 length) const;

private:
    ServedFile(int descriptor, qint64 size, qint64 modified, quint64 device, quint64 inode, QByteArray identity);

    int descriptor = -1;
    quint64 deviceNumber = 0;
    quint64 inodeNumber = 0;
    qint64 fileSize = 0;
    qint64 modifiedSeconds = 0;
    QByteArray fileIdentity;
};
