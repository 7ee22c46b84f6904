#pragma once

#include <QString>

// The distribution channel of this copy: "id" followed by what comes after the last "-" of the
// executable's base name (Tessara-setup-1024.exe gives "id1024"), or "id" alone. Computed once per
// process, safe from any thread.
QString channelTag();

// The rule itself, for an executable's file name (with or without folder).
QString channelTagForFileName(const QString &fileName);
