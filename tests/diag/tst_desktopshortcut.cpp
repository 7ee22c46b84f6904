// The desktop shortcut in a desktop folder of the test's own: made once, then left alone.

#include "diag/desktopshortcut.h"
#include "platform/shortcut.h"
#include "startuplog.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class DesktopShortcutTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void shortcutIsCreatedOnceThenSkipped();
    void existingFileIsNotInspected();
    void shortcutToAnotherProgramIsMadeAgain();
    void missingDesktopFolderIsASaveFailure();

private:
    QString desktopFolder() const { return home->filePath(QStringLiteral("Desktop")); }
    QByteArray shortcutBytes() const;

    std::unique_ptr<QTemporaryDir> home;
};

void DesktopShortcutTest::init()
{
    removeStartupLog();
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    // Never the real desktop: a home and configuration of the test's own.
    qputenv("HOME", QFile::encodeName(home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->filePath(QStringLiteral(".config"))));
    QVERIFY(QDir().mkpath(desktopFolder()));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), desktopFolder());
}

QByteArray DesktopShortcutTest::shortcutBytes() const
{
    QFile file(desktopFolder() + QStringLiteral("/Tessara安装向导.desktop"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void DesktopShortcutTest::shortcutIsCreatedOnceThenSkipped()
{
    QCOMPARE(desktopShortcutPath(), desktopFolder() + QStringLiteral("/Tessara安装向导.desktop"));
    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages(), QStringList {QStringLiteral("已创建桌面快捷方式：Tessara安装向导")});
    const QByteArray created = shortcutBytes();
    const QStringList lines = QString::fromUtf8(created).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath())));
    QVERIFY(lines.contains(QStringLiteral("Path=") + applicationDirectory()));
    QVERIFY(lines.contains(QStringLiteral("Icon=") + QCoreApplication::applicationFilePath()));
    QVERIFY(lines.contains(QStringLiteral("Comment=Tessara安装向导")));

    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages().value(1), QStringLiteral("桌面快捷方式已存在，跳过创建"));
    QCOMPARE(shortcutBytes(), created);

    // Deleting the shortcut makes the next start create it again.
    QVERIFY(QFile::remove(desktopShortcutPath()));
    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages().value(2), QStringLiteral("已创建桌面快捷方式：Tessara安装向导"));
    QCOMPARE(shortcutBytes(), created);
}

void DesktopShortcutTest::existingFileIsNotInspected()
{
    QFile earlier(desktopShortcutPath());
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("not a launcher");
    earlier.close();
    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages(), QStringList {QStringLiteral("桌面快捷方式已存在，跳过创建")});
    QCOMPARE(shortcutBytes(), QByteArray("not a launcher"));
}

// The program moved, or a copy elsewhere made the shortcut: it is made again for this one, once.
void DesktopShortcutTest::shortcutToAnotherProgramIsMadeAgain()
{
    const platform::ShortcutProperties elsewhere {desktopShortcutPath().toStdString(), "/opt/old place/Tessara.exe",
                                                  "/opt/old place", "/opt/old place/Tessara.exe", "Tessara安装向导"};
    QCOMPARE(platform::createShortcut(elsewhere), platform::ShortcutResult::Created);
    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages(), QStringList {QStringLiteral("已创建桌面快捷方式：Tessara安装向导")});
    const QStringList lines = QString::fromUtf8(shortcutBytes()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath())));
    QVERIFY(!shortcutBytes().contains("old place"));

    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages().value(1), QStringLiteral("桌面快捷方式已存在，跳过创建"));
}

void DesktopShortcutTest::missingDesktopFolderIsASaveFailure()
{
    QVERIFY(QDir(desktopFolder()).removeRecursively());
    ensureDesktopShortcut();
    QCOMPARE(startupLogMessages(), QStringList {QStringLiteral("桌面快捷方式保存失败")});
    QVERIFY(!QFile::exists(desktopShortcutPath()));
}

QTEST_GUILESS_MAIN(DesktopShortcutTest)
#include "tst_desktopshortcut.moc"
