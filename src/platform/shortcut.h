#pragma once

#include <string>

namespace platform {

// A shortcut to a program; every path in native form, UTF-8.
struct ShortcutProperties
{
    std::string linkPath; // the shortcut file, ending in shortcutFileExtension()
    std::string targetPath;
    std::string workingDirectory;
    std::string iconPath; // icon index 0
    std::string description;
};

enum class ShortcutResult {
    Created,
    SaveFailed,
    ObjectUnavailable, // the system's shortcut object could not be created
    NoFileInterface,   // the shortcut object cannot be saved to a file; nothing was written
};

// ".lnk" on Windows, ".desktop" (a launcher) on Linux.
const char *shortcutFileExtension();

// Writes the shortcut file. Does not replace an existing file on Linux.
ShortcutResult createShortcut(const ShortcutProperties &properties);

enum class ShortcutTarget {
    Same,       // the shortcut starts targetPath
    Other,      // a shortcut that starts another program, such as a copy moved away since
    Unreadable, // not a shortcut this system can read: someone's own file, left alone
};

// What the existing shortcut file at linkPath starts, compared with targetPath as the system
// compares paths (on Windows: its wide-character path, whatever the ANSI code page, case-blind).
ShortcutTarget shortcutTarget(const std::string &linkPath, const std::string &targetPath);

// Removes a shortcut file that is to be made again.
bool removeShortcut(const std::string &linkPath);

} // namespace platform
