#include "servedfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<ServedFile> ServedFile::open(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return nullptr;
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return nullptr;
    // O_NONBLOCK: a FIFO put in the folder must not hang the request in open().
    const int descriptor
        = ::openat(directory, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    ::close(directory);
    if (descriptor < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    const QByteArray identity = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':'
        + QByteArray::number(static_cast<qulonglong>(info.st_ino)) + ':' + QByteArray::number(qint64(info.st_size))
        + ':' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec));
    return std::shared_ptr<ServedFile>(
        new ServedFile(descriptor, info.st_size, info.st_mtim.tv_sec, info.st_dev, info.st_ino, identity));
}

ServedFile::ServedFile(
    int descriptor, qint64 size, qint64 modified, quint64 device, quint64 inode, QByteArray identity)
    : descriptor(descriptor)
    , deviceNumber(device)
    , inodeNumber(inode)
    , fileSize(size)
    , modifiedSeconds(modified)
    , fileIdentity(std::move(identity))
{
}

ServedFile::~ServedFile()
{
    ::close(descriptor);
}

qint64 ServedFile::read(qint64 offset, char *buffer, qint64 length) const
{
    for (;;) {
        const ssize_t got = ::pread(descriptor, buffer, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

qint64 ServedFile::sendTo(int socket, qint64 offset, qint64 length) const
{
    off_t position = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t sent = ::sendfile(socket, descriptor, &position, static_cast<size_t>(length));
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

bool ServedFile::linkAs(int folder, const char *name) const
{
    // The descriptor's entry in /proc names the open file itself; linkat follows it to that inode, which an
    // unprivileged process may link (AT_EMPTY_PATH on the descriptor would need CAP_DAC_READ_SEARCH).
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor);
    return ::linkat(AT_FDCWD, self.constData(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}
