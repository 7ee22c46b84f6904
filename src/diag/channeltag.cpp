#include "channeltag.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

QString channelTagForFileName(const QString &fileName)
{
    const QString baseName = QFileInfo(fileName).completeBaseName();
    const int hyphen = baseName.lastIndexOf(QLatin1Char('-'));
    if (hyphen >= 0) {
        const QString suffix = baseName.mid(hyphen + 1).trimmed();
        if (!suffix.isEmpty())
            return QLatin1String("id") + suffix;
    }
    return QStringLiteral("id");
}

QString channelTag()
{
    static QMutex mutex;
    static QString tag;
    const QMutexLocker locker(&mutex);
    // Never empty once computed: every rule yields at least "id".
    if (tag.isEmpty())
        tag = channelTagForFileName(QCoreApplication::applicationFilePath());
    return tag;
}
