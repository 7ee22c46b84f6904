#include "selectionhelpers.h"

#include "diag/logging.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {
QString phoneFilePath()
{
    return applicationDirectory() + QStringLiteral("/phone.txt");
}

QSettings rememberedSettings()
{
    return QSettings(applicationDirectory() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
}

const char *const kSaveFolderKey = "saveFolder";

QString userFolderPath(platform::UserFolder folder)
{
    switch (folder) {
    case platform::UserFolder::Desktop:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case platform::UserFolder::Downloads:
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    case platform::UserFolder::Home:
        break;
    }
    return QDir::homePath();
}
} // namespace

QString defaultSavePath()
{
    QStringList fallbacks;
    for (const platform::UserFolder folder : platform::saveFolderFallbacks())
        fallbacks << userFolderPath(folder);
    return defaultSavePathFor(platform::fixedVolumes(), fallbacks);
}

QString defaultSavePathFor(const std::vector<platform::Volume> &volumes, const QStringList &fallbackFolders)
{
    if (const platform::Volume *best = platform::volumeWithMostFreeSpace(volumes))
        return QString::fromStdString(best->folder) + QStringLiteral("Tessara_Setup");
    QString parent = fallbackFolders.value(fallbackFolders.size() - 1);
    for (const QString &folder : fallbackFolders) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            parent = folder;
            break;
        }
    }
    if (parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return parent + QStringLiteral("/Tessara_Setup");
}

QString loadRememberedPhone()
{
    QFile file(phoneFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return QString::fromUtf8(data).trimmed();
}

void saveRememberedPhone(const QString &phone)
{
    QFile file(phoneFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        appendStartupLog(QStringLiteral("保存手机号记忆失败"));
        return;
    }
    file.write(phone.toUtf8());
}

QString loadRememberedSaveFolder()
{
    return rememberedSettings().value(QLatin1String(kSaveFolderKey)).toString().trimmed();
}

void saveRememberedSaveFolder(const QString &folder)
{
    QSettings settings = rememberedSettings();
    settings.setValue(QLatin1String(kSaveFolderKey), folder);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        appendStartupLog(QStringLiteral("保存下载位置记忆失败"));
}
