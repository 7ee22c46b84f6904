#pragma once

#include <QString>

// Puts a shortcut to this program on the user's desktop unless one is already there, and logs what
// happened. A shortcut that starts another program (a copy moved away since) is made again for this
// one; a file that is not a shortcut is left alone. Nothing reaches the user.
void ensureDesktopShortcut();

// Where the shortcut lives: the desktop folder and "Tessara安装向导" with the system's shortcut
// extension, in native separators; empty when there is no desktop folder.
QString desktopShortcutPath();
