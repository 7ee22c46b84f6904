// The real program started twice from a copy in a folder of its own: the start-up log holds the
// first line, the machine report and the shortcut line in that order, then the render check.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class StartupSequenceTest : public QObject
{
    Q_OBJECT

private slots:
    void firstRunCreatesTheShortcutAndSecondSkipsIt();

private:
    QStringList runOnce(const QString &program, const QString &home, const QString &runtime);
};

namespace {

QStringList messagesOf(const QString &logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    static const QRegularExpression stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3}  "));
    QStringList messages;
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.remove(stamp);
    return messages;
}

} // namespace

// Runs the program until its render check is logged, then ends it; returns that run's messages.
QStringList StartupSequenceTest::runOnce(const QString &program, const QString &home, const QString &runtime)
{
    const QString logPath = QFileInfo(program).absolutePath() + QStringLiteral("/startup_log.txt");
    const int before = messagesOf(logPath).size();
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    run.setProcessEnvironment(environment);
    run.start(program, {});
    if (!run.waitForStarted(30000))
        return {};
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && !messagesOf(logPath).mid(before).join(QLatin1Char('\n')).contains(QLatin1String("render_check.png")))
        QTest::qWait(100);
    run.terminate();
    if (!run.waitForFinished(10000)) {
        run.kill();
        run.waitForFinished(10000);
    }
    return messagesOf(logPath).mid(before);
}

void StartupSequenceTest::firstRunCreatesTheShortcutAndSecondSkipsIt()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("app/Tessara安装助手-1024"));
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString runtime = folder.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Desktop")));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::copy(QStringLiteral(TESSARA_PROGRAM), program));

    const QStringList expectedStart = {
        QStringLiteral("程序启动"), QStringLiteral("^OS: .+ \\(build 0\\) 64位OS: (是|否)$"),
        QStringLiteral("^Qt: [\\d.]+ 平台插件: offscreen 渲染引擎: raster \\(Qt Widgets\\)$"),
        QStringLiteral("^色深: \\d+ 位 DWM合成: 关 主屏: \\d+x\\d+$"), QStringLiteral("^系统DPI: \\d+$"),
        QStringLiteral("^屏幕: \\d+x\\d+ 逻辑DPI=[\\d.]+ 物理DPI=[\\d.]+ Qt缩放=[\\d.]+$"),
        QStringLiteral("^渠道标识：id1024$")};
    const QStringList shortcutLines = {QStringLiteral("已创建桌面快捷方式：Tessara安装向导"),
                                       QStringLiteral("桌面快捷方式已存在，跳过创建")};
    for (const QString &shortcutLine : shortcutLines) {
        const QStringList messages = runOnce(program, home, runtime);
        QVERIFY2(messages.size() > expectedStart.size() + 1, qPrintable(messages.join(QLatin1Char('\n'))));
        for (int i = 0; i < expectedStart.size(); ++i)
            QVERIFY2(QRegularExpression(expectedStart[i]).match(messages[i]).hasMatch(), qPrintable(messages[i]));
        QCOMPARE(messages[expectedStart.size()], shortcutLine);
        QCOMPARE(messages.last(), QStringLiteral("render_check.png 已保存"));
    }
    QVERIFY(QFile::exists(home + QStringLiteral("/Desktop/Tessara安装向导.desktop")));
    QVERIFY(!QImage(QFileInfo(program).absolutePath() + QStringLiteral("/render_check.png")).isNull());
}

QTEST_GUILESS_MAIN(StartupSequenceTest)
#include "tst_startupsequence.moc"
