// checkSingleInstance between two real processes: the later one is refused and the first one's
// minimised window comes back.

#include "app/singleinstance.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

class CheckSingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void laterInstanceIsRefusedAndRestoresTheRunningWindow();
    void lockOfAnotherOwnerIsNamedInTheLogLineAndTheProgramGoesOn();
};

void CheckSingleInstanceTest::laterInstanceIsRefusedAndRestoresTheRunningWindow()
{
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvane Tessara 安装助手"));
    window.showMinimized();
    QVERIFY(window.isMinimized());
    QVERIFY(checkSingleInstance());

    QProcess later;
    later.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--later-instance")});
    QVERIFY(later.waitForFinished(30000));
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized(), 30000);
    QVERIFY(window.isVisible());
}

void CheckSingleInstanceTest::lockOfAnotherOwnerIsNamedInTheLogLineAndTheProgramGoesOn()
{
    QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    // A link in place of the lock stands for a file put there by someone else.
    const QString lock = runtimeDir.filePath(QStringLiteral("TessaraSetupAssistant_SingleInstance.lock"));
    QVERIFY(QFile::link(runtimeDir.filePath(QStringLiteral("elsewhere")), lock));

    QString refusedLockLine;
    QVERIFY(checkSingleInstance(&refusedLockLine));
    QCOMPARE(refusedLockLine, QStringLiteral("单实例锁不属于当前用户，已忽略：") + lock);
    QVERIFY(!QFile::exists(runtimeDir.filePath(QStringLiteral("elsewhere"))));
}

int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "--later-instance") == 0) {
        QApplication app(argc, argv);
        return checkSingleInstance() ? 1 : 0;
    }
    QApplication app(argc, argv);
    CheckSingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
