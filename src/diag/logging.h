#pragma once

#include <QString>

// The folder that holds the running executable: absolute, forward slashes, no trailing slash.
QString applicationDirectory();

// Appends "HH:mm:ss.fff  message" to startup_log.txt beside the executable, or to the fallback
// file in the temporary folder when that cannot be opened. Never fails visibly.
void appendStartupLog(const QString &message);

// Appends "yyyy-MM-dd HH:mm:ss  text" and a "----" line to error_log.txt beside the executable.
void appendErrorLog(const QString &text);

// Appends an error-log entry "tag: message".
void reportFatal(const QString &tag, const QString &message);
