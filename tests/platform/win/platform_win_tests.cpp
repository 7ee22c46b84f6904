// Qt-free tests of the Windows side of the platform layer, run under wine. Each case that needs a
// second process starts this executable again with a child role on its command line.

#include "platform/crashfilter.h"
#include "platform/fileopener.h"
#include "platform/fileopener_win.h"
#include "platform/foldertree.h"
#include "platform/securedir.h"
#include "platform/securefile.h"
#include "platform/shortcut.h"
#include "platform/singleinstance.h"
#include "platform/sleepblock.h"
#include "platform/systeminfo.h"
#include "platform/volumes.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <io.h>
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
constexpr DWORD kChildCompositionOn = 30;
constexpr DWORD kChildCompositionOff = 31;

std::wstring toWideForTest(const std::string &utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
    return wide;
}

std::string toUtf8(const std::wstring &wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring uniqueSuffix()
{
    // The counter keeps two names of one tick apart: a claim made by an earlier case is held until exit.
    static unsigned counter = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_"
           + std::to_wstring(++counter);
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
    return platform::claimSingleInstance(toUtf8(name)).first ? kChildClaimed : kChildRefused;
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

int childComposition()
{
    return platform::desktopCompositionEnabled() ? kChildCompositionOn : kChildCompositionOff;
}

// Runs this executable with one more environment variable.
DWORD runChildWith(const wchar_t *variable, const wchar_t *value, const std::wstring &arguments)
{
    wchar_t previous[1024];
    const DWORD previousLength = GetEnvironmentVariableW(variable, previous, 1024);
    SetEnvironmentVariableW(variable, value);
    const DWORD exitCode = runChild(arguments);
    SetEnvironmentVariableW(variable, previousLength > 0 && previousLength < 1024 ? previous : nullptr);
    return exitCode;
}

std::wstring temporaryFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const std::wstring folder = std::wstring(base) + L"tessara_" + uniqueSuffix();
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// ---- cases ----

void secondClaimOfTheSameNameIsRefused()
{
    const std::wstring name = L"TessaraTest_" + uniqueSuffix();
    const platform::InstanceClaim claim = platform::claimSingleInstance(toUtf8(name));
    CHECK(claim.first && claim.refusedLock.empty());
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

// A crash of a child with its own %LOCALAPPDATA%; what its error log holds.
std::string crashChild(const std::wstring &log, const wchar_t *how, const std::wstring &localAppData,
                       DWORD expectedExit)
{
    const DWORD exitCode = runChildWith(L"LOCALAPPDATA", localAppData.c_str(), L"crash \"" + log + L"\" " + how);
    CHECK(exitCode == expectedExit);
    if (exitCode != expectedExit)
        std::printf("    child exited 0x%08lx\n", static_cast<unsigned long>(exitCode));
    return readFile(log);
}

// The dump named by an entry's second line: its path, checked to be a minidump.
std::string dumpNamedIn(const std::string &contents, const std::string &folder)
{
    std::smatch match;
    if (!std::regex_search(contents, match, std::regex("dump (.+\\.dmp)\r\n")))
        return std::string();
    const std::string path = match[1].str();
    CHECK(path.rfind(folder + "\\Tessara-", 0) == 0);
    if (path.rfind(folder + "\\Tessara-", 0) != 0)
        std::printf("    dump at [%s], not in [%s]\n", path.c_str(), folder.c_str());
    const std::string dump = readFile(toWideForTest(path));
    CHECK(dump.size() > 1024 && dump.rfind("MDMP", 0) == 0);
    return path;
}

void crashFilterRecordsTheExceptionCode(const wchar_t *how, DWORD expectedExit, const char *expectedText,
                                        const char *expectedModule)
{
    const std::wstring log = temporaryFile(L"tessara_error_log_");
    const std::wstring local = temporaryFolder();
    const std::string contents = crashChild(log, how, local, expectedExit);
    // The code's line as it always was, then where the crash happened and where its dump went.
    const std::regex entry(std::string("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ") + expectedText
                           + "\r\nat " + expectedModule + "\\+0x[0-9a-f]{8}, dump [^\r\n]+\\.dmp\r\n----\r\n",
                           std::regex::icase);
    CHECK(std::regex_match(contents, entry));
    if (!std::regex_match(contents, entry))
        std::printf("    log was: [%s]\n", contents.c_str());
    dumpNamedIn(contents, toUtf8(local) + "\\Orvane\\Tessara\\crashes");
    DeleteFileW(log.c_str());
}

void crashFilterRecordsAccessViolation()
{
    crashFilterRecordsTheExceptionCode(L"access", 0xc0000005, "SEH: 0xc0000005", "platform_win_tests\\.exe");
}

void crashFilterKeepsLeadingZeros()
{
    // Raised inside the system's own library, which the line names.
    crashFilterRecordsTheExceptionCode(L"raise", 0x1d, "SEH: 0x0000001d", "(kernelbase|kernel32)\\.dll");
}

// A user folder that cannot take the dump leaves it beside the error log.
void crashDumpFallsBackToTheProgramFolder()
{
    const std::wstring folder = temporaryFolder();
    const std::wstring log = folder + L"\\error_log.txt";
    // A file where the user's folder should be: no folder can be made below it.
    const std::wstring blocked = folder + L"\\not a folder";
    std::ofstream(blocked.c_str(), std::ios::binary) << "a file";
    const std::string contents = crashChild(log, L"access", blocked, 0xc0000005);
    CHECK(contents.find("SEH: 0xc0000005\r\nat platform_win_tests.exe+0x") != std::string::npos);
    dumpNamedIn(contents, toUtf8(folder));
}

// A program folder where nothing can be written still leaves the entry, beside the user's dump.
void crashEntryFallsBackToTheUserFolder()
{
    const std::wstring local = temporaryFolder();
    const std::wstring log = temporaryFolder() + L"\\no such folder\\error_log.txt";
    const std::string contents = crashChild(log, L"access", local, 0xc0000005);
    CHECK(contents.empty());
    const std::string crashes = toUtf8(local) + "\\Orvane\\Tessara\\crashes";
    const std::string moved = readFile(local + L"\\Orvane\\Tessara\\crashes\\error_log.txt");
    CHECK(moved.find("SEH: 0xc0000005\r\nat platform_win_tests.exe+0x") != std::string::npos);
    dumpNamedIn(moved, crashes);
}

void crashFilterAppendsToAnExistingLog()
{
    const std::wstring log = temporaryFile(L"tessara_error_log_");
    {
        std::ofstream earlier(log.c_str(), std::ios::binary);
        earlier << "earlier entry\r\n----\r\n";
    }
    const std::string contents = crashChild(log, L"access", temporaryFolder(), 0xc0000005);
    CHECK(contents.rfind("earlier entry\r\n----\r\n", 0) == 0);
    CHECK(std::regex_search(contents, std::regex("earlier entry\r\n----\r\n[-0-9: ]+  SEH: 0xc0000005\r\n"
                                                 "at platform_win_tests\\.exe\\+0x[0-9a-f]{8}, dump [^\r\n]+\r\n----\r\n$",
                                                 std::regex::icase)));
    DeleteFileW(log.c_str());
}

void entryTextHasEightLowerCaseDigits()
{
    CHECK(platform::crashEntryText(0xC0000005u) == "SEH: 0xc0000005");
    CHECK(platform::crashEntryText(0) == "SEH: 0x00000000");
}

void memoryIsTheSystemsTotal()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    CHECK(GlobalMemoryStatusEx(&status));
    CHECK(platform::totalPhysicalMemoryBytes() == status.ullTotalPhys);
    CHECK(platform::totalPhysicalMemoryBytes() > (64ull << 20));
}

void sixtyFourBitBuildAnswersByItself()
{
    // This test program is a native 64-bit process, which is never under WOW64.
    CHECK(!platform::runsUnderWow64());
    CHECK(platform::is64BitOperatingSystem());
}

void buildNumberIsReadFromTheRegistry()
{
    // The prefix belongs to this build, so the value may be changed for the test and put back.
    const wchar_t *keyPath = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    HKEY key = nullptr;
    CHECK(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) == ERROR_SUCCESS);
    if (!key)
        return;
    wchar_t original[64] = {};
    DWORD size = sizeof original;
    DWORD type = 0;
    const bool hadValue = RegQueryValueExW(key, L"CurrentBuild", nullptr, &type, reinterpret_cast<BYTE *>(original),
                                           &size) == ERROR_SUCCESS;
    CHECK(hadValue);
    CHECK(platform::windowsCurrentBuildText() == toUtf8(original));
    CHECK(!platform::windowsCurrentBuildText().empty());

    const wchar_t changed[] = L"22631";
    RegSetValueExW(key, L"CurrentBuild", 0, REG_SZ, reinterpret_cast<const BYTE *>(changed), sizeof changed);
    CHECK(platform::windowsCurrentBuildText() == "22631");

    RegDeleteValueW(key, L"CurrentBuild");
    CHECK(platform::windowsCurrentBuildText().empty());

    if (hadValue)
        RegSetValueExW(key, L"CurrentBuild", 0, type, reinterpret_cast<const BYTE *>(original), size);
    RegCloseKey(key);
    CHECK(platform::windowsCurrentBuildText() == toUtf8(original));
}

void screenDeviceContextGivesDepthAndDpi()
{
    HDC screen = GetDC(nullptr);
    CHECK(screen != nullptr);
    const int depth = GetDeviceCaps(screen, BITSPIXEL);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    CHECK(platform::screenBitsPerPixel().has_value());
    CHECK(platform::screenBitsPerPixel().value_or(-1) == depth);
    CHECK(depth >= 16);
    CHECK(platform::screenLogicalDpiX().value_or(-1) == dpi);
    CHECK(dpi > 0);
}

void compositionIsOffWithoutDwmapi()
{
    // Wine's desktop is not composed, and a missing library must not stop the query either.
    CHECK(!platform::desktopCompositionEnabled());
    CHECK(runChildWith(L"WINEDLLOVERRIDES", L"dwmapi=d", L"composition") == kChildCompositionOff);
}

void shortcutIsWrittenAndReadsBack()
{
    const std::wstring folder = temporaryFolder();
    const std::wstring linkPath = folder + L"\\Tessara安装向导.lnk";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring target = self;
    const std::wstring workingDirectory = target.substr(0, target.find_last_of(L'\\'));

    const platform::ShortcutProperties properties {toUtf8(linkPath), toUtf8(target), toUtf8(workingDirectory),
                                                   toUtf8(target), "Tessara安装向导"};
    CHECK(std::string(platform::shortcutFileExtension()) == ".lnk");
    CHECK(platform::createShortcut(properties) == platform::ShortcutResult::Created);
    CHECK(GetFileAttributesW(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES);

    CoInitialize(nullptr);
    IShellLinkW *link = nullptr;
    CHECK(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void **>(&link))));
    IPersistFile *file = nullptr;
    if (link && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        CHECK(SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ)));
        wchar_t text[MAX_PATH] = {};
        CHECK(SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)));
        CHECK(lstrcmpiW(text, target.c_str()) == 0);
        CHECK(SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)));
        CHECK(lstrcmpiW(text, workingDirectory.c_str()) == 0);
        CHECK(SUCCEEDED(link->GetDescription(text, MAX_PATH)));
        CHECK(std::wstring(text) == L"Tessara安装向导");
        int iconIndex = -1;
        CHECK(SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &iconIndex)));
        CHECK(lstrcmpiW(text, target.c_str()) == 0);
        CHECK(iconIndex == 0);
        file->Release();
    }
    if (link)
        link->Release();
    CoUninitialize();
    DeleteFileW(linkPath.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The stored target is read back wide: names outside the ANSI code page compare as they are.
void shortcutTargetIsComparedByItsWidePath()
{
    const std::wstring folder = temporaryFolder();
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring target = folder + L"\\Tessara安装助手-1024 王\U00004DAE\U0001F600.exe";
    const std::wstring other = folder + L"\\Tessara安装助手-1025.exe";
    CHECK(CopyFileW(self, target.c_str(), FALSE));
    CHECK(CopyFileW(self, other.c_str(), FALSE));
    const std::wstring linkPath = folder + L"\\Tessara安装向导.lnk";
    const platform::ShortcutProperties properties {toUtf8(linkPath), toUtf8(target), toUtf8(folder), toUtf8(target),
                                                   "Tessara安装向导"};
    CHECK(platform::createShortcut(properties) == platform::ShortcutResult::Created);
    CHECK(platform::shortcutTarget(toUtf8(linkPath), toUtf8(target)) == platform::ShortcutTarget::Same);
    std::wstring upper = target;
    CharUpperW(upper.data());
    CHECK(platform::shortcutTarget(toUtf8(linkPath), toUtf8(upper)) == platform::ShortcutTarget::Same);
    CHECK(platform::shortcutTarget(toUtf8(linkPath), toUtf8(other)) == platform::ShortcutTarget::Other);

    const std::wstring notALink = folder + L"\\notes.lnk";
    std::ofstream(notALink.c_str(), std::ios::binary) << "not a shortcut";
    CHECK(platform::shortcutTarget(toUtf8(notALink), toUtf8(target)) == platform::ShortcutTarget::Unreadable);
    CHECK(platform::removeShortcut(toUtf8(linkPath)));
    CHECK(GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES);
}

void shortcutIntoAMissingFolderFailsToSave()
{
    const std::wstring linkPath = temporaryFolder() + L"\\no such folder\\Tessara安装向导.lnk";
    const platform::ShortcutProperties properties {toUtf8(linkPath), "C:\\windows\\notepad.exe", "C:\\windows",
                                                   "C:\\windows\\notepad.exe", "Tessara安装向导"};
    CHECK(platform::createShortcut(properties) == platform::ShortcutResult::SaveFailed);
    CHECK(GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES);
}

void driveScanListsFixedDrivesInLetterOrder()
{
    const std::vector<platform::Volume> volumes = platform::fixedVolumes();
    bool sawSystemDrive = false;
    char previous = 0;
    for (const platform::Volume &volume : volumes) {
        CHECK(volume.folder.size() == 3 && volume.folder[1] == ':' && volume.folder[2] == '\\');
        CHECK(volume.folder[0] > previous);
        previous = volume.folder[0];
        const std::wstring root(volume.folder.begin(), volume.folder.end());
        CHECK(GetDriveTypeW(root.c_str()) == DRIVE_FIXED);
        if (volume.folder == "C:\\")
            sawSystemDrive = volume.freeBytes > 0;
    }
    CHECK(sawSystemDrive);
    const platform::Volume *best = platform::volumeWithMostFreeSpace(volumes);
    CHECK(best != nullptr);
    for (const platform::Volume &volume : volumes)
        CHECK(!best || volume.freeBytes <= best->freeBytes);
}

void explorerGetsTheFileAsOneSelectArgument()
{
    const std::vector<std::pair<std::string, std::wstring>> rows = {
        {"C:\\Tessara_Setup\\Tessara2022.zip", L"/select,C:\\Tessara_Setup\\Tessara2022.zip"},
        {"D:/My Files/安装包 (1).exe", L"/select,D:\\My Files\\安装包 (1).exe"},
        {"C:\\a\\odd\"name\\", L"/select,C:\\a\\odd\"name\\"},
    };
    for (const auto &[path, expected] : rows) {
        const std::wstring commandLine = platform::explorerSelectCommandLine(path);
        int count = 0;
        LPWSTR *arguments = CommandLineToArgvW(commandLine.c_str(), &count);
        CHECK(arguments != nullptr && count == 2);
        if (arguments && count == 2) {
            CHECK(std::wstring(arguments[0]) == L"explorer.exe");
            CHECK(std::wstring(arguments[1]) == expected);
        }
        LocalFree(arguments);
    }
}

// The shell starts nothing for a folder that is not there, and says so.
void missingFolderIsNotOpened()
{
    wchar_t temporary[MAX_PATH] = {};
    CHECK(GetTempPathW(MAX_PATH, temporary) > 0);
    const std::string missing = toUtf8(std::wstring(temporary) + L"tessara_missing_" + uniqueSuffix() + L"/安装包_解压");
    CHECK(!platform::openFolder(missing));
    CHECK(!platform::openFolder(""));
}

// An extraction folder past MAX_PATH exists, but Explorer cannot show it: not opened, in either
// separator form, so the window shows the path instead.
void folderTooLongForExplorerIsNotOpened()
{
    wchar_t temporary[MAX_PATH] = {};
    CHECK(GetTempPathW(MAX_PATH, temporary) > 0);
    std::wstring folder = std::wstring(temporary) + L"tessara_long_" + uniqueSuffix();
    CHECK(CreateDirectoryW(folder.c_str(), nullptr));
    std::vector<std::wstring> made {folder};
    while (folder.size() < MAX_PATH + 20) {
        folder += L"\\" + std::wstring(40, L'长');
        CHECK(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
        made.push_back(folder);
    }
    CHECK(GetFileAttributesW((L"\\\\?\\" + folder).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    std::string forward = toUtf8(folder);
    for (char &c : forward) {
        if (c == '\\')
            c = '/';
    }
    CHECK(!platform::openFolder(toUtf8(folder)));
    CHECK(!platform::openFolder(forward));
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
}


// A plain file is appended to and emptied; a folder is not a file; a missing one is told apart.
void secureOpenAppendsAndRefusesFolders()
{
    wchar_t temporary[MAX_PATH] = {};
    CHECK(GetTempPathW(MAX_PATH, temporary) > 0);
    const std::wstring folder = std::wstring(temporary) + L"tessara_secure_" + uniqueSuffix();
    CHECK(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring part = folder + L"\\安装包.zip.part";
    for (const char *piece : {"first ", "second"}) {
        const platform::SecureOpenResult opened =
            platform::openWithoutFollowing(toUtf8(part), platform::SecureOpenMode::Append);
        CHECK(opened.status == platform::SecureOpenStatus::Opened);
        if (opened.descriptor >= 0) {
            CHECK(_write(opened.descriptor, piece, static_cast<unsigned>(std::strlen(piece))) == int(std::strlen(piece)));
            _close(opened.descriptor);
        }
    }
    CHECK(readFile(part) == "first second");
    // Written at an offset of its own, the rest stays: several connections fill one file so.
    {
        const platform::SecureOpenResult positioned =
            platform::openWithoutFollowing(toUtf8(part), platform::SecureOpenMode::Write);
        CHECK(positioned.status == platform::SecureOpenStatus::Opened);
        if (positioned.descriptor >= 0) {
            CHECK(_lseek(positioned.descriptor, 6, SEEK_SET) == 6);
            CHECK(_write(positioned.descriptor, "SEC", 3) == 3);
            _close(positioned.descriptor);
        }
        CHECK(readFile(part) == "first SECond");
    }
    // Opened for appending, the file can still be emptied, as a download that starts over does.
    {
        const platform::SecureOpenResult again =
            platform::openWithoutFollowing(toUtf8(part), platform::SecureOpenMode::Append);
        CHECK(again.status == platform::SecureOpenStatus::Opened);
        if (again.descriptor >= 0) {
            CHECK(_chsize_s(again.descriptor, 0) == 0);
            CHECK(_write(again.descriptor, "third", 5) == 5);
            _close(again.descriptor);
        }
        CHECK(readFile(part) == "third");
    }
    const platform::SecureOpenResult read = platform::openWithoutFollowing(toUtf8(part), platform::SecureOpenMode::Read);
    CHECK(read.status == platform::SecureOpenStatus::Opened);
    if (read.descriptor >= 0)
        _close(read.descriptor);
    const platform::SecureOpenResult emptied =
        platform::openWithoutFollowing(toUtf8(part), platform::SecureOpenMode::CreateOrTruncate);
    CHECK(emptied.status == platform::SecureOpenStatus::Opened);
    if (emptied.descriptor >= 0)
        _close(emptied.descriptor);
    CHECK(readFile(part).empty());
    CHECK(platform::openWithoutFollowing(toUtf8(folder), platform::SecureOpenMode::Read).status
          != platform::SecureOpenStatus::Opened);
    CHECK(platform::openWithoutFollowing(toUtf8(folder + L"\\missing"), platform::SecureOpenMode::Read).status
          == platform::SecureOpenStatus::Missing);
    CHECK(!platform::isLink(toUtf8(part)));

    // The rename that puts a sidecar in place replaces the older one.
    const std::wstring fresh = folder + L"\\meta.new";
    const std::wstring meta = folder + L"\\meta";
    std::ofstream(fresh.c_str(), std::ios::binary) << "new";
    std::ofstream(meta.c_str(), std::ios::binary) << "old";
    CHECK(platform::replaceFile(toUtf8(fresh), toUtf8(meta)));
    CHECK(readFile(meta) == "new");

    // A link, where the system lets this user make one and shows it as a reparse point (wine makes a
    // link of its host's that it does not show so), is never opened through.
    const std::wstring link = folder + L"\\link";
    const bool made = CreateSymbolicLinkW(link.c_str(), meta.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = made ? GetFileAttributesW(link.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (made && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        std::printf("    SKIP links: this system does not show them as reparse points\n");
    if (made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CHECK(platform::isLink(toUtf8(link)));
        const platform::SecureOpenResult linked =
            platform::openWithoutFollowing(toUtf8(link), platform::SecureOpenMode::Append);
        CHECK(linked.status == platform::SecureOpenStatus::Link);
        CHECK(readFile(meta) == "new");
    }
    if (made)
        DeleteFileW(link.c_str());
    DeleteFileW(part.c_str());
    DeleteFileW(meta.c_str());
    RemoveDirectoryW(folder.c_str());
}

// A file written through a held folder, under its final name; what it holds when read back.
std::string commitFile(const std::shared_ptr<const platform::SecureDir> &folder, const std::string &name,
                       const std::string &content, platform::DirFailure *failure)
{
    *failure = platform::DirFailure::InUse;
    if (!folder)
        return std::string();
    const std::unique_ptr<platform::SecureFile> file = folder->createTemporary(failure);
    if (!file)
        return std::string();
    *failure = file->write(content.data(), content.size());
    if (*failure == platform::DirFailure::None)
        *failure = file->commit(name);
    return content;
}

// Folders below a held root are made one by one, also past MAX_PATH; a file under its name replaces
// the older one, and nothing else is left in the folder.
void sleepBlockIsHeldAndReleasedAgain()
{
    const std::unique_ptr<platform::SleepBlocker> blocker = platform::systemSleepBlocker();
    CHECK(blocker->hold("正在下载"));
    CHECK(blocker->hold("正在下载"));
    blocker->release();
    CHECK(blocker->hold("正在解压"));
    blocker->release();
}

void secureDirCreatesAndReplaces()
{
    wchar_t temporary[MAX_PATH] = {};
    CHECK(GetTempPathW(MAX_PATH, temporary) > 0);
    const std::wstring base = std::wstring(temporary) + L"tessara_dir_" + uniqueSuffix();
    platform::DirFailure failure = platform::DirFailure::InUse;
    const auto root = platform::SecureDir::openRoot(toUtf8(base + L"\\目标\\dest"), &failure);
    CHECK(root && failure == platform::DirFailure::None);
    if (!root)
        return;
    const std::string deep(200, 'n');
    const std::vector<std::string> names{"安装包", deep, deep, deep, deep, deep};
    const auto folder = root->openPath(names, &failure);
    CHECK(folder && failure == platform::DirFailure::None);
    commitFile(folder, "setup.exe", "old", &failure);
    CHECK(failure == platform::DirFailure::None);
    commitFile(folder, "setup.exe", "new", &failure);
    CHECK(failure == platform::DirFailure::None);
    std::wstring path = L"\\\\?\\" + base + L"\\目标\\dest\\安装包";
    for (int i = 0; i < 5; ++i)
        path += L"\\" + std::wstring(200, L'n');
    CHECK(path.size() > MAX_PATH);
    CHECK(readFile(path + L"\\setup.exe") == "new");
    // The folder is the one opened before: it is handed out again, not opened anew.
    CHECK(root->openPath(names, &failure) == folder);
    WIN32_FIND_DATAW found {};
    int entries = 0;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    CHECK(search != INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
                ++entries;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    CHECK(entries == 1);
}

// A file where a folder goes, a folder where a file goes, and a name that reaches a folder under
// another name (its short 8.3 name) are all refused as in use; nothing is written through them.
void secureDirRefusesWhatIsInTheWay()
{
    wchar_t temporary[MAX_PATH] = {};
    CHECK(GetTempPathW(MAX_PATH, temporary) > 0);
    const std::wstring base = std::wstring(temporary) + L"tessara_way_" + uniqueSuffix();
    platform::DirFailure failure = platform::DirFailure::None;
    const auto root = platform::SecureDir::openRoot(toUtf8(base), &failure);
    CHECK(root && failure == platform::DirFailure::None);
    if (!root)
        return;
    std::ofstream((base + L"\\setup").c_str(), std::ios::binary) << "a file";
    CHECK(!root->openChild("setup", &failure));
    CHECK(failure == platform::DirFailure::InUse);
    CHECK(readFile(base + L"\\setup") == "a file");

    CHECK(CreateDirectoryW((base + L"\\a.exe").c_str(), nullptr));
    commitFile(root, "a.exe", "data", &failure);
    CHECK(failure == platform::DirFailure::InUse);
    CHECK(GetFileAttributesW((base + L"\\a.exe").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    const std::wstring longName = base + L"\\a folder with a long name";
    CHECK(CreateDirectoryW(longName.c_str(), nullptr));
    std::wstring shortPath(MAX_PATH, L'\0');
    shortPath.resize(GetShortPathNameW(longName.c_str(), shortPath.data(), MAX_PATH));
    const std::wstring shortName = shortPath.substr(shortPath.find_last_of(L'\\') + 1);
    if (shortPath.empty() || shortName == L"a folder with a long name") {
        std::printf("    SKIP short names: this volume keeps none\n");
    } else {
        CHECK(!root->openChild(toUtf8(shortName), &failure));
        CHECK(failure == platform::DirFailure::InUse);
    }
    const auto same = root->openChild("a folder with a long name", &failure);
    CHECK(same && failure == platform::DirFailure::None);
}

// A whole folder, past MAX_PATH, takes a free name in one move and refuses a taken one; removing a
// tree takes read-only files with it, and a missing tree counts as removed.
void folderTreeMovesWithoutReplacingAndIsRemovedWhole()
{
    wchar_t temporary[MAX_PATH] = {};
    CHECK(GetTempPathW(MAX_PATH, temporary) > 0);
    const std::wstring base = std::wstring(temporary) + L"tessara_tree_" + uniqueSuffix();
    platform::DirFailure failure = platform::DirFailure::InUse;
    const std::string staging = toUtf8(base + L"\\解压.partial-abc123");
    const std::string dest = toUtf8(base + L"\\解压");
    const std::string other = toUtf8(base + L"\\other");
    const std::string deep(200, 'n');
    {
        const auto root = platform::SecureDir::openRoot(staging, &failure);
        CHECK(root && failure == platform::DirFailure::None);
        if (!root)
            return;
        commitFile(root->openPath({"安装包", deep, deep}, &failure), "setup.exe", "data", &failure);
        CHECK(failure == platform::DirFailure::None);
        commitFile(root, "readme.txt", "read me", &failure);
        CHECK(failure == platform::DirFailure::None);
    }
    SetFileAttributesW((L"\\\\?\\" + base + L"\\解压.partial-abc123\\readme.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    CHECK(CreateDirectoryW((base + L"\\other").c_str(), nullptr));

    CHECK(platform::renameWithoutReplacing(staging, dest));
    CHECK(GetFileAttributesW((base + L"\\解压.partial-abc123").c_str()) == INVALID_FILE_ATTRIBUTES);
    const std::wstring deepFile = L"\\\\?\\" + base + L"\\解压\\安装包\\" + std::wstring(200, L'n') + L"\\"
                                  + std::wstring(200, L'n') + L"\\setup.exe";
    CHECK(deepFile.size() > MAX_PATH);
    CHECK(readFile(deepFile) == "data");
    CHECK(!platform::renameWithoutReplacing(other, dest));
    CHECK(GetFileAttributesW((base + L"\\other").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    CHECK(readFile(deepFile) == "data");

    CHECK(platform::removeTree(dest));
    CHECK(GetFileAttributesW((base + L"\\解压").c_str()) == INVALID_FILE_ATTRIBUTES);
    CHECK(platform::removeTree(dest));
    CHECK(platform::removeTree(other));
    CHECK(RemoveDirectoryW(base.c_str()));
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
    if (args.size() >= 2 && args[1] == L"composition")
        return childComposition();

    // A crash goes on to the system's debugger, which under wine would wait on a dialog: the prefix
    // is this build's own, so its crash dialog is turned off for good.
    HKEY debuggerKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &debuggerKey, nullptr) == ERROR_SUCCESS) {
        const DWORD off = 0;
        RegSetValueExW(debuggerKey, L"ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&off), sizeof off);
        RegCloseKey(debuggerKey);
    }

    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"secondClaimOfTheSameNameIsRefused", secondClaimOfTheSameNameIsRefused},
        {"claimEndsWithTheProcess", claimEndsWithTheProcess},
        {"activationRestoresTheMinimisedWindow", activationRestoresTheMinimisedWindow},
        {"activationWithoutAWindowFindsNothing", activationWithoutAWindowFindsNothing},
        {"crashFilterRecordsAccessViolation", crashFilterRecordsAccessViolation},
        {"crashFilterKeepsLeadingZeros", crashFilterKeepsLeadingZeros},
        {"crashFilterAppendsToAnExistingLog", crashFilterAppendsToAnExistingLog},
        {"crashDumpFallsBackToTheProgramFolder", crashDumpFallsBackToTheProgramFolder},
        {"crashEntryFallsBackToTheUserFolder", crashEntryFallsBackToTheUserFolder},
        {"entryTextHasEightLowerCaseDigits", entryTextHasEightLowerCaseDigits},
        {"memoryIsTheSystemsTotal", memoryIsTheSystemsTotal},
        {"sixtyFourBitBuildAnswersByItself", sixtyFourBitBuildAnswersByItself},
        {"buildNumberIsReadFromTheRegistry", buildNumberIsReadFromTheRegistry},
        {"screenDeviceContextGivesDepthAndDpi", screenDeviceContextGivesDepthAndDpi},
        {"compositionIsOffWithoutDwmapi", compositionIsOffWithoutDwmapi},
        {"shortcutIsWrittenAndReadsBack", shortcutIsWrittenAndReadsBack},
        {"shortcutTargetIsComparedByItsWidePath", shortcutTargetIsComparedByItsWidePath},
        {"shortcutIntoAMissingFolderFailsToSave", shortcutIntoAMissingFolderFailsToSave},
        {"driveScanListsFixedDrivesInLetterOrder", driveScanListsFixedDrivesInLetterOrder},
        {"explorerGetsTheFileAsOneSelectArgument", explorerGetsTheFileAsOneSelectArgument},
        {"missingFolderIsNotOpened", missingFolderIsNotOpened},
        {"folderTooLongForExplorerIsNotOpened", folderTooLongForExplorerIsNotOpened},
        {"secureOpenAppendsAndRefusesFolders", secureOpenAppendsAndRefusesFolders},
        {"secureDirCreatesAndReplaces", secureDirCreatesAndReplaces},
        {"sleepBlockIsHeldAndReleasedAgain", sleepBlockIsHeldAndReleasedAgain},
        {"secureDirRefusesWhatIsInTheWay", secureDirRefusesWhatIsInTheWay},
        {"folderTreeMovesWithoutReplacingAndIsRemovedWhole", folderTreeMovesWithoutReplacingAndIsRemovedWhole},
    };
    for (const auto &[name, run] : cases) {
        const int before = g_failures;
        run();
        std::printf("%s %s\n", g_failures == before ? "PASS" : "FAIL", name);
    }
    std::printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
