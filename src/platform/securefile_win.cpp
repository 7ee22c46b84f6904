#include "securefile.h"

#include "utf16_win.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace platform {

SecureOpenResult openWithoutFollowing(const std::string &path, SecureOpenMode mode)
{
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int crtFlags = _O_BINARY | _O_RDONLY;
    if (mode == SecureOpenMode::Append) {
        // Full write access, so that the file can also be emptied; the runtime puts every write at
        // the end, as O_APPEND does.
        access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = OPEN_ALWAYS;
        crtFlags = _O_BINARY | _O_WRONLY | _O_APPEND;
    } else if (mode == SecureOpenMode::Write) {
        access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = OPEN_ALWAYS;
        crtFlags = _O_BINARY | _O_WRONLY;
    } else if (mode == SecureOpenMode::CreateOrTruncate) {
        access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = OPEN_ALWAYS;  // emptied below, once known to be a plain file
        crtFlags = _O_BINARY | _O_WRONLY;
    }
    SecureOpenResult result;
    // The reparse point itself is opened, never what it points to.
    const HANDLE handle = CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (mode == SecureOpenMode::Read && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            result.status = SecureOpenStatus::Missing;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(handle, &info)) {
        CloseHandle(handle);
        return result;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(handle);
        result.status = SecureOpenStatus::Link;
        return result;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        result.status = SecureOpenStatus::NotAFile;
        return result;
    }
    if (mode == SecureOpenMode::CreateOrTruncate && !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return result;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (descriptor < 0) {
        CloseHandle(handle);
        return result;
    }
    result.status = SecureOpenStatus::Opened;
    result.descriptor = descriptor;
    return result;
}

bool isLink(const std::string &path)
{
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool replaceFile(const std::string &from, const std::string &to)
{
    return MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

} // namespace platform
