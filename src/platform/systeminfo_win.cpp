#include "systeminfo.h"

#include <windows.h>

namespace platform {

namespace {

int screenDeviceCaps(int index)
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return 0;
    const int value = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return value;
}

std::string toUtf8(const wchar_t *wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string utf8(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

} // namespace

std::string windowsCurrentBuildText()
{
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                        L"CurrentBuild", RRF_RT_REG_SZ, nullptr, text, &size);
    return status == ERROR_SUCCESS ? toUtf8(text) : std::string();
}

std::uint64_t totalPhysicalMemoryBytes()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalPhys;
}

bool runsUnderWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool is64BitOperatingSystem()
{
#ifdef _WIN64
    return true; // a native 64-bit process is never under WOW64
#else
    return runsUnderWow64();
#endif
}

std::optional<int> screenBitsPerPixel()
{
    return screenDeviceCaps(BITSPIXEL);
}

std::optional<int> screenLogicalDpiX()
{
    return screenDeviceCaps(LOGPIXELSX);
}

bool desktopCompositionEnabled()
{
    // Loaded at run time: the library is missing on some systems.
    HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    if (!dwmapi)
        return false;
    using IsCompositionEnabled = HRESULT(WINAPI *)(BOOL *);
    const auto isEnabled = reinterpret_cast<IsCompositionEnabled>(
        reinterpret_cast<void (*)()>(GetProcAddress(dwmapi, "DwmIsCompositionEnabled")));
    BOOL flag = 0;
    if (isEnabled)
        isEnabled(&flag);
    FreeLibrary(dwmapi);
    return flag == 1;
}

} // namespace platform
