// The crash filter in processes that really crash.

#include "platform/crashfilter.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Volatile, so the compiler can neither fold the faults away nor see them coming.
volatile int g_zero = 0;
volatile int g_one = 1;
volatile int g_depthLimit = 1 << 30;

int recurseDeeply(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depthLimit)
        return frame[0];
    return recurseDeeply(depth + 1) + frame[0];
}

int childMain(const char *logPath, const QByteArray &how)
{
    platform::installCrashFilter(logPath);
    if (how == "segv") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    } else if (how == "fpe") {
        volatile int result = g_one / g_zero;
        (void)result;
    } else if (how == "ill") {
        __builtin_trap();
    } else if (how == "stack") {
        return recurseDeeply(0);
    } else if (how == "bus") {
        std::raise(SIGBUS);
    } else if (how == "abort") {
        std::abort();
    }
    return 0;
}

} // namespace

class CrashFilterTest : public QObject
{
    Q_OBJECT

private slots:
    void crashLeavesOneEntryAndTheProcessDies_data();
    void crashLeavesOneEntryAndTheProcessDies();
    void abortIsLeftToTheTerminatePath();
    void entriesAccumulateAcrossCrashes();
    void entryTextHasEightLowerCaseDigits();
};

void CrashFilterTest::crashLeavesOneEntryAndTheProcessDies_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("text");
    QTest::newRow("null pointer") << QByteArray("segv") << int(SIGSEGV) << QStringLiteral("SEH: 0xc0000005");
    QTest::newRow("integer division by zero") << QByteArray("fpe") << int(SIGFPE) << QStringLiteral("SEH: 0xc0000094");
    QTest::newRow("illegal instruction") << QByteArray("ill") << int(SIGILL) << QStringLiteral("SEH: 0xc000001d");
    QTest::newRow("stack overflow") << QByteArray("stack") << int(SIGSEGV) << QStringLiteral("SEH: 0xc0000005");
    QTest::newRow("bus error without a Windows code") << QByteArray("bus") << int(SIGBUS) << QStringLiteral("SEH: 0x00000007");
}

void CrashFilterTest::crashLeavesOneEntryAndTheProcessDies()
{
    QFETCH(QByteArray, how);
    QFETCH(int, signal);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("error_log.txt"));
    QProcess child;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), log, QString::fromLatin1(how)});
    QVERIFY(child.waitForFinished(30000));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signal);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(file.readAll());
    const QRegularExpression entry(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)  (.*)\n----\n$"));
    const QRegularExpressionMatch match = entry.match(contents);
    QVERIFY2(match.hasMatch(), qPrintable(contents));
    QCOMPARE(match.captured(2), text);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after, qPrintable(match.captured(1)));
}

void CrashFilterTest::abortIsLeftToTheTerminatePath()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("error_log.txt"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), log, QStringLiteral("abort")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGABRT));
    QVERIFY(!QFile::exists(log));
}

void CrashFilterTest::entriesAccumulateAcrossCrashes()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("error_log.txt"));
    for (const char *how : {"segv", "fpe"}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), log, QLatin1String(how)});
        QVERIFY(child.waitForFinished(30000));
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(file.readAll());
    QCOMPARE(contents.count(QStringLiteral("\n----\n")), 2);
    QVERIFY(contents.indexOf(QLatin1String("SEH: 0xc0000005")) < contents.indexOf(QLatin1String("SEH: 0xc0000094")));
}

void CrashFilterTest::entryTextHasEightLowerCaseDigits()
{
    QCOMPARE(platform::crashEntryText(0xC0000005u), std::string("SEH: 0xc0000005"));
    QCOMPARE(platform::crashEntryText(0x1d), std::string("SEH: 0x0000001d"));
    QCOMPARE(platform::crashEntryText(0), std::string("SEH: 0x00000000"));
}

int main(int argc, char *argv[])
{
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argv[2], QByteArray(argv[3]));
    QCoreApplication app(argc, argv);
    CrashFilterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashfilter.moc"
