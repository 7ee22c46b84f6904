#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// What the download asks of the folder it saves into, apart from the transfer itself.
namespace savelocation {

// The path as the platform layer takes it: native separators, UTF-8.
std::string platformPath(const QString &path);

// Whether a new file can be created in the folder: a read-only folder or medium cannot take one,
// while a file that another program holds open leaves the folder writable.
bool canCreateFilesIn(const QString &folder);

// Bytes the folder's volume still has for this user; -1 when unknown.
qint64 freeBytes(const QString &folder);

enum class WriteOutcome { Written, Link, Failed };
// Writes a small file whole under its name or not at all: prepared under "<path>.new", then put in
// place by a rename, which replaces a link standing under the name instead of writing to where it
// points. Link when a link stands where the new file is prepared.
WriteOutcome replaceWhole(const QString &path, const QByteArray &bytes);

} // namespace savelocation
