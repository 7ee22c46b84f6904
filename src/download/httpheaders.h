#pragma once

#include <QByteArray>

// Readers of the download's answer headers, shared by every connection.
namespace httpheaders {

// First byte position of a "Content-Range: bytes N-M/T" header; -1 when it has none.
qint64 rangeStart(const QByteArray &contentRange);
// Whole-file size from "Content-Range: bytes N-M/T"; 0 when it names none.
qint64 rangeTotal(const QByteArray &contentRange);
// "Retry-After" in milliseconds, as seconds or as a date, at most a minute; -1 when absent or unreadable.
qint64 retryAfterMs(const QByteArray &header);

} // namespace httpheaders
