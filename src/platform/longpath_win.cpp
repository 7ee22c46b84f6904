/*
 * Turns a UTF-8 path into an absolute wide path with the prefix that lifts the MAX_PATH limit.
 */
#include "longpath_win.h"

#include "utf16_win.h"

#include <windows.h>

namespace platform {

namespace {

const std::wstring longPrefix = L"\\\\?\\";
const std::wstring uncPrefix = L"\\\\?\\UNC\\";

bool startsWith(const std::wstring &text, const std::wstring &start)
{
    return text.compare(0, start.size(), start) == 0;
}

} // namespace

std::wstring longPath(const std::string &utf8)
{
    std::wstring path = toWide(utf8);
    for (wchar_t &c : path) {
        if (c == L'/')
            c = L'\\';
    }
    if (!startsWith(path, longPrefix)) {
        // This call returns the size including the terminator, the next one the length without it,
        // so a length reaching the size means failure.
        std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0 || length >= full.size())
            return std::wstring();
        full.resize(length);
        // \\server\share\a becomes \\?\UNC\server\share\a; substr(2) drops the leading pair.
        path = startsWith(full, L"\\\\") ? uncPrefix + full.substr(2) : longPrefix + full;
    }
    while (path.size() > longPrefix.size() && path.back() == L'\\' && path[path.size() - 2] != L':')
        path.pop_back();
    return path;
}

} // namespace platform
