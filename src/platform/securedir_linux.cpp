/*
 * Implements the folder and file handles on Linux descriptors, so that work below the root is done
 * relative to an open folder and not by full path. openRoot yields the first folder, and openPath
 * or openChild go down from it, each result holding a reference to the folder it was opened from.
 * createTemporary makes a file there, write fills it and commit closes and renames it; a file
 * destroyed before a successful commit is unlinked. Errors from the system calls pass through
 * failureOf, so errno has to be read before another call can change it.
 */
#include "securedir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Owns one descriptor; -1 means none, so an early return after a failed open closes nothing.
struct SecureDir::Handle
{
    int fd = -1;
    ~Handle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct SecureFile::Handle
{
    int fd = -1;
    // The temporary name, which the destructor unlinks unless the rename has succeeded.
    std::string name;
    bool committed = false;
};

namespace {

// The process umask still removes bits from both modes: with 022, folders end up as 0755.
constexpr mode_t FolderMode = 0777;
constexpr mode_t FileMode = 0644;

// Sorts errno values into the reasons callers see; any value not listed counts as InUse.
DirFailure failureOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return DirFailure::NotWritable;
    case ENOSPC:
    case EDQUOT:
        return DirFailure::NoSpace;
    default:
        return DirFailure::InUse;
    }
}

DirFailure report(DirFailure *failure, DirFailure value)
{
    if (failure)
        *failure = value;
    return value;
}

// mkdir -p: every missing folder of the path, in turn.
int makePath(const std::string &path)
{
    // Starting at 1 skips the root slash: "/a/b" makes "/a" at 2, then "/a/b" at 4, the end of the
    // string.
    for (std::string::size_type at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        // EEXIST also covers a plain file of that name; the next mkdir or the final open then
        // fails on it.
        if (::mkdir(prefix.c_str(), FolderMode) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

} // namespace

std::shared_ptr<const SecureDir> SecureDir::self() const
{
    return shared_from_this();
}

SecureDir::SecureDir(std::unique_ptr<Handle> handle, std::shared_ptr<const SecureDir> parent)
    : handle(std::move(handle))
    , parent(std::move(parent))
{
}

SecureDir::~SecureDir() = default;

std::shared_ptr<const SecureDir> SecureDir::openRoot(const std::string &path, DirFailure *failure)
{
    report(failure, DirFailure::None);
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle->fd < 0 && errno == ENOENT) {
        if (const int error = makePath(path)) {
            report(failure, failureOf(error));
            return nullptr;
        }
        handle->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (handle->fd < 0) {
        report(failure, failureOf(errno));
        return nullptr;
    }
    return std::shared_ptr<const SecureDir>(new SecureDir(std::move(handle), nullptr));
}

std::shared_ptr<const SecureDir> SecureDir::openChild(const std::string &name, DirFailure *failure) const
{
    report(failure, DirFailure::None);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    auto child = std::make_unique<Handle>();
    child->fd = ::openat(handle->fd, name.c_str(), flags);
    // Another worker may make the same folder at the same moment.
    if (child->fd < 0 && errno == ENOENT) {
        if (::mkdirat(handle->fd, name.c_str(), FolderMode) != 0 && errno != EEXIST) {
            report(failure, failureOf(errno));
            return nullptr;
        }
        child->fd = ::openat(handle->fd, name.c_str(), flags);
    }
    if (child->fd < 0) {
        // A link or a file where the folder goes.
        report(failure, errno == ELOOP || errno == ENOTDIR ? DirFailure::InUse : failureOf(errno));
        return nullptr;
    }
    // The child shares ownership of this folder, so the parent stays open as long as the child
    // does.
    return std::shared_ptr<const SecureDir>(new SecureDir(std::move(child), shared_from_this()));
}

std::shared_ptr<const SecureDir> SecureDir::openPath(const std::vector<std::string> &names, DirFailure *failure) const
{
    report(failure, DirFailure::None);
    if (names.empty())
        return shared_from_this();
    // Where the kernel has openat2, a folder that exists is opened in one call that refuses any
    // link on the way; otherwise, or when a folder is missing, name by name.
    std::string path;
    for (const std::string &name : names)
        path += (path.empty() ? "" : "/") + name;
    // Zeroed because the kernel rejects a call with unknown bits set in this structure.
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    auto whole = std::make_unique<Handle>();
    whole->fd = int(::syscall(SYS_openat2, handle->fd, path.c_str(), &how, sizeof how));
    if (whole->fd >= 0)
        return std::shared_ptr<const SecureDir>(new SecureDir(std::move(whole), shared_from_this()));
    // EXDEV means the path would have left this folder, as ".." can. Other errors, such as ENOENT
    // for a missing folder or ENOSYS without openat2, go on to openEach.
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) {
        report(failure, DirFailure::InUse);
        return nullptr;
    }
    return openEach(names, failure);
}

std::unique_ptr<SecureFile> SecureDir::createTemporary(DirFailure *failure) const
{
    report(failure, DirFailure::None);
    auto file = std::make_unique<SecureFile::Handle>();
    // O_EXCL makes a taken name fail with EEXIST, and only that is retried; after 100 such names
    // the result is InUse.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file->name = temporaryName();
        file->fd = ::openat(handle->fd, file->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            FileMode);
        if (file->fd >= 0 || errno != EEXIST)
            break;
    }
    if (file->fd < 0) {
        report(failure, failureOf(errno));
        return nullptr;
    }
    return std::make_unique<SecureFile>(std::move(file), shared_from_this());
}

SecureFile::SecureFile(std::unique_ptr<Handle> handle, std::shared_ptr<const SecureDir> folder)
    : handle(std::move(handle))
    , folder(std::move(folder))
{
}

SecureFile::~SecureFile()
{
    if (handle->fd >= 0)
        ::close(handle->fd);
    // Runs while the folder member is still alive, so its descriptor is valid here.
    if (!handle->committed)
        ::unlinkat(folder->handle->fd, handle->name.c_str(), 0);
}

DirFailure SecureFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(handle->fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A short write is not an error: if 4 of 10 bytes are taken, the next round offers the
        // other 6. Zero bytes taken would loop forever, so it is reported as a full disk.
        if (written <= 0)
            return written < 0 ? failureOf(errno) : DirFailure::NoSpace;
        data += written;
        size -= std::size_t(written);
    }
    return DirFailure::None;
}

DirFailure SecureFile::commit(const std::string &name)
{
    const int fd = handle->fd;
    // Cleared before closing, so the destructor cannot close a number that another thread may have
    // been given since.
    handle->fd = -1;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR)
        return failureOf(errno);
    const int dir = folder->handle->fd;
    // Both names are relative to the same folder. When the rename fails, committed stays false and
    // the destructor removes the temporary file.
    if (::renameat(dir, handle->name.c_str(), dir, name.c_str()) != 0)
        return errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST ? DirFailure::InUse : failureOf(errno);
    handle->committed = true;
    return DirFailure::None;
}

} // namespace platform
