#include "environment.h"

#include "compat/systemprobe.h"
#include "diag/channeltag.h"
#include "diag/logging.h"
#include "platform/systeminfo.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

QString screenReportLine(int width, int height, double logicalDpi, double physicalDpi, double pixelRatio)
{
    return QStringLiteral("屏幕: %1x%2 逻辑DPI=%3 物理DPI=%4 Qt缩放=%5")
        .arg(width)
        .arg(height)
        .arg(logicalDpi)
        .arg(physicalDpi)
        .arg(pixelRatio);
}

void logEnvironment()
{
    QString displayName = QSysInfo::prettyProductName();
    if (displayName.isEmpty())
        displayName = QStringLiteral("Windows");
    const int build = currentBuildNumber();
    const QScreen *primary = QGuiApplication::primaryScreen();
    // Where the system has no screen device context of its own, the primary screen answers.
    const int systemDpi =
        platform::screenLogicalDpiX().value_or(primary ? qRound(primary->logicalDotsPerInchX()) : 0);

    // One multi-argument call: a name with "%2" in it must not take the later values.
    appendStartupLog(QStringLiteral("OS: %1 (build %2) 64位OS: %3")
                         .arg(displayName, QString::number(build),
                              is64BitSystem() ? QStringLiteral("是") : QStringLiteral("否")));
    appendStartupLog(QStringLiteral("Qt: %1 平台插件: %2 渲染引擎: raster (Qt Widgets)")
                         .arg(QString::fromLatin1(qVersion()), QGuiApplication::platformName()));

    const int depth = platform::screenBitsPerPixel().value_or(primary ? primary->depth() : 0);
    const QString composition = platform::desktopCompositionEnabled() ? QStringLiteral("开") : QStringLiteral("关");
    const QString primaryGeometry = primary ? QStringLiteral("%1x%2")
                                                  .arg(primary->geometry().width())
                                                  .arg(primary->geometry().height())
                                            : QStringLiteral("unknown");
    appendStartupLog(QStringLiteral("色深: %1 位 DWM合成: %2 主屏: %3").arg(depth).arg(composition, primaryGeometry));
    appendStartupLog(QStringLiteral("系统DPI: %1").arg(systemDpi));

    for (const QScreen *screen : QGuiApplication::screens()) {
        appendStartupLog(screenReportLine(screen->geometry().width(), screen->geometry().height(),
                                          screen->logicalDotsPerInch(), screen->physicalDotsPerInch(),
                                          screen->devicePixelRatio()));
    }
    appendStartupLog(QStringLiteral("渠道标识：%1").arg(channelTag()));
}
