#include "shortcut.h"
#include "utf16_win.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace platform {

const char *shortcutFileExtension()
{
    return ".lnk";
}

ShortcutResult createShortcut(const ShortcutProperties &properties)
{
    const HRESULT initialised = CoInitialize(nullptr);
    ShortcutResult result = ShortcutResult::ObjectUnavailable;
    IShellLinkW *link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))
        && link) {
        link->SetPath(toWide(properties.targetPath).c_str());
        link->SetWorkingDirectory(toWide(properties.workingDirectory).c_str());
        link->SetIconLocation(toWide(properties.iconPath).c_str(), 0);
        link->SetDescription(toWide(properties.description).c_str());
        result = ShortcutResult::NoFileInterface;
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file))) && file) {
            const HRESULT saved = file->Save(toWide(properties.linkPath).c_str(), TRUE);
            result = SUCCEEDED(saved) ? ShortcutResult::Created : ShortcutResult::SaveFailed;
            file->Release();
        }
        link->Release();
    }
    // S_FALSE (already initialised on this thread) also needs its matching uninitialise.
    if (SUCCEEDED(initialised))
        CoUninitialize();
    return result;
}

} // namespace platform
