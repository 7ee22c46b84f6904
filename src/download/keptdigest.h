#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// The SHA-256 the server announced for a finished file, kept beside it as "<name>.sha256" in the
// usual "<hex>  <name>" form, so that a later run can tell whether the bytes on disk are still the
// ones downloaded. Written only once the file has its final name, removed with the file.
namespace KeptDigest {

QString pathFor(const QString &filePath);
// The 32 raw bytes kept for filePath; empty when none is kept, the record is not one, or a link
// stands under its name.
QByteArray load(const QString &filePath);
// Written whole under its name or not at all; a link under the name is replaced, never written
// through.
bool save(const QString &filePath, const QByteArray &sha256);
void remove(const QString &filePath);

enum class Check { Matches, Mismatch, Unreadable, Cancelled };
// Hashes the file on the calling thread, stopping early once cancel is set.
Check verify(const QString &filePath, const QByteArray &sha256, const std::atomic<bool> &cancel);

} // namespace KeptDigest
