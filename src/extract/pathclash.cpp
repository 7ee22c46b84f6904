#include "extract/pathclash.h"

#include <QDir>

bool PathClash::add(const QString &relativePath, bool isDirectory)
{
    const QString path = QDir::cleanPath(relativePath).toCaseFolded();
    if (path.isEmpty() || path == QLatin1String("."))
        return true;
    // The folders above, deepest first: once one is known, so are those above it.
    for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = path.left(slash);
        if (files.contains(folder))
            return false;
        if (folders.contains(folder))
            break;
        folders.insert(folder);
    }
    if (isDirectory) {
        if (files.contains(path))
            return false;
        folders.insert(path);
        return true;
    }
    if (folders.contains(path))
        return false;
    files.insert(path);
    return true;
}
