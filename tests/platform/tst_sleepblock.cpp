// Keeping the computer awake on Linux: the logind inhibitor asked for over the system bus, here a
// private bus with a fake logind that hands out the lock's descriptor as logind does, and sees it
// released when the descriptor is closed.

#include "platform/sleepblock.h"
#include "privatebus.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <unistd.h>

namespace {

// Owns org.freedesktop.login1 and answers Inhibit with the writing end of a pipe; the lock counts
// as held for as long as that end is open anywhere.
class FakeLogind
{
public:
    bool start(const QByteArray &busAddress)
    {
        return service.start(busAddress, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "Inhibit",
                             [this](DBusMessage *call) { answer(call); });
    }

    ~FakeLogind()
    {
        service.stop();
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
        service.reply(reply);
        ::close(ends[1]);  // the message carries its own copy
    }

    mutable QMutex mutex;
    QStringList recorded;
    QList<int> lockEnds;
    FakeBusService service;  // last: stopped before what it answers with goes
};

} // namespace

class SleepBlockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void holdAsksLogindForASleepLockAndReleaseClosesIt();
    void withoutLogindNothingIsHeld();

private:
    QTemporaryDir work;
    PrivateBus bus;
};

void SleepBlockTest::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(bus.start(work.path()));
}

void SleepBlockTest::holdAsksLogindForASleepLockAndReleaseClosesIt()
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    FakeLogind logind;
    QVERIFY(logind.start(bus.address()));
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
    for (const QByteArray &address : {bus.address(), noBus}) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        const std::unique_ptr<platform::SleepBlocker> blocker = platform::systemSleepBlocker();
        QVERIFY(!blocker->hold("正在下载"));
        blocker->release();
    }
}

QTEST_GUILESS_MAIN(SleepBlockTest)
#include "tst_sleepblock.moc"
