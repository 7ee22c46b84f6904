#include "crashfilter.h"
#include "utf16_win.h"

#include <windows.h>
#include <dbghelp.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>

namespace platform {

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                 PMINIDUMP_EXCEPTION_INFORMATION,
                                                 PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Everything is prepared at installation, so the filter itself allocates nothing and loads no
// library in a damaged process.
std::wstring g_errorLogPath;
// Where a dump may go, best first: the user's own crash folder, then the program's folder. Each
// folder is given with the parents that may have to be made, outermost first.
std::wstring g_dumpFolders[2][4];
std::wstring g_fallbackErrorLogPath;
MiniDumpWriteDumpFunction g_writeDump = nullptr;

// Fixed buffers for the filter.
wchar_t g_dumpPath[MAX_PATH * 2];
wchar_t g_moduleName[MAX_PATH * 2];
char g_entry[4096];

std::wstring withoutLastComponent(const std::wstring &path)
{
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// The folder of the user's local application data: %LOCALAPPDATA% as the system sets it, or the
// shell's answer when the variable is missing.
std::wstring localAppData()
{
    wchar_t folder[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2)
        return folder;
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return folder;
    return {};
}

// The innermost folder of a chain, made with its parents where missing; null for an empty chain.
const std::wstring *madeFolder(const std::wstring (&chain)[4])
{
    const std::wstring *folder = nullptr;
    for (const std::wstring &part : chain) {
        if (part.empty())
            break;
        // An existing folder answers ERROR_ALREADY_EXISTS, which is fine.
        CreateDirectoryW(part.c_str(), nullptr);
        folder = &part;
    }
    return folder;
}

// Writes a minidump of this process into the first folder that takes it; the dump's path, or null
// when none did.
const wchar_t *writeDump(EXCEPTION_POINTERS *info, const SYSTEMTIME &now)
{
    if (!g_writeDump)
        return nullptr;
    for (const auto &chain : g_dumpFolders) {
        const std::wstring *folder = madeFolder(chain);
        if (!folder)
            continue;
        std::swprintf(g_dumpPath, sizeof g_dumpPath / sizeof *g_dumpPath,
                      L"%ls\\Tessara-%04u%02u%02u-%02u%02u%02u-%lu.dmp", folder->c_str(), now.wYear, now.wMonth,
                      now.wDay, now.wHour, now.wMinute, now.wSecond, GetCurrentProcessId());
        HANDLE file = CreateFileW(g_dumpPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        MINIDUMP_EXCEPTION_INFORMATION exception {};
        exception.ThreadId = GetCurrentThreadId();
        exception.ExceptionPointers = info;
        exception.ClientPointers = FALSE;
        const BOOL written = g_writeDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                         static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules),
                                         info ? &exception : nullptr, nullptr, nullptr);
        CloseHandle(file);
        if (written)
            return g_dumpPath;
        DeleteFileW(g_dumpPath);
    }
    return nullptr;
}

// The file name of the module that holds the address, and the address's offset in it.
const wchar_t *moduleOf(const void *address, unsigned long *offset)
{
    HMODULE module = nullptr;
    if (!address
        || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(address), &module)
        || !GetModuleFileNameW(module, g_moduleName, MAX_PATH * 2))
        return nullptr;
    *offset = static_cast<unsigned long>(reinterpret_cast<const char *>(address) - reinterpret_cast<const char *>(module));
    const wchar_t *name = g_moduleName;
    for (const wchar_t *c = g_moduleName; *c; ++c) {
        if (*c == L'\\' || *c == L'/')
            name = c + 1;
    }
    return name;
}

int appendUtf8(char *out, int room, const wchar_t *text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, room, nullptr, nullptr);
    return length > 0 ? length - 1 : 0;
}

bool appendTo(const wchar_t *path, const char *entry, int length)
{
    if (!*path)
        return false;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, entry, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    return true;
}

LONG WINAPI unhandledExceptionFilter(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *record = info ? info->ExceptionRecord : nullptr;
    const unsigned long code = record ? static_cast<unsigned long>(record->ExceptionCode) : 0;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const wchar_t *dump = writeDump(info, now);

    // The entry is written the way a text-mode stream would write it: line ends as CR LF.
    const int room = static_cast<int>(sizeof g_entry) - 16;
    int length = std::snprintf(g_entry, sizeof g_entry, "%04u-%02u-%02u %02u:%02u:%02u  SEH: 0x%08lx\r\nat ",
                               now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, code);
    unsigned long offset = 0;
    if (const wchar_t *module = moduleOf(record ? record->ExceptionAddress : nullptr, &offset)) {
        length += appendUtf8(g_entry + length, room - length, module);
        length += std::snprintf(g_entry + length, size_t(room - length), "+0x%08lx", offset);
    } else {
        length += std::snprintf(g_entry + length, size_t(room - length), "an unknown module");
    }
    if (dump) {
        length += std::snprintf(g_entry + length, size_t(room - length), ", dump ");
        length += appendUtf8(g_entry + length, room - length, dump);
    } else {
        length += std::snprintf(g_entry + length, size_t(room - length), ", no dump");
    }
    length += std::snprintf(g_entry + length, sizeof g_entry - size_t(length), "\r\n----\r\n");
    // A program folder that cannot be written still leaves the entry beside the user's dumps.
    if (!appendTo(g_errorLogPath.c_str(), g_entry, length) && madeFolder(g_dumpFolders[0]))
        appendTo(g_fallbackErrorLogPath.c_str(), g_entry, length);
    // Windows Error Reporting sees the crash too, and ends the process as it does for any crash.
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void installCrashFilter(const std::string &errorLogPath)
{
    g_errorLogPath = toWide(errorLogPath);
    for (wchar_t &c : g_errorLogPath) {
        if (c == L'/')
            c = L'\\';
    }
    const std::wstring local = localAppData();
    if (!local.empty()) {
        g_dumpFolders[0][0] = local + L"\\Orvane";
        g_dumpFolders[0][1] = g_dumpFolders[0][0] + L"\\Tessara";
        g_dumpFolders[0][2] = g_dumpFolders[0][1] + L"\\crashes";
        g_fallbackErrorLogPath = g_dumpFolders[0][2] + L"\\error_log.txt";
    }
    g_dumpFolders[1][0] = withoutLastComponent(g_errorLogPath);
    // The system's own copy, never one planted beside the program.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (!g_writeDump && length > 0 && length < MAX_PATH) {
        if (HMODULE dbghelp = LoadLibraryW((std::wstring(system) + L"\\dbghelp.dll").c_str()))
            g_writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
                reinterpret_cast<void *>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
    SetUnhandledExceptionFilter(unhandledExceptionFilter);
}

} // namespace platform
