/*
 * Moves and deletes whole folders through Win32 calls on paths that longPath has converted.
 * removeTree reads the attributes of the top path, then removeNode recurses, deleting children
 * before their folder because RemoveDirectoryW takes only empty ones. When longPath returns an
 * empty string, both public functions return false before touching the disk.
 */
#include "foldertree.h"

#include "longpath_win.h"

#include <windows.h>

namespace platform {

namespace {

bool removeNode(const std::wstring &path, DWORD attributes)
{
    // DeleteFileW refuses a read-only file, so the flag is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    // A junction or a folder link: the name goes, what it points to stays.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return RemoveDirectoryW(path.c_str());
    bool ok = true;
    WIN32_FIND_DATAW found {};
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // The recursive call stands left of &&, so after one failure the remaining entries are
            // still tried.
            ok = removeNode(path + L'\\' + name, found.dwFileAttributes) && ok;
        } while (FindNextFileW(search, &found));
        // An open search handle can hold the folder in place, so it is closed before
        // RemoveDirectoryW.
        FindClose(search);
    }
    return RemoveDirectoryW(path.c_str()) && ok;
}

} // namespace

bool renameWithoutReplacing(const std::string &from, const std::string &to)
{
    const std::wstring source = longPath(from);
    const std::wstring target = longPath(to);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; without
    // MOVEFILE_COPY_ALLOWED it never copies.
    return !source.empty() && !target.empty() && MoveFileExW(source.c_str(), target.c_str(), 0);
}

bool removeTree(const std::string &path)
{
    const std::wstring wide = longPath(path);
    if (wide.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    return removeNode(wide, attributes);
}

} // namespace platform
