#pragma once

#include <QString>

// The distribution channel of this copy: "id" followed by what comes after the last "-" of the
// executable's base name (Tessara-setup-1024.exe gives "id1024"), or "id" alone. Computed once.
QString channelTag();

// The rule itself, for a complete base name.
QString channelTagForBaseName(const QString &completeBaseName);
