#pragma once

#include <QString>

// A value from a request as it may stand in a log line: every control and format character (Cc, Cf, the
// line and paragraph separators, the bidirectional overrides and isolates among them) and the backslash
// written as \uXXXX, so that no value can break a line, hide text or turn it around in a viewer.
QString logField(const QString &value);
