/*
 * Opens first and judges afterwards: the open refuses a link as the last component, and the type
 * check, the emptying and the flag change then work on the descriptor, not on the path. The link
 * test and the rename go by name and keep nothing open between calls.
 */
#include "securefile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

SecureOpenResult openWithoutFollowing(const std::string &path, SecureOpenMode mode)
{
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    switch (mode) {
    case SecureOpenMode::Read:
        flags |= O_RDONLY | O_NONBLOCK;  // a fifo planted under the name must not block the open
        break;
    case SecureOpenMode::Append:
        // With O_NONBLOCK a fifo that has no reader fails with ENXIO instead of waiting for one,
        // which becomes NotAFile below.
        flags |= O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK;
        break;
    case SecureOpenMode::Write:
        flags |= O_WRONLY | O_CREAT | O_NONBLOCK;
        break;
    case SecureOpenMode::CreateOrTruncate:
        flags |= O_WRONLY | O_CREAT | O_NONBLOCK;  // truncated below, once known to be a plain file
        break;
    }
    SecureOpenResult result;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            result.status = SecureOpenStatus::Link;
        else if (error == EISDIR || error == ENXIO)
            result.status = SecureOpenStatus::NotAFile;
        else if (error == ENOENT && mode == SecureOpenMode::Read)
            result.status = SecureOpenStatus::Missing;
        return result;
    }
    // What was opened is what is checked: a name swapped after the open changes nothing here.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        result.status = SecureOpenStatus::NotAFile;
        return result;
    }
    // Clears just the O_NONBLOCK bit, so that O_APPEND survives for Append and the caller gets a
    // descriptor that blocks as usual.
    const int current = ::fcntl(fd, F_GETFL);
    if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0
        || (mode == SecureOpenMode::CreateOrTruncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return result;
    }
    result.status = SecureOpenStatus::Opened;
    result.descriptor = fd;
    return result;
}

bool isLink(const std::string &path)
{
    // lstat describes the name itself; any failure, not just a missing name, gives false.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool replaceFile(const std::string &from, const std::string &to)
{
    // The rename fails when the two names are on different file systems.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace platform
