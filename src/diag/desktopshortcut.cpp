#include "desktopshortcut.h"

#include "diag/logging.h"
#include "platform/shortcut.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString desktopShortcutPath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        return {};
    return QDir::toNativeSeparators(desktop + QStringLiteral("/Tessara安装向导")
                                    + QString::fromLatin1(platform::shortcutFileExtension()));
}

void ensureDesktopShortcut()
{
    const QString linkPath = desktopShortcutPath();
    // Without a desktop folder the path would fall back to the root of the drive.
    if (linkPath.isEmpty()) {
        appendStartupLog(QStringLiteral("桌面快捷方式保存失败"));
        return;
    }
    const std::string target = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
    // A shortcut to this program stays; one left by a copy that has moved is made again for this one.
    if (QFileInfo::exists(linkPath)
        && (platform::shortcutTarget(linkPath.toStdString(), target) != platform::ShortcutTarget::Other
            || !platform::removeShortcut(linkPath.toStdString()))) {
        appendStartupLog(QStringLiteral("桌面快捷方式已存在，跳过创建"));
        return;
    }
    const platform::ShortcutProperties properties {
        linkPath.toStdString(), target, QDir::toNativeSeparators(applicationDirectory()).toStdString(), target,
        QStringLiteral("Tessara安装向导").toStdString()};
    switch (platform::createShortcut(properties)) {
    case platform::ShortcutResult::Created:
        appendStartupLog(QStringLiteral("已创建桌面快捷方式：Tessara安装向导"));
        break;
    case platform::ShortcutResult::SaveFailed:
        appendStartupLog(QStringLiteral("桌面快捷方式保存失败"));
        break;
    case platform::ShortcutResult::ObjectUnavailable:
        appendStartupLog(QStringLiteral("创建桌面快捷方式失败（COM 初始化）"));
        break;
    case platform::ShortcutResult::NoFileInterface:
        break;
    }
}
