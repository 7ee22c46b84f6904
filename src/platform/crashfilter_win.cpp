#include "crashfilter.h"
#include "utf16_win.h"

#include <windows.h>

#include <cstdio>

namespace platform {

namespace {

// Prepared at installation, so the filter itself allocates nothing in a damaged process.
std::wstring g_errorLogPath;

void appendEntry(unsigned long code)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char entry[96];
    // The file is written the way a text-mode stream would write it: line ends as CR LF.
    const int length = std::snprintf(entry, sizeof entry,
                                     "%04u-%02u-%02u %02u:%02u:%02u  SEH: 0x%08lx\r\n----\r\n",
                                     now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                     now.wSecond, code);
    HANDLE file = CreateFileW(g_errorLogPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, entry, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

LONG WINAPI unhandledExceptionFilter(EXCEPTION_POINTERS *info)
{
    const unsigned long code =
        info && info->ExceptionRecord ? static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode) : 0;
    appendEntry(code);
    // End the process without the system's crash dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void installCrashFilter(const std::string &errorLogPath)
{
    g_errorLogPath = toWide(errorLogPath);
    SetUnhandledExceptionFilter(unhandledExceptionFilter);
}

} // namespace platform
