#include "download/savelocation.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryFile>

namespace savelocation {

std::string platformPath(const QString &path)
{
    return QDir::toNativeSeparators(path).toUtf8().toStdString();
}

bool canCreateFilesIn(const QString &folder)
{
    // Trying is the only answer that holds for every kind of permission and medium.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tessara-probe-XXXXXX")));
    return probe.open();
}

qint64 freeBytes(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

} // namespace savelocation
