#include "logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Opens, writes and closes for every line, so the log is complete up to a crash.
bool appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    file.write(bytes);
    return true;
}

} // namespace

QString applicationDirectory()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
}

void appendStartupLog(const QString &message)
{
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1String("  ") + message
         + QLatin1Char('\n'))
            .toUtf8();
    if (appendTo(applicationDirectory() + QLatin1String("/startup_log.txt"), line))
        return;
    appendTo(QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                 + QLatin1String("/Tessara_startup_log.txt"),
             line);
}

void appendErrorLog(const QString &text)
{
    const QByteArray entry = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                              + QLatin1String("  ") + text + QLatin1String("\n----\n"))
                                 .toUtf8();
    appendTo(applicationDirectory() + QLatin1String("/error_log.txt"), entry);
}

void reportFatal(const QString &tag, const QString &message)
{
    appendErrorLog(tag + QLatin1String(": ") + message);
}
