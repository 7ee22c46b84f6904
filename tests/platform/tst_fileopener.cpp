// Showing a file in the file manager: the freedesktop bus call on a private session bus, and the
// fall-back that hands the folder to xdg-open, always as one verbatim argument. Opening a folder or
// an address through xdg-open, whose verdict decides whether it counts as opened.

#include "platform/fileopener.h"
#include "privatebus.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Owns org.freedesktop.FileManager1 on the bus and records the addresses of every ShowItems call.
class FakeFileManager
{
public:
    bool start(const QByteArray &busAddress)
    {
        return service.start(busAddress, "org.freedesktop.FileManager1", "org.freedesktop.FileManager1", "ShowItems",
                             [this](DBusMessage *call) { answer(call); });
    }

    QStringList shownUris() const
    {
        QMutexLocker lock(&mutex);
        return uris;
    }

private:
    void answer(DBusMessage *message)
    {
        DBusMessageIter arguments;
        if (dbus_message_iter_init(message, &arguments)
            && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY) {
            DBusMessageIter items;
            dbus_message_iter_recurse(&arguments, &items);
            while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
                const char *uri = nullptr;
                dbus_message_iter_get_basic(&items, &uri);
                QMutexLocker lock(&mutex);
                uris << QString::fromUtf8(uri);
                dbus_message_iter_next(&items);
            }
        }
        service.reply(dbus_message_new_method_return(message));
    }

    mutable QMutex mutex;
    QStringList uris;
    FakeBusService service;  // last: stopped before what it answers with goes
};

} // namespace

class FileOpenerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fileManagerIsAskedToSelectTheFile_data();
    void fileManagerIsAskedToSelectTheFile();
    void withoutFileManagerTheFolderGoesToXdgOpenVerbatim();
    void withoutAnyOpenerNothingIsStarted();
    void relativePathsAreRefused();
    void theOpenersVerdictDecides_data();
    void theOpenersVerdictDecides();

private:
    QString recordPath() const { return work.filePath(QStringLiteral("opener-record")); }
    // The folder holding the fake xdg-open, alone on PATH.
    void putFakeOpenerOnPath();
    // A fake xdg-open, alone on PATH, that writes its first argument to the record, sleeps for
    // OPENER_SLEEP seconds when that is set and ends with OPENER_STATUS (0 when unset).
    void putJudgingOpenerOnPath();
    // Writes a fake xdg-open with that shell script body into the folder of the work folder.
    bool writeOpener(const QString &folder, const QByteArray &body);

    QTemporaryDir work;
    PrivateBus bus;
};

void FileOpenerTest::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(bus.start(work.path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());

    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("empty")));
    const QByteArray record = recordPath().toUtf8();
    // Records the argument count and the first argument, then renames, so the test sees it whole.
    QVERIFY(writeOpener(QStringLiteral("bin"), "printf '%s\\n%s' \"$#\" \"$1\" > \"" + record + ".tmp\"\n"
                                               "/bin/mv \"" + record + ".tmp\" \"" + record + "\"\n"));
    // Shell built-ins only, so that its status comes at once even on a loaded machine.
    QVERIFY(writeOpener(QStringLiteral("judging"), "printf '%s' \"$1\" > \"" + record + "\"\n"
                                                   "[ -n \"$OPENER_SLEEP\" ] && /bin/sleep \"$OPENER_SLEEP\"\n"
                                                   "exit \"${OPENER_STATUS:-0}\"\n"));
}

bool FileOpenerTest::writeOpener(const QString &folder, const QByteArray &body)
{
    const QByteArray script = QByteArray("#!/bin/sh\n") + body;
    QFile opener(work.filePath(folder + QStringLiteral("/xdg-open")));
    return QDir(work.path()).mkpath(folder) && opener.open(QIODevice::WriteOnly)
        && opener.write(script) == script.size() && opener.flush()
        && opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FileOpenerTest::init()
{
    QFile::remove(recordPath());
    qunsetenv("OPENER_STATUS");
    qunsetenv("OPENER_SLEEP");
    qputenv("PATH", QFile::encodeName(work.filePath(QStringLiteral("empty"))));
}

void FileOpenerTest::putFakeOpenerOnPath()
{
    qputenv("PATH", QFile::encodeName(work.filePath(QStringLiteral("bin"))));
}

void FileOpenerTest::putJudgingOpenerOnPath()
{
    qputenv("PATH", QFile::encodeName(work.filePath(QStringLiteral("judging"))));
}

void FileOpenerTest::fileManagerIsAskedToSelectTheFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uri");
    QTest::newRow("plain") << QStringLiteral("/srv/Tessara_Setup/Tessara2020.zip")
                           << QStringLiteral("file:///srv/Tessara_Setup/Tessara2020.zip");
    QTest::newRow("blanks and Chinese") << QStringLiteral("/home/用户/My Files/安装包.exe")
                                        << QStringLiteral("file:///home/%E7%94%A8%E6%88%B7/My%20Files/"
                                                          "%E5%AE%89%E8%A3%85%E5%8C%85.exe");
    QTest::newRow("shell and address characters")
        << QStringLiteral("/tmp/$(touch x);'\"#?%.zip")
        << QStringLiteral("file:///tmp/%24%28touch%20x%29%3B%27%22%23%3F%25.zip");
}

void FileOpenerTest::fileManagerIsAskedToSelectTheFile()
{
    QFETCH(QString, path);
    QFETCH(QString, uri);
    putFakeOpenerOnPath();
    FakeFileManager fileManager;
    QVERIFY(fileManager.start(bus.address()));

    QVERIFY(platform::showInFileManager(path.toStdString()));
    QCOMPARE(fileManager.shownUris(), QStringList {uri});
    QVERIFY(!QFile::exists(recordPath()));
}

void FileOpenerTest::withoutFileManagerTheFolderGoesToXdgOpenVerbatim()
{
    putFakeOpenerOnPath();
    const QString folder = QStringLiteral("/tmp/a b/$(touch pwned); rm -rf x '\"");
    QVERIFY(platform::showInFileManager(QString(folder + QStringLiteral("/Tessara2020.zip")).toStdString()));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recordPath()), 20000);
    QFile record(recordPath());
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(record.readAll()), QStringLiteral("1\n") + folder);
}

void FileOpenerTest::withoutAnyOpenerNothingIsStarted()
{
    QVERIFY(!platform::showInFileManager("/srv/Tessara_Setup/Tessara2020.zip"));
}

void FileOpenerTest::relativePathsAreRefused()
{
    putFakeOpenerOnPath();
    FakeFileManager fileManager;
    QVERIFY(fileManager.start(bus.address()));
    QVERIFY(!platform::showInFileManager("-rf/Tessara2020.zip"));
    QVERIFY(!platform::showInFileManager(""));
    QVERIFY(fileManager.shownUris().isEmpty());
    QVERIFY(!QFile::exists(recordPath()));
}

void FileOpenerTest::theOpenersVerdictDecides_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("sleep");
    QTest::addColumn<QString>("handedOver");
    QTest::addColumn<bool>("opened");

    const QString folder = QStringLiteral("/srv/Tessara Setup/安装包_解压");
    const QString address = QStringLiteral("http://127.0.0.1:8848/tutorial/3?a=%E4%B8%AD&b=1");
    QTest::newRow("folder handed on") << "folder" << folder << QByteArray("0") << QByteArray() << folder << true;
    // xdg-open's own statuses: 3 when no program is found for the target, 4 when it failed.
    QTest::newRow("folder, no program for folders") << "folder" << folder << QByteArray("3") << QByteArray()
                                                    << folder << false;
    QTest::newRow("folder, the opener failed") << "folder" << folder << QByteArray("4") << QByteArray() << folder
                                               << false;
    QTest::newRow("folder shown by a program the opener waits for")
        << "folder" << folder << QByteArray("0") << QByteArray("5") << folder << true;
    QTest::newRow("address handed on") << "address" << address << QByteArray("0") << QByteArray() << address << true;
    QTest::newRow("address without a browser") << "address" << address << QByteArray("3") << QByteArray() << address
                                               << false;
    QTest::newRow("file without a file manager, nothing opens its folder")
        << "file" << QString(folder + QStringLiteral("/setup.exe")) << QByteArray("3") << QByteArray() << folder
        << false;
    QTest::newRow("relative folder") << "folder" << QStringLiteral("-x/folder") << QByteArray("0") << QByteArray()
                                     << QString() << false;
    QTest::newRow("address read as an option") << "address" << QStringLiteral("--version") << QByteArray("0")
                                               << QByteArray() << QString() << false;
}

void FileOpenerTest::theOpenersVerdictDecides()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, sleep);
    QFETCH(QString, handedOver);
    QFETCH(bool, opened);
    putJudgingOpenerOnPath();
    qputenv("OPENER_STATUS", status);
    if (!sleep.isEmpty())
        qputenv("OPENER_SLEEP", sleep);

    const std::string utf8 = target.toStdString();
    const bool result = kind == QLatin1String("folder") ? platform::openFolder(utf8)
        : kind == QLatin1String("address")              ? platform::openWebAddress(utf8)
                                                        : platform::showInFileManager(utf8);
    QCOMPARE(result, opened);
    if (handedOver.isEmpty()) {
        QVERIFY(!QFile::exists(recordPath()));
        return;
    }
    // The opener has written its argument before its verdict, or before the program it waits for.
    QFile record(recordPath());
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(record.readAll()), handedOver);
}

QTEST_GUILESS_MAIN(FileOpenerTest)
#include "tst_fileopener.moc"
