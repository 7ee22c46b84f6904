#pragma once

#include <QString>

// Puts a shortcut to this program on the user's desktop unless the file is already there, and
// logs what happened. Nothing reaches the user.
void ensureDesktopShortcut();

// Where the shortcut lives: the desktop folder and "Tessara安装向导" with the system's shortcut
// extension, in native separators; empty when there is no desktop folder.
QString desktopShortcutPath();
