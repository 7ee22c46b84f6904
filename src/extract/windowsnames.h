#pragma once

#include <QString>

// The archives are made for Windows, so every system holds their paths to what Windows can hold:
// names that Windows forbids, or reads as a device or as another name, are refused before
// anything is written, rather than written through "\\?\" paths where no other program reaches
// them, or failing halfway.

// One component of a path: not a device name (with or without an extension, in any case), not
// ending in a dot or a space, no control character and none of < > : " | ? *, at most 255 UTF-16
// units.
bool isWindowsSafeName(const QString &name);

// Every component of a sanitized relative path ("/" between them; empty ones are skipped), each
// also within this system's own limit on a name's length (255 bytes on Linux).
bool isWindowsSafePath(const QString &relativePath);

// UTF-16 units left for a relative path below `absoluteFolder` on Windows, whose paths in the
// "\\?\" form hold 32,767 units with their terminating zero. A folder given with "/" counts as it
// would be written there, "//server/share" as "\\?\UNC\server\share".
int windowsPathRoom(const QString &absoluteFolder);

// The units `relativePath` takes below a folder: its components with one separator before each.
int windowsPathUnits(const QString &relativePath);
