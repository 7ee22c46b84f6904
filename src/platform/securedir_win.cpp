#include "securedir.h"

#include "longpath_win.h"
#include "utf16_win.h"

#include <windows.h>

#include <map>
#include <vector>

// Windows has no calls relative to a folder handle. Instead every folder from the root down is
// held open without FILE_SHARE_DELETE, so none of them can be renamed, removed or replaced while
// it is held, and every name below the root is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT)
// and refused when it is a reparse point: a junction or a symbolic link is never passed through.
// The folder opened must also be where its name says, inside its parent, by the system's own
// final path of both (their paths on the volume where it gives none): that holds also where a link
// is not shown as a reparse point.
// Since a folder held open cannot move, each one is opened and checked once: the root owns the
// tree of folders opened below it, and hands each out again while it lives. Paths are in the
// "\\?\" form, which passes MAX_PATH.

namespace platform {

struct SecureDir::Handle
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    std::wstring finalPath;
    const SecureDir *root = nullptr; // none for the root itself
    SRWLOCK childLock = SRWLOCK_INIT; // a Win32 lock: the compiler's win32 thread model has no std::mutex
    std::map<std::wstring, std::unique_ptr<SecureDir>> children;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

struct SecureFile::Handle
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool committed = false;
};

namespace {

// Holds a lock for its lifetime.
class Exclusive
{
public:
    explicit Exclusive(SRWLOCK &lock) : lock(lock) { AcquireSRWLockExclusive(&lock); }
    ~Exclusive() { ReleaseSRWLockExclusive(&lock); }
    Exclusive(const Exclusive &) = delete;
    Exclusive &operator=(const Exclusive &) = delete;

private:
    SRWLOCK &lock;
};

DirFailure failureOf(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
        return DirFailure::NotWritable;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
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

// The folder held open; `asItself` opens a reparse point rather than what it points to.
HANDLE openFolder(const std::wstring &path, bool asItself)
{
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (asItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

bool isPlainFolder(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::wstring finalPathOf(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    }
    path.resize(length < path.size() ? length : 0);
    return path;
}

// The path on its volume ("\users\..."), as the system names what the handle holds: wine gives no
// final path past MAX_PATH, but this one.
std::wstring volumePathOf(HANDLE handle)
{
    std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto *const info = reinterpret_cast<FILE_NAME_INFO *>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, DWORD(buffer.size())))
        return std::wstring();
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

std::wstring joined(const std::wstring &folder, const std::wstring &name)
{
    return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

bool sameText(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

const std::wstring longPrefix = L"\\\\?\\";
const std::wstring uncPrefix = L"\\\\?\\UNC\\";

bool startsWith(const std::wstring &text, const std::wstring &start)
{
    return text.compare(0, start.size(), start) == 0;
}

// Where the names below the volume's root begin: after "\\?\C:\" or "\\?\UNC\server\share\".
std::wstring::size_type namesStart(const std::wstring &path)
{
    if (!startsWith(path, uncPrefix)) {
        const std::wstring::size_type root = path.find(L'\\', longPrefix.size());
        return root == std::wstring::npos ? path.size() : root + 1;
    }
    const std::wstring::size_type share = path.find(L'\\', uncPrefix.size());
    if (share == std::wstring::npos)
        return path.size();
    const std::wstring::size_type names = path.find(L'\\', share + 1);
    return names == std::wstring::npos ? path.size() : names + 1;
}

// Every missing folder of the path, in turn.
DWORD makePath(const std::wstring &path)
{
    for (std::wstring::size_type at = namesStart(path); at <= path.size(); ++at) {
        if (at < path.size() && path[at] != L'\\')
            continue;
        const std::wstring prefix = path.substr(0, at);
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return GetLastError();
    }
    return ERROR_SUCCESS;
}

} // namespace

SecureDir::SecureDir(std::unique_ptr<Handle> handle, std::shared_ptr<const SecureDir> parent)
    : handle(std::move(handle))
    , parent(std::move(parent))
{
}

SecureDir::~SecureDir() = default;

std::shared_ptr<const SecureDir> SecureDir::self() const
{
    // A folder below the root lives as long as the root does.
    if (!handle->root)
        return shared_from_this();
    return std::shared_ptr<const SecureDir>(handle->root->shared_from_this(), this);
}

std::shared_ptr<const SecureDir> SecureDir::openRoot(const std::string &path, DirFailure *failure)
{
    report(failure, DirFailure::None);
    auto root = std::make_unique<Handle>();
    root->path = longPath(path);
    if (root->path.empty()) {
        report(failure, DirFailure::InUse);
        return nullptr;
    }
    root->handle = openFolder(root->path, false);
    if (root->handle == INVALID_HANDLE_VALUE
        && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        if (const DWORD error = makePath(root->path)) {
            report(failure, failureOf(error));
            return nullptr;
        }
        root->handle = openFolder(root->path, false);
    }
    if (root->handle == INVALID_HANDLE_VALUE) {
        report(failure, failureOf(GetLastError()));
        return nullptr;
    }
    root->finalPath = finalPathOf(root->handle);
    if (root->finalPath.empty() && volumePathOf(root->handle).empty()) {
        report(failure, DirFailure::InUse);
        return nullptr;
    }
    return std::shared_ptr<const SecureDir>(new SecureDir(std::move(root), nullptr));
}

std::shared_ptr<const SecureDir> SecureDir::openChild(const std::string &name, DirFailure *failure) const
{
    report(failure, DirFailure::None);
    const std::wstring wideName = toWide(name);
    const Exclusive lock(handle->childLock);
    const auto known = handle->children.find(wideName);
    if (known != handle->children.end())
        return known->second->self();
    auto child = std::make_unique<Handle>();
    child->root = handle->root ? handle->root : this;
    child->path = handle->path + L'\\' + wideName;
    if (!CreateDirectoryW(child->path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        report(failure, failureOf(GetLastError()));
        return nullptr;
    }
    child->handle = openFolder(child->path, true);
    if (child->handle == INVALID_HANDLE_VALUE) {
        report(failure, failureOf(GetLastError()));
        return nullptr;
    }
    // A junction, a link or a file where the folder goes.
    child->finalPath = finalPathOf(child->handle);
    bool inPlace = false;
    if (!child->finalPath.empty() && !handle->finalPath.empty()) {
        inPlace = sameText(child->finalPath, joined(handle->finalPath, wideName));
    } else {
        const std::wstring parentPath = volumePathOf(handle->handle);
        const std::wstring childPath = volumePathOf(child->handle);
        inPlace = !parentPath.empty() && sameText(childPath, joined(parentPath, wideName));
    }
    if (!isPlainFolder(child->handle) || !inPlace) {
        report(failure, DirFailure::InUse);
        return nullptr;
    }
    std::unique_ptr<SecureDir> &folder = handle->children[wideName];
    folder.reset(new SecureDir(std::move(child), nullptr));
    return folder->self();
}

std::shared_ptr<const SecureDir> SecureDir::openPath(const std::vector<std::string> &names, DirFailure *failure) const
{
    report(failure, DirFailure::None);
    return openEach(names, failure);
}

std::unique_ptr<SecureFile> SecureDir::createTemporary(DirFailure *failure) const
{
    report(failure, DirFailure::None);
    auto file = std::make_unique<SecureFile::Handle>();
    for (int attempt = 0; attempt < 100; ++attempt) {
        file->path = handle->path + L'\\' + toWide(temporaryName());
        file->handle = CreateFileW(file->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file->handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file->handle == INVALID_HANDLE_VALUE) {
        report(failure, failureOf(GetLastError()));
        return nullptr;
    }
    return std::make_unique<SecureFile>(std::move(file), self());
}

SecureFile::SecureFile(std::unique_ptr<Handle> handle, std::shared_ptr<const SecureDir> folder)
    : handle(std::move(handle))
    , folder(std::move(folder))
{
}

SecureFile::~SecureFile()
{
    if (handle->handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle->handle);
    if (!handle->committed)
        DeleteFileW(handle->path.c_str());
}

DirFailure SecureFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(handle->handle, data, chunk, &written, nullptr))
            return failureOf(GetLastError());
        if (written == 0)
            return DirFailure::NoSpace;
        data += written;
        size -= written;
    }
    return DirFailure::None;
}

DirFailure SecureFile::commit(const std::string &name)
{
    CloseHandle(handle->handle);
    handle->handle = INVALID_HANDLE_VALUE;
    const std::wstring target = folder->handle->path + L'\\' + toWide(name);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return DirFailure::InUse;
    // The folder took the temporary file, so a refusal here is the target's: a file held open.
    if (!MoveFileExW(handle->path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return failureOf(GetLastError()) == DirFailure::NoSpace ? DirFailure::NoSpace : DirFailure::InUse;
    handle->committed = true;
    return DirFailure::None;
}

} // namespace platform
