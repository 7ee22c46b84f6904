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

ShortcutTarget shortcutTarget(const std::string &linkPath, const std::string &targetPath)
{
    const HRESULT initialised = CoInitialize(nullptr);
    ShortcutTarget result = ShortcutTarget::Unreadable;
    IShellLinkW *link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))
        && link) {
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file))) && file) {
            // The item list holds the target's own name; the stored path may be the ANSI one, in
            // which what the code page lacks reads back as "?" (wine keeps only that one).
            wchar_t stored[32768] = {};
            LPITEMIDLIST list = nullptr;
            if (SUCCEEDED(file->Load(toWide(linkPath).c_str(), STGM_READ))
                && ((SUCCEEDED(link->GetIDList(&list)) && list && SHGetPathFromIDListEx(list, stored, 32768, GPFIDL_DEFAULT))
                    || link->GetPath(stored, 32768, nullptr, SLGP_RAWPATH) == S_OK)) {
                const std::wstring target = toWide(targetPath);
                result = CompareStringOrdinal(stored, -1, target.c_str(), -1, TRUE) == CSTR_EQUAL
                             ? ShortcutTarget::Same
                             : ShortcutTarget::Other;
            }
            CoTaskMemFree(list);
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(initialised))
        CoUninitialize();
    return result;
}

bool removeShortcut(const std::string &linkPath)
{
    return DeleteFileW(toWide(linkPath).c_str()) != 0;
}

} // namespace platform
