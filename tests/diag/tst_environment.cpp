// The machine report in the start-up log: every line, in order, and the channel tag of a copy of
// the program with a channel number in its name.

#include "diag/environment.h"
#include "compat/systemprobe.h"
#include "startuplog.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

class EnvironmentTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void reportLinesComeInOrder();
    void waylandSessionReportsComposition();
    void screenFiguresAreWrittenAsShortestDecimals_data();
    void screenFiguresAreWrittenAsShortestDecimals();
    void reportEndsWithTheChannelOfTheExecutable();
};

void EnvironmentTest::init()
{
    removeStartupLog();
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
}

void EnvironmentTest::reportLinesComeInOrder()
{
    logEnvironment();
    const QStringList lines = startupLogMessages();
    const QScreen *primary = QGuiApplication::primaryScreen();
    QVERIFY(primary);
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(lines.size(), 5 + screens.size());

    const QString name = QSysInfo::prettyProductName().isEmpty() ? QStringLiteral("Windows") : QSysInfo::prettyProductName();
    QCOMPARE(lines[0], QStringLiteral("OS: %1 (build 0) 64位OS: %2").arg(name, is64BitSystem() ? QStringLiteral("是") : QStringLiteral("否")));
    QCOMPARE(lines[1], QStringLiteral("Qt: %1 平台插件: offscreen 渲染引擎: raster (Qt Widgets)").arg(QString::fromLatin1(qVersion())));
    QCOMPARE(lines[2], QStringLiteral("色深: %1 位 DWM合成: 关 主屏: %2x%3")
                           .arg(primary->depth())
                           .arg(primary->geometry().width())
                           .arg(primary->geometry().height()));
    QCOMPARE(lines[3], QStringLiteral("系统DPI: %1").arg(qRound(primary->logicalDotsPerInchX())));
    const QRegularExpression screenLine(QStringLiteral("^屏幕: \\d+x\\d+ 逻辑DPI=[\\d.]+ 物理DPI=[\\d.]+ Qt缩放=[\\d.]+$"));
    for (int i = 0; i < screens.size(); ++i)
        QVERIFY2(screenLine.match(lines[4 + i]).hasMatch(), qPrintable(lines[4 + i]));
    QCOMPARE(lines.last(), QStringLiteral("渠道标识：id"));
}

void EnvironmentTest::waylandSessionReportsComposition()
{
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    logEnvironment();
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(startupLogMessages().value(2).contains(QStringLiteral(" DWM合成: 开 ")));
}

void EnvironmentTest::screenFiguresAreWrittenAsShortestDecimals_data()
{
    QTest::addColumn<double>("logical");
    QTest::addColumn<double>("physical");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("line");
    QTest::newRow("whole numbers") << 96.0 << 96.0 << 1.0 << QStringLiteral("屏幕: 1920x1080 逻辑DPI=96 物理DPI=96 Qt缩放=1");
    QTest::newRow("fractions") << 120.0 << 141.95123 << 1.25 << QStringLiteral("屏幕: 1920x1080 逻辑DPI=120 物理DPI=141.951 Qt缩放=1.25");
    QTest::newRow("six digits") << 144.0 << 96.0338 << 1.041927 << QStringLiteral("屏幕: 1920x1080 逻辑DPI=144 物理DPI=96.0338 Qt缩放=1.04193");
}

void EnvironmentTest::screenFiguresAreWrittenAsShortestDecimals()
{
    QFETCH(double, logical);
    QFETCH(double, physical);
    QFETCH(double, ratio);
    QFETCH(QString, line);
    QCOMPARE(screenReportLine(1920, 1080, logical, physical, ratio), line);
}

void EnvironmentTest::reportEndsWithTheChannelOfTheExecutable()
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("Tessara安装助手-1024"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    child.start(copy, {QStringLiteral("--child")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = startupLogMessages(folder.path());
    QVERIFY(lines.size() >= 6);
    QVERIFY(lines.first().startsWith(QLatin1String("OS: ")));
    QCOMPARE(lines.last(), QStringLiteral("渠道标识：id1024"));
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0) {
        logEnvironment();
        return 0;
    }
    EnvironmentTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_environment.moc"
