// Qt-free tests of the Windows side of the platform layer, run under wine. Each case that needs a
// second process starts this executable again with a child role on its command line.

#include "platform/crashfilter.h"
#include "platform/singleinstance.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

#define CHECK(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::printf("    FAIL %s:%d: %s\n", __FILE__, __LINE__, #condition);               \
            ++g_failures;                                                                      \
        }                                                                                      \
    } while (false)

constexpr DWORD kChildClaimed = 10;
constexpr DWORD kChildRefused = 11;
constexpr DWORD kChildActivated = 20;
constexpr DWORD kChildFoundNothing = 21;

std::string toUtf8(const std::wstring &wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring uniqueSuffix()
{
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
}

void dispatchPendingMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Runs this executable with the given arguments and returns its exit code.
DWORD runChild(const std::wstring &arguments)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0xFFFFFFFF;
    // Keep serving this thread's windows while waiting: the child's ShowWindow on them is a
    // synchronous message to this thread.
    const DWORD deadline = GetTickCount() + 60000;
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0
           && GetTickCount() < deadline)
        dispatchPendingMessages();
    DWORD exitCode = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

void pumpMessages(DWORD milliseconds)
{
    const DWORD end = GetTickCount() + milliseconds;
    while (GetTickCount() < end) {
        dispatchPendingMessages();
        Sleep(10);
    }
}

std::string readFile(const std::wstring &path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::wstring temporaryFile(const wchar_t *stem)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + stem + uniqueSuffix() + L".txt";
}

// ---- child roles ----

int childClaim(const std::wstring &name)
{
    return platform::claimSingleInstance(toUtf8(name)) ? kChildClaimed : kChildRefused;
}

int childActivate(const std::wstring &name, const std::wstring &title)
{
    return platform::activateRunningInstance(toUtf8(name), toUtf8(title)) ? kChildActivated : kChildFoundNothing;
}

int childCrash(const std::wstring &logPath, const std::wstring &how)
{
    platform::installCrashFilter(toUtf8(logPath));
    if (how == L"access") {
        volatile int *nowhere = nullptr;
        *nowhere = 42;
    } else {
        RaiseException(0x1d, 0, 0, nullptr);
    }
    return 0;
}

// ---- cases ----

void secondClaimOfTheSameNameIsRefused()
{
    const std::wstring name = L"TessaraTest_" + uniqueSuffix();
    CHECK(platform::claimSingleInstance(toUtf8(name)));
    CHECK(runChild(L"claim " + name) == kChildRefused);
    // Another name is independent of the first.
    CHECK(runChild(L"claim " + name + L"_other") == kChildClaimed);
}

void claimEndsWithTheProcess()
{
    const std::wstring name = L"TessaraTest_" + uniqueSuffix();
    CHECK(runChild(L"claim " + name) == kChildClaimed);
    CHECK(runChild(L"claim " + name) == kChildClaimed);
}

void activationRestoresTheMinimisedWindow()
{
    const std::wstring title = L"Orvane Tessara 安装助手 " + uniqueSuffix();
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TessaraTestWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"TessaraTestWindow", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
    CHECK(window != nullptr);
    ShowWindow(window, SW_SHOWMINIMIZED);
    pumpMessages(200);
    CHECK(IsIconic(window));

    CHECK(runChild(L"activate TessaraTest \"" + title + L"\"") == kChildActivated);
    pumpMessages(500);
    CHECK(!IsIconic(window));
    CHECK(IsWindowVisible(window));
    DestroyWindow(window);
}

void activationWithoutAWindowFindsNothing()
{
    CHECK(runChild(L"activate TessaraTest \"no such window " + uniqueSuffix() + L"\"") == kChildFoundNothing);
}

void crashFilterRecordsTheExceptionCode(const wchar_t *how, DWORD expectedExit, const char *expectedText)
{
    const std::wstring log = temporaryFile(L"tessara_error_log_");
    const DWORD exitCode = runChild(L"crash \"" + log + L"\" " + how);
    CHECK(exitCode == expectedExit);
    const std::string contents = readFile(log);
    const std::regex entry(std::string("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ") + expectedText
                           + "\r\n----\r\n");
    CHECK(std::regex_match(contents, entry));
    if (!std::regex_match(contents, entry))
        std::printf("    log was: [%s]\n", contents.c_str());
    DeleteFileW(log.c_str());
}

void crashFilterRecordsAccessViolation()
{
    crashFilterRecordsTheExceptionCode(L"access", 0xc0000005, "SEH: 0xc0000005");
}

void crashFilterKeepsLeadingZeros()
{
    crashFilterRecordsTheExceptionCode(L"raise", 0x1d, "SEH: 0x0000001d");
}

void crashFilterAppendsToAnExistingLog()
{
    const std::wstring log = temporaryFile(L"tessara_error_log_");
    {
        std::ofstream earlier(log.c_str(), std::ios::binary);
        earlier << "earlier entry\r\n----\r\n";
    }
    runChild(L"crash \"" + log + L"\" access");
    const std::string contents = readFile(log);
    CHECK(contents.rfind("earlier entry\r\n----\r\n", 0) == 0);
    CHECK(contents.find("SEH: 0xc0000005\r\n----\r\n") != std::string::npos);
    DeleteFileW(log.c_str());
}

void entryTextHasEightLowerCaseDigits()
{
    CHECK(platform::crashEntryText(0xC0000005u) == "SEH: 0xc0000005");
    CHECK(platform::crashEntryText(0) == "SEH: 0x00000000");
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::vector<std::wstring> args(argv, argv + argc);
    if (args.size() >= 3 && args[1] == L"claim")
        return childClaim(args[2]);
    if (args.size() >= 4 && args[1] == L"activate")
        return childActivate(args[2], args[3]);
    if (args.size() >= 4 && args[1] == L"crash")
        return childCrash(args[2], args[3]);

    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"secondClaimOfTheSameNameIsRefused", secondClaimOfTheSameNameIsRefused},
        {"claimEndsWithTheProcess", claimEndsWithTheProcess},
        {"activationRestoresTheMinimisedWindow", activationRestoresTheMinimisedWindow},
        {"activationWithoutAWindowFindsNothing", activationWithoutAWindowFindsNothing},
        {"crashFilterRecordsAccessViolation", crashFilterRecordsAccessViolation},
        {"crashFilterKeepsLeadingZeros", crashFilterKeepsLeadingZeros},
        {"crashFilterAppendsToAnExistingLog", crashFilterAppendsToAnExistingLog},
        {"entryTextHasEightLowerCaseDigits", entryTextHasEightLowerCaseDigits},
    };
    for (const auto &[name, run] : cases) {
        const int before = g_failures;
        run();
        std::printf("%s %s\n", g_failures == before ? "PASS" : "FAIL", name);
    }
    std::printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
