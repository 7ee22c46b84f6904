// The Linux desktop shortcut: a launcher file whose paths, however odd, stay one program path.

#include "platform/shortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class ShortcutTest : public QObject
{
    Q_OBJECT

private slots:
    void launcherNamesProgramFolderIconAndComment();
    void programPathIsOneQuotedArgument_data();
    void programPathIsOneQuotedArgument();
    void existingFileIsNeverReplaced();
    void missingFolderFailsToSave();

private:
    static QStringList entryLines(const QString &path);
};

QStringList ShortcutTest::entryLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

void ShortcutTest::launcherNamesProgramFolderIconAndComment()
{
    QTemporaryDir desktop;
    const QString link = desktop.filePath(QStringLiteral("Tessara安装向导.desktop"));
    const platform::ShortcutProperties properties {link.toStdString(), "/opt/tessara/tessara-assistant",
                                                   "/opt/tessara", "/opt/tessara/tessara-assistant",
                                                   "Tessara安装向导"};
    QCOMPARE(QByteArray(platform::shortcutFileExtension()), QByteArray(".desktop"));
    QCOMPARE(platform::createShortcut(properties), platform::ShortcutResult::Created);

    const QStringList lines = entryLines(link);
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(lines.contains(QStringLiteral("Name=Tessara安装向导")));
    QVERIFY(lines.contains(QStringLiteral("Comment=Tessara安装向导")));
    QVERIFY(lines.contains(QStringLiteral("Exec=\"/opt/tessara/tessara-assistant\"")));
    QVERIFY(lines.contains(QStringLiteral("Path=/opt/tessara")));
    QVERIFY(lines.contains(QStringLiteral("Icon=/opt/tessara/tessara-assistant")));
    QVERIFY(QFileInfo(link).permissions() & QFileDevice::ExeOwner);
}

void ShortcutTest::programPathIsOneQuotedArgument_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("execLine");
    QTest::newRow("blank") << QStringLiteral("/home/u/My Apps/run") << QStringLiteral("Exec=\"/home/u/My Apps/run\"");
    QTest::newRow("quote and shell characters")
        << QStringLiteral("/tmp/a\"b$c`d") << QStringLiteral("Exec=\"/tmp/a\\\\\"b\\\\$c\\\\`d\"");
    QTest::newRow("backslash") << QStringLiteral("/tmp/a\\b") << QStringLiteral("Exec=\"/tmp/a\\\\\\\\b\"");
    QTest::newRow("field code") << QStringLiteral("/tmp/100%u") << QStringLiteral("Exec=\"/tmp/100%%u\"");
    QTest::newRow("line break") << QStringLiteral("/tmp/a\nExec=evil") << QStringLiteral("Exec=\"/tmp/a\\nExec=evil\"");
}

void ShortcutTest::programPathIsOneQuotedArgument()
{
    QFETCH(QString, program);
    QFETCH(QString, execLine);
    QTemporaryDir desktop;
    const QString link = desktop.filePath(QStringLiteral("Tessara安装向导.desktop"));
    const platform::ShortcutProperties properties {link.toStdString(), program.toStdString(), "/tmp",
                                                   program.toStdString(), "Tessara安装向导"};
    QCOMPARE(platform::createShortcut(properties), platform::ShortcutResult::Created);
    const QStringList lines = entryLines(link);
    QVERIFY2(lines.contains(execLine), qPrintable(lines.join(QLatin1Char('|'))));
    // A line break in a path never starts a line of its own.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Exec="))).size(), 1);
}

void ShortcutTest::existingFileIsNeverReplaced()
{
    QTemporaryDir desktop;
    const QString link = desktop.filePath(QStringLiteral("Tessara安装向导.desktop"));
    QFile earlier(link);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("mine");
    earlier.close();
    const platform::ShortcutProperties properties {link.toStdString(), "/opt/t", "/opt", "/opt/t", "x"};
    QCOMPARE(platform::createShortcut(properties), platform::ShortcutResult::SaveFailed);
    QCOMPARE(entryLines(link), QStringList {QStringLiteral("mine")});
}

void ShortcutTest::missingFolderFailsToSave()
{
    QTemporaryDir desktop;
    const QString link = desktop.filePath(QStringLiteral("Desktop/Tessara安装向导.desktop"));
    const platform::ShortcutProperties properties {link.toStdString(), "/opt/t", "/opt", "/opt/t", "x"};
    QCOMPARE(platform::createShortcut(properties), platform::ShortcutResult::SaveFailed);
    QVERIFY(!QFile::exists(link));
}

QTEST_GUILESS_MAIN(ShortcutTest)
#include "tst_shortcut.moc"
