// Keeping the computer awake on Linux: the logind inhibitor asked for over the system bus, here a
// private bus with a fake logind that hands out the lock's descriptor as logind does, and sees it
// released when the descriptor is closed.

#include "platform/sleepblock.h"

#include <dbus/dbus.h>

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Owns org.freedesktop.login1 and answers Inhibit with the writing end of a pipe; the lock counts
// as held for as long as that end is open anywhere.
class FakeLogind
{
public:
    bool start(const QByteArray &busAddress)
    {
        DBusError error;
        dbus_error_init(&error);
        connection = dbus_connection_open_private(busAddress.constData(), &error);
        if (!connection || !dbus_bus_register(connection, &error)) {
            qWarning("bus: %s", error.message);
            dbus_error_free(&error);
            return false;
        }
        const int owned = dbus_bus_request_name(connection, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        if (dbus_error_is_set(&error))
            qWarning("name: %s", error.message);
        dbus_error_free(&error);
        if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        worker = std::thread([this] { serve(); });
        return true;
    }

    ~FakeLogind()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        for (int fd : lockEnds)
            ::close(fd);
    }

    QStringList calls() const
    {
        QMutexLocker lock(&mutex);
        return recorded;
    }

    // Locks handed out whose descriptor is still open somewhere.
    int locksHeld() const
    {
        QMutexLocker lock(&mutex);
        int held = 0;
        for (int fd : lockEnds) {
            pollfd probe{fd, POLLIN, 0};
            held += ::poll(&probe, 1, 0) == 0 ? 1 : 0;  // no hang-up yet
        }
        return held;
    }

private:
    void serve()
    {
        while (!stopping && dbus_connection_read_write(connection, 50)) {
            while (DBusMessage *message = dbus_connection_pop_message(connection)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit"))
                    answer(message);
                dbus_message_unref(message);
            }
        }
    }

    void answer(DBusMessage *message)
    {
        const char *what = nullptr;
        const char *who = nullptr;
        const char *why = nullptr;
        const char *mode = nullptr;
        if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                   &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
            return;
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        {
            QMutexLocker lock(&mutex);
            recorded << QStringLiteral("%1|%2|%3|%4").arg(QString::fromUtf8(what), QString::fromUtf8(who),
                                                          QString::fromUtf8(why), QString::fromUtf8(mode));
            lockEnds << ends[0];
        }
        DBusMessage *reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        dbus_connection_send(connection, reply, nullptr);
        dbus_connection_flush(connection);
        dbus_message_unref(reply);
        ::close(ends[1]);  // the message carries its own copy
    }

    DBusConnection *connection = nullptr;
    std::thread worker;
    std::atomic<bool> stopping{false};
    mutable QMutex mutex;
    QStringList recorded;
    QList<int> lockEnds;
};

} // namespace

class SleepBlockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void holdAsksLogindForASleepLockAndReleaseClosesIt();
    void withoutLogindNothingIsHeld();

private:
    QTemporaryDir work;
    QProcess bus;
    QByteArray busAddress;
};

void SleepBlockTest::initTestCase()
{
    QVERIFY(work.isValid());
    dbus_threads_init_default();
    QFile config(work.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" + work.path().toUtf8() + "</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                              QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY2(bus.waitForStarted(), "dbus-daemon could not be started");
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 20000);
    busAddress = bus.readLine().trimmed();
    QVERIFY(!busAddress.isEmpty());
}

void SleepBlockTest::cleanupTestCase()
{
    bus.kill();
    bus.waitForFinished();
}

void SleepBlockTest::holdAsksLogindForASleepLockAndReleaseClosesIt()
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    FakeLogind logind;
    QVERIFY(logind.start(busAddress));
    {
        const std::unique_ptr<platform::SleepBlocker> blocker = platform::systemSleepBlocker();
        QVERIFY(blocker->hold("正在下载"));
        QVERIFY(blocker->hold("正在下载"));  // held already: not asked again
        QCOMPARE(logind.calls(), QStringList{QStringLiteral("sleep|Tessara|正在下载|block")});
        QCOMPARE(logind.locksHeld(), 1);
        blocker->release();
        // The bus daemon lets go of its own copy of the descriptor in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(logind.locksHeld(), 0, 20000);
        QVERIFY(blocker->hold("正在解压"));
        QCOMPARE(logind.locksHeld(), 1);
    }
    // Gone with its owner.
    QTRY_COMPARE_WITH_TIMEOUT(logind.locksHeld(), 0, 20000);
    QCOMPARE(logind.calls().size(), 2);
}

void SleepBlockTest::withoutLogindNothingIsHeld()
{
    // A bus without logind, and no bus at all.
    const QByteArray noBus = QByteArray("unix:path=") + QFile::encodeName(work.filePath(QStringLiteral("none")));
    for (const QByteArray &address : {busAddress, noBus}) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        const std::unique_ptr<platform::SleepBlocker> blocker = platform::systemSleepBlocker();
        QVERIFY(!blocker->hold("正在下载"));
        blocker->release();
    }
}

QTEST_GUILESS_MAIN(SleepBlockTest)
#include "tst_sleepblock.moc"
