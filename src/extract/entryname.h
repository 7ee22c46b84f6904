#pragma once

#include <QByteArray>
#include <QString>

// Zip general-purpose flag bit 11: the entry name is UTF-8.
constexpr unsigned long EntryNameUtf8Flag = 0x800;

// The entry's name as text: UTF-8 when flagged, else GBK when that decodes cleanly, else UTF-8.
// Only the bytes before the first zero byte count.
QString decodeEntryName(const QByteArray &rawName, unsigned long flags);

// The entry's path relative to the destination folder, or an empty text when it is illegal.
// A legal result never contains "..", nor "." before its last component, and is never rooted or
// drive-qualified.
QString sanitizeEntryPath(const QString &name);
