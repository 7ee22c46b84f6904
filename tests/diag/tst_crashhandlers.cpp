// The crash hooks in child processes that really fail: each leaves exactly its error-log entry.

#include "diag/crashhandlers.h"
#include "diag/logging.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <stdexcept>

namespace {

// The faults are deliberate: the sanitizers must not report them before the hooks see them.
__attribute__((no_sanitize("undefined"))) int childMain(int argc, char *argv[], const QByteArray &how)
{
    QCoreApplication app(argc, argv);
    installCrashHandlers();
    if (how == "critical") {
        qCritical("critical %s", "boom");
        qInfo("still running");
        return 0;
    }
    if (how == "warning") {
        qWarning("only a warning");
        qDebug("and a debug line");
        return 0;
    }
    if (how == "fatal")
        qFatal("fatal boom");
    if (how == "std-exception")
        throw std::runtime_error("磁盘已满");
    if (how == "other-exception")
        throw 42;
    if (how == "terminate")
        std::terminate();
    if (how == "segv") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    return 0;
}

} // namespace

class CrashHandlersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fatalEventLeavesItsEntry_data();
    void fatalEventLeavesItsEntry();
    void warningsAndDebugMessagesGoNowhere();

private:
    QString errorLog() const { return applicationDirectory() + QLatin1String("/error_log.txt"); }
};

void CrashHandlersTest::init()
{
    QFile::remove(errorLog());
}

void CrashHandlersTest::fatalEventLeavesItsEntry_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("text");
    QTest::newRow("critical message, program goes on")
        << QByteArray("critical") << false << 0 << QStringLiteral("QtCritical: critical boom");
    QTest::newRow("fatal message") << QByteArray("fatal") << true << int(SIGABRT) << QStringLiteral("QtFatal: fatal boom");
    QTest::newRow("uncaught std::exception")
        << QByteArray("std-exception") << true << int(SIGABRT) << QStringLiteral("UnhandledException: 磁盘已满");
    QTest::newRow("uncaught non-standard exception")
        << QByteArray("other-exception") << true << int(SIGABRT) << QStringLiteral("UnhandledException: 未知异常");
    QTest::newRow("terminate without an exception")
        << QByteArray("terminate") << true << int(SIGABRT) << QStringLiteral("UnhandledException: 未知异常");
    QTest::newRow("access violation") << QByteArray("segv") << true << int(SIGSEGV) << QStringLiteral("SEH: 0xc0000005");
}

void CrashHandlersTest::fatalEventLeavesItsEntry()
{
    QFETCH(QByteArray, how);
    QFETCH(bool, crashes);
    QFETCH(int, signal);
    QFETCH(QString, text);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(how)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), crashes ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(child.exitCode(), signal);

    QFile file(errorLog());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(file.readAll());
    const QRegularExpression entry(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.*)\n----\n$"));
    const QRegularExpressionMatch match = entry.match(contents);
    QVERIFY2(match.hasMatch(), qPrintable(contents));
    QCOMPARE(match.captured(1), text);
    // The message handler replaces the toolkit's output: nothing on the console either.
    QCOMPARE(child.readAllStandardError(), QByteArray());
}

void CrashHandlersTest::warningsAndDebugMessagesGoNowhere()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QStringLiteral("warning")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardError(), QByteArray());
    QCOMPARE(child.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFile::exists(errorLog()));
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv, QByteArray(argv[2]));
    QCoreApplication app(argc, argv);
    CrashHandlersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashhandlers.moc"
