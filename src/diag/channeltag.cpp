#include "channeltag.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

QString channelTagForBaseName(const QString &completeBaseName)
{
    const int hyphen = completeBaseName.lastIndexOf(QLatin1Char('-'));
    if (hyphen >= 0) {
        const QString suffix = completeBaseName.mid(hyphen + 1).trimmed();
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
    if (tag.isEmpty())
        tag = channelTagForBaseName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    return tag;
}
