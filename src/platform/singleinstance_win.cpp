#include "singleinstance.h"
#include "utf16_win.h"

#include <windows.h>

namespace platform {

InstanceClaim claimSingleInstance(const std::string &name)
{
    // The handle is deliberately never closed: the system releases the mutex when the process ends.
    const std::wstring mutexName = L"Local\\" + toWide(name);
    CreateMutexW(nullptr, TRUE, mutexName.c_str());
    // A creation that failed for any other reason also counts as the first instance.
    InstanceClaim claim;
    claim.first = GetLastError() != ERROR_ALREADY_EXISTS;
    return claim;
}

bool activateRunningInstance(const std::string &, const std::string &windowTitle)
{
    const std::wstring title = toWide(windowTitle);
    HWND window = FindWindowW(nullptr, title.c_str());
    if (!window)
        return false;
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
}

std::unique_ptr<ActivationServer> serveActivationRequests(const std::string &, std::function<void()>)
{
    return nullptr;
}

} // namespace platform
