#pragma once

#include <QSet>
#include <QString>

// Tells, entry by entry in archive order, when a path would be a file and a folder at once: a
// file entry "x" and any entry below "x/". Paths are compared as the file system names them, case
// folded as on Windows, and a link entry counts as the file it is written as.
class PathClash
{
public:
    // False when this entry's path, or one of the folders above it, is already the other kind.
    bool add(const QString &relativePath, bool isDirectory);

private:
    QSet<QString> files;
    QSet<QString> folders;
};
