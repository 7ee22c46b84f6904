#include "download/savelocation.h"

#include "platform/securefile.h"

#include <QDir>
#include <QFile>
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

WriteOutcome replaceWhole(const QString &path, const QByteArray &bytes)
{
    const QString preparing = path + QStringLiteral(".new");
    const platform::SecureOpenResult opened =
        platform::openWithoutFollowing(platformPath(preparing), platform::SecureOpenMode::CreateOrTruncate);
    if (opened.status == platform::SecureOpenStatus::Link)
        return WriteOutcome::Link;
    if (opened.status != platform::SecureOpenStatus::Opened)
        return WriteOutcome::Failed;
    bool written = false;
    {
        QFile file;
        written = file.open(opened.descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
                  && file.write(bytes) == bytes.size() && file.flush();
    }
    if (!written || !platform::replaceFile(platformPath(preparing), platformPath(path))) {
        QFile::remove(preparing);
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

} // namespace savelocation
