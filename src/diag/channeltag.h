#pragma once

#include <QString>

// The distribution channel of this copy: "id" followed by what comes after the last "-" of the
// executable's base name (Tessara-setup-1024.exe gives "id1024"), or "id" alone. What a browser or
// Explorer adds to the name of a copy (" (1)", "[1]", " - 副本", a second ".exe") is taken off first.
// Computed once per process, safe from any thread.
QString channelTag();

// The rule itself, for an executable's file name (with or without folder).
QString channelTagForFileName(const QString &fileName);
