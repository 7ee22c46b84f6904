#include "download/awakehold.h"
#include "download/downloadservice.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The hold that keeps the computer awake, seen through the platform layer's seam: a blocker that
// records what it is asked, driven by real transfers against a server on 127.0.0.1.

namespace {

const QString referer = QStringLiteral("http://dl.tessara.test");

// Records every hold and release; held() says what the system would hold now.
class RecordingBlocker : public platform::SleepBlocker
{
public:
    explicit RecordingBlocker(QStringList *log) : log(log) {}
    ~RecordingBlocker() override { log->append(QStringLiteral("gone")); }
    bool hold(const std::string &why) override
    {
        log->append(QStringLiteral("hold ") + QString::fromStdString(why));
        return true;
    }
    void release() override { log->append(QStringLiteral("release")); }

private:
    QStringList *log;
};

// Something that ends with finished(bool, QString), as the extraction does.
class FakeExtraction : public QObject
{
    Q_OBJECT

signals:
    void finished(bool success, QString reason);
};

QByteArray makeContent(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7);
    return data;
}

} // namespace

enum class Ending { Finish, Failure, Pause, Suspend, Exit };
Q_DECLARE_METATYPE(Ending)

class TstAwakeHold : public QObject
{
    Q_OBJECT

private slots:
    void heldWhileADownloadRunsAndReleasedWhenItStops_data();
    void heldWhileADownloadRunsAndReleasedWhenItStops();
    void aResumeHoldsAgainAndTwoTransfersShareOneHold();
};

void TstAwakeHold::heldWhileADownloadRunsAndReleasedWhenItStops_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("finished") << Ending::Finish;
    QTest::newRow("failed") << Ending::Failure;
    QTest::newRow("paused") << Ending::Pause;
    QTest::newRow("suspended") << Ending::Suspend;
    QTest::newRow("the program exits") << Ending::Exit;
}

void TstAwakeHold::heldWhileADownloadRunsAndReleasedWhenItStops()
{
    QFETCH(Ending, ending);
    QTemporaryDir dir;
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(makeContent(400000));
    reply.setHeader("ETag", "\"a-1\"");
    reply.chunkSize = 8192;
    reply.chunkDelayMs = 5;
    if (ending == Ending::Failure)
        reply = TestHttpServer::Reply::text("gone", 404);
    server.setReply("/a.zip", reply);

    QStringList log;
    auto *window = new QObject;  // the hold's owner, as the main window is
    QPointer<AwakeHold> hold = new AwakeHold(window, std::make_unique<RecordingBlocker>(&log));
    QCOMPARE(AwakeHold::of(window), hold.data());
    auto *service = new DownloadService(referer, window);
    QSignalSpy finished(service, &DownloadService::finished);
    QSignalSpy paused(service, &DownloadService::pausedChanged);
    service->start(server.url(QStringLiteral("/a.zip")), dir.path(), QString());
    AwakeHold::of(window)->follow(service);
    QVERIFY(hold->isHeld());
    QCOMPARE(log, QStringList{QStringLiteral("hold 正在下载或解压 Tessara 安装包")});

    switch (ending) {
    case Ending::Finish:
    case Ending::Failure:
        QVERIFY(finished.wait(60000));
        break;
    case Ending::Pause:
        QVERIFY(QTest::qWaitFor([&] { return QDir(dir.path()).exists(QStringLiteral("a.zip.part.meta")); }, 60000));
        service->pause();
        QVERIFY(QTest::qWaitFor([&] { return paused.count() == 1; }, 60000));
        break;
    case Ending::Suspend:
        service->suspend();
        AwakeHold::of(window)->setActive(service, false);
        break;
    case Ending::Exit:
        delete window;
        QVERIFY(hold.isNull());
        QCOMPARE(log, (QStringList{QStringLiteral("hold 正在下载或解压 Tessara 安装包"), QStringLiteral("release"),
                                   QStringLiteral("gone")}));
        return;
    }
    QVERIFY(!hold->isHeld());
    QCOMPARE(log, (QStringList{QStringLiteral("hold 正在下载或解压 Tessara 安装包"), QStringLiteral("release")}));
    delete window;
}

void TstAwakeHold::aResumeHoldsAgainAndTwoTransfersShareOneHold()
{
    QTemporaryDir dir;
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(makeContent(600000));
    reply.setHeader("ETag", "\"b-1\"");
    reply.chunkSize = 8192;
    reply.chunkDelayMs = 5;
    server.setReply("/b.zip", reply);

    QStringList log;
    QObject window;
    AwakeHold *hold = new AwakeHold(&window, std::make_unique<RecordingBlocker>(&log));
    DownloadService service(referer);
    QSignalSpy finished(&service, &DownloadService::finished);
    QSignalSpy paused(&service, &DownloadService::pausedChanged);
    service.start(server.url(QStringLiteral("/b.zip")), dir.path(), QString());
    hold->follow(&service);
    QVERIFY(QTest::qWaitFor([&] { return QDir(dir.path()).exists(QStringLiteral("b.zip.part.meta")); }, 60000));
    service.pause();
    QVERIFY(QTest::qWaitFor([&] { return paused.count() == 1; }, 60000));
    QVERIFY(!hold->isHeld());
    service.resume();
    QVERIFY(hold->isHeld());

    // An extraction that starts meanwhile shares the hold; it ends only when both have ended.
    FakeExtraction extraction;
    hold->holdUntilFinished(&extraction);
    QVERIFY(finished.wait(60000));
    QVERIFY(hold->isHeld());
    emit extraction.finished(true, QString());
    QVERIFY(!hold->isHeld());
    const QString held = QStringLiteral("hold 正在下载或解压 Tessara 安装包");
    QCOMPARE(log, (QStringList{held, QStringLiteral("release"), held, QStringLiteral("release")}));
}

QTEST_GUILESS_MAIN(TstAwakeHold)
#include "tst_awakehold.moc"
