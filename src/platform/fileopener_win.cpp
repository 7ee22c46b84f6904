#include "fileopener.h"
#include "fileopener_win.h"
#include "utf16_win.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

namespace platform {

namespace {

// One argument quoted by the rules the C runtime uses to split a command line: backslashes are
// literal except before a quote, where they are doubled.
std::wstring quotedArgument(const std::wstring &argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring nativeSeparators(std::wstring path)
{
    for (wchar_t &c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

} // namespace

std::wstring explorerSelectCommandLine(const std::string &path)
{
    // The form explorer documents: one argument "/select,<path>", the path part quoted.
    return L"explorer.exe /select," + quotedArgument(nativeSeparators(toWide(path)));
}

bool showInFileManager(const std::string &path)
{
    // The program is named by its full path, so no search order can put another explorer.exe first.
    wchar_t windowsFolder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windowsFolder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::wstring program = std::wstring(windowsFolder) + L"\\explorer.exe";

    const std::wstring commandLine = explorerSelectCommandLine(path);
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

namespace {

// What a double click does: the folder in Explorer, the address in the browser. The shell answers
// a value above 32 when it started a program for the target.
bool shellOpen(const std::wstring &target)
{
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace

bool openFolder(const std::string &path)
{
    // Explorer shows nothing for a folder whose path reaches MAX_PATH, though the shell reports that it
    // started: such a folder counts as not opened, so that the user is told where it is.
    const std::wstring folder = nativeSeparators(toWide(path));
    return !folder.empty() && folder.size() < MAX_PATH && shellOpen(folder);
}

bool openWebAddress(const std::string &address)
{
    return !address.empty() && shellOpen(toWide(address));
}

} // namespace platform
