#include "channeltag.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// What Windows and browsers add to a file name they copy or download again, at the end of its base
// name: " (2)" and "(2)" (Chrome, Edge, Firefox, Explorer), "[2]" (browsers that keep a cache copy),
// " - 副本" and " - Copy" (Explorer's copy, on a Chinese or an English system) and a second ".exe".
// None of them can end a name the vendor makes: channels are letters and digits only.
QString withoutCopyMarks(QString baseName)
{
    static const QRegularExpression marks(
        QStringLiteral("(\\s*\\(\\d+\\)|\\s*\\[\\d+\\]|\\s+-\\s+(副本|copy)|\\.exe)$"),
        QRegularExpression::CaseInsensitiveOption);
    for (;;) {
        const QString trimmed = baseName.trimmed();
        const QRegularExpressionMatch mark = marks.match(trimmed);
        if (!mark.hasMatch())
            return trimmed;
        baseName = trimmed.left(mark.capturedStart());
    }
}

} // namespace

QString channelTagForFileName(const QString &fileName)
{
    const QString baseName = withoutCopyMarks(QFileInfo(fileName).completeBaseName());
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
