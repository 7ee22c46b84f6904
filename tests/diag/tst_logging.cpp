// The two log writers: format, appending, and the fall-back when the program folder is unusable.

#include "diag/logging.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class LoggingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void applicationDirectoryIsTheExecutablesFolder();
    void startupLineIsTimeTwoSpacesAndMessage_data();
    void startupLineIsTimeTwoSpacesAndMessage();
    void startupLinesAccumulate();
    void unopenableStartupLogFallsBackToTemporaryFolder();
    void lineIsDroppedWhenNeitherFileOpens();
    void fallbackIsChosenAgainForEveryLine();
    void errorEntryIsDateTimeTextAndSeparator();

private:
    QString startupLog() const { return applicationDirectory() + QLatin1String("/startup_log.txt"); }
    QString errorLog() const { return applicationDirectory() + QLatin1String("/error_log.txt"); }
    QString fallbackLog() const { return temp->filePath(QStringLiteral("Tessara_startup_log.txt")); }

    std::unique_ptr<QTemporaryDir> temp;
};

void LoggingTest::init()
{
    // Each case gets a fresh temporary folder of its own, not one nested in the last case's.
    temp.reset();
    qunsetenv("TMPDIR");
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    for (const QString &path : {startupLog(), errorLog()}) {
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
}

void LoggingTest::cleanup()
{
    QDir(startupLog()).removeRecursively();
}

void LoggingTest::applicationDirectoryIsTheExecutablesFolder()
{
    const QString dir = applicationDirectory();
    QVERIFY(QFileInfo(dir).isAbsolute());
    QVERIFY(!dir.endsWith(QLatin1Char('/')));
    QVERIFY(!dir.contains(QLatin1Char('\\')));
    QVERIFY(QFile::exists(dir + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

void LoggingTest::startupLineIsTimeTwoSpacesAndMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("start of a run") << QStringLiteral("程序启动");
    QTest::newRow("embedded line breaks stay as they are") << QStringLiteral("第一行\n第二行");
    QTest::newRow("percent signs are not formats") << QStringLiteral("100% %1 %s");
    QTest::newRow("empty message") << QString();
}

void LoggingTest::startupLineIsTimeTwoSpacesAndMessage()
{
    QFETCH(QString, message);
    appendStartupLog(message);
    const QByteArray bytes = readAll(startupLog());
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (.*)\n$"),
                                  QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(bytes));
    QVERIFY2(match.hasMatch(), bytes.constData());
    QCOMPARE(match.captured(1), message);
}

void LoggingTest::startupLinesAccumulate()
{
    appendStartupLog(QStringLiteral("程序启动"));
    appendStartupLog(QStringLiteral("第二件事"));
    appendStartupLog(QStringLiteral("程序启动"));
    const QStringList lines = QString::fromUtf8(readAll(startupLog())).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].endsWith(QStringLiteral("  程序启动")));
    QVERIFY(lines[1].endsWith(QStringLiteral("  第二件事")));
    QVERIFY(lines[2].endsWith(QStringLiteral("  程序启动")));
    QVERIFY(lines[3].isEmpty());
}

void LoggingTest::unopenableStartupLogFallsBackToTemporaryFolder()
{
    // A directory where the file would be: unopenable even for root.
    QVERIFY(QDir().mkpath(startupLog()));
    appendStartupLog(QStringLiteral("程序启动"));
    const QString fallback = QString::fromUtf8(readAll(fallbackLog()));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  程序启动\n$")).match(fallback).hasMatch(),
             qPrintable(fallback));
}

void LoggingTest::lineIsDroppedWhenNeitherFileOpens()
{
    QVERIFY(QDir().mkpath(startupLog()));
    QVERIFY(QDir().mkpath(fallbackLog()));
    appendStartupLog(QStringLiteral("无处可写"));
    QVERIFY(QFileInfo(startupLog()).isDir());
    QVERIFY(QFileInfo(fallbackLog()).isDir());
}

void LoggingTest::fallbackIsChosenAgainForEveryLine()
{
    QVERIFY(QDir().mkpath(startupLog()));
    appendStartupLog(QStringLiteral("第一行"));
    QVERIFY(QDir(startupLog()).removeRecursively());
    appendStartupLog(QStringLiteral("第二行"));
    QVERIFY(QString::fromUtf8(readAll(fallbackLog())).endsWith(QStringLiteral("  第一行\n")));
    QVERIFY(QString::fromUtf8(readAll(startupLog())).endsWith(QStringLiteral("  第二行\n")));
}

void LoggingTest::errorEntryIsDateTimeTextAndSeparator()
{
    reportFatal(QStringLiteral("QtCritical"), QStringLiteral("磁盘已满"));
    appendErrorLog(QStringLiteral("SEH: 0x0000001d"));
    const QString contents = QString::fromUtf8(readAll(errorLog()));
    const QRegularExpression entries(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  QtCritical: 磁盘已满\n----\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  SEH: 0x0000001d\n----\n$"));
    QVERIFY2(entries.match(contents).hasMatch(), qPrintable(contents));
}

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
