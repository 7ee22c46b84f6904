#include "digestlinks.h"

#include "servedfile.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A link is made under a temporary name first and then renamed over the final one, which is atomic.
const char temporaryMark[] = ".new-";

bool isLinkName(const char *name)
{
    const size_t length = std::strlen(name);
    if (length != 64)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!std::strchr("0123456789abcdef", name[i]))
            return false;
    return true;
}

QString errorText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

DigestLinks::DigestLinks(const QString &downloadDir, std::chrono::seconds grace)
    : downloadDir(QFile::encodeName(downloadDir))
    , grace(grace)
    , lastSweep(Clock::now())
{
    sweep();
}

int DigestLinks::openFolder(bool create, QString *error) const
{
    const int downloads = ::open(downloadDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (downloads < 0) {
        if (error)
            *error = errorText(errno);
        return -1;
    }
    if (create && ::mkdirat(downloads, folderName, 0755) != 0 && errno != EEXIST) {
        if (error)
            *error = errorText(errno);
        ::close(downloads);
        return -1;
    }
    // Never a link to a folder elsewhere.
    const int folder = ::openat(downloads, folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(downloads);
    if (folder < 0 && error)
        *error = errorText(saved);
    return folder;
}

std::string DigestLinks::linkFor(const ServedFile &file, const QByteArray &hex, QString *error)
{
    const int folder = openFolder(true, error);
    if (folder < 0)
        return {};
    struct stat info {};
    bool ready = ::fstatat(folder, hex.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
        && static_cast<quint64>(info.st_dev) == file.device() && static_cast<quint64>(info.st_ino) == file.inode();
    if (!ready) {
        // Missing, or another file of the same content (or one changed in place since): this file takes the name.
        static std::atomic<unsigned> counter {0};
        const QByteArray temporary = hex + temporaryMark + QByteArray::number(::getpid()) + '-'
            + QByteArray::number(++counter);
        if (!file.linkAs(folder, temporary.constData())) {
            if (error)
                *error = errorText(errno);
        } else if (::renameat(folder, temporary.constData(), folder, hex.constData()) != 0) {
            if (error)
                *error = errorText(errno);
            ::unlinkat(folder, temporary.constData(), 0);
        } else {
            ready = true;
        }
    }
    ::close(folder);
    if (!ready)
        return {};
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastHandedOut.insert(hex, Clock::now());
    }
    return std::string(folderName) + '/' + hex.toStdString();
}

void DigestLinks::sweepWhenDue()
{
    const auto interval = std::max<std::chrono::seconds>(std::chrono::seconds(1), grace / 4);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Clock::now() - lastSweep < interval)
            return;
    }
    sweep();
}

int DigestLinks::sweep()
{
    std::lock_guard<std::mutex> lock(mutex);
    lastSweep = Clock::now();
    const int folder = openFolder(false, nullptr);
    if (folder < 0)
        return 0;
    // The files of the downloads folder as they are now: a link that is one of them is still current.
    QSet<QPair<quint64, quint64>> current;
    if (DIR *downloads = ::opendir(downloadDir.constData())) {
        const int fd = ::dirfd(downloads);
        while (const dirent *entry = ::readdir(downloads)) {
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                current.insert(qMakePair(quint64(info.st_dev), quint64(info.st_ino)));
        }
        ::closedir(downloads);
    }
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int removed = 0;
    const int listed = ::dup(folder);
    DIR *links = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!links && listed >= 0)
        ::close(listed);
    while (links) {
        const dirent *entry = ::readdir(links);
        if (!entry)
            break;
        const char *name = entry->d_name;
        const bool link = isLinkName(name);
        if (!link && !std::strstr(name, temporaryMark))
            continue;  // "." and "..", and whatever else someone put here
        struct stat info {};
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (link && current.contains(qMakePair(quint64(info.st_dev), quint64(info.st_ino))))
            continue;
        if (now.tv_sec - info.st_ctim.tv_sec < grace.count())
            continue;
        const auto used = lastHandedOut.constFind(QByteArray(name));
        if (used != lastHandedOut.constEnd() && lastSweep - *used < grace)
            continue;
        if (::unlinkat(folder, name, 0) == 0)
            ++removed;
    }
    if (links)
        ::closedir(links);
    ::close(folder);
    // What is no longer kept needs no time of its own.
    for (auto it = lastHandedOut.begin(); it != lastHandedOut.end();)
        it = lastSweep - *it >= grace ? lastHandedOut.erase(it) : std::next(it);
    return removed;
}
