// The real program, started from a folder of its own: what a run leaves in the start-up log and how a
// second instance behaves.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void eachRunAppendsStartingWithProgramStart();
    void secondInstanceExitsWithoutLogging();

private:
    void startInstance(QProcess &process);
    QStringList logLines() const;
    void waitForLine(const QString &prefix, int count = 1);

    std::unique_ptr<QTemporaryDir> home;
    QString program;
};

void StartupTest::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    QVERIFY(QDir().mkpath(home->filePath(QStringLiteral("runtime"))));
    QFile::setPermissions(home->filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(QDir().mkpath(home->filePath(QStringLiteral("Desktop"))));
    // The program keeps its logs beside itself, so it runs from a copy in the temporary folder.
    program = home->filePath(QStringLiteral("tessara-assistant"));
    QVERIFY(QFile::copy(QStringLiteral(TESSARA_ASSISTANT_PATH), program));
}

void StartupTest::cleanup()
{
    home.reset();
}

void StartupTest::startInstance(QProcess &process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home->path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_DESKTOP_DIR"), home->filePath(QStringLiteral("Desktop")));
    environment.insert(QStringLiteral("TMPDIR"), home->path());
    process.setProcessEnvironment(environment);
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());
}

QStringList StartupTest::logLines() const
{
    QFile file(home->filePath(QStringLiteral("startup_log.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void StartupTest::waitForLine(const QString &prefix, int count)
{
    const auto matching = [this, &prefix] {
        int found = 0;
        for (const QString &line : logLines())
            found += line.mid(14).startsWith(prefix) ? 1 : 0;
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(matching(), count, 20000);
}

void StartupTest::eachRunAppendsStartingWithProgramStart()
{
    for (int run = 1; run <= 2; ++run) {
        QProcess process;
        startInstance(process);
        // The layout diagnostics come 1.2 s after the window; by then the start-up lines are all written.
        waitForLine(QStringLiteral("布局诊断: "), run);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }
    const QStringList lines = logLines();
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "));
    QStringList starts;
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        if (lines[i].mid(14) == QStringLiteral("程序启动"))
            starts << QString::number(i);
    }
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts.first(), QStringLiteral("0"));
}

void StartupTest::secondInstanceExitsWithoutLogging()
{
    QProcess first;
    startInstance(first);
    waitForLine(QStringLiteral("程序启动"));
    const int linesBefore = logLines().size();

    QProcess second;
    startInstance(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(logLines().size() >= linesBefore);
    int starts = 0;
    for (const QString &line : logLines())
        starts += line.mid(14) == QStringLiteral("程序启动") ? 1 : 0;
    QCOMPARE(starts, 1);

    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
