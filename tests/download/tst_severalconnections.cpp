/*
 * Runs DownloadService against TestHttpServer and judges it from three sides: the signals an
 * Observer collects, the files and sidecar left in a temporary folder, and the requests the server
 * recorded. The folder and the server are made anew before each test row and dropped after it. The
 * program is also its own child: main looks for the child role first and then runs a single
 * download in a separate process, which the kill test starts and ends repeatedly over the same
 * folder. How many connections run at once is measured both in the server and, through
 * OpenAnswers, on the client's network manager.
 */
#include "download/downloadservice.h"
#include "download/partialsidecar.h"
#include "downloadchecks.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// One file over several connections against a real server on 127.0.0.1 that throttles each
// connection, as a CDN throttles each request: the file is exact whatever the server does to the
// extra connections, and nothing of two versions is ever spliced.

namespace {

const QString referer = QStringLiteral("http://dl.tessara.test");
const char *const childRole = "--several-connections-child";
constexpr int finishTimeoutMs = 120000;
// Small beside the files used here, so there is room for several ranges: 6 MiB is 48 such pieces.
constexpr qint64 minPiece = 128 * 1024;

// A file whose every answer is sent at about 2 MiB/s, each answer on its own, from a server that
// says it serves ranges.
TestHttpServer::Reply throttledFile(const QByteArray &content, const QByteArray &etag)
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.setHeader("Accept-Ranges", "bytes");
    reply.setHeader("ETag", etag);
    // 8192 bytes every 4 ms are 2,048,000 bytes a second. One connection alone needs about 3
    // seconds for 6 MiB, which leaves time for others to open and for a test to step in midway.
    reply.chunkSize = 8192;
    reply.chunkDelayMs = 4;
    return reply;
}

// Called before start by each test and by the child, so all runs share the same limits and delays
// and differ only in the number of connections.
void configure(DownloadService &service, int connections)
{
    service.setConnectionLimits(connections, minPiece, 256 * 1024);
    service.setSpeedSampleInterval(150);
    service.setRetryBaseDelay(50);
}

// The most answers a service's network manager had open at once, counted as each new one is made:
// the server's own count lags, since it sees a dropped connection only at its next write.
class OpenAnswers : public QObject
{
public:
    explicit OpenAnswers(QObject *manager) { manager->installEventFilter(this); }
    int most() const { return mostOpen; }

protected:
    bool eventFilter(QObject *manager, QEvent *event) override
    {
        // A reply is a child of its manager, so this event marks a new request. The number open
        // can only rise here, so looking at these moments is enough to catch the peak.
        if (event->type() == QEvent::ChildAdded) {
            // The new answer is still being made; the others are whole.
            const QObject *added = static_cast<QChildEvent *>(event)->child();
            // Starts at one for the child being added: its constructor has not finished, so a cast
            // to QNetworkReply would not recognise it yet.
            int open = 1;
            for (QObject *child : manager->children()) {
                const auto *answer = child != added ? qobject_cast<QNetworkReply *>(child) : nullptr;
                // Finished replies stay children until they are deleted, so only those still
                // running count.
                open += answer && answer->isRunning() ? 1 : 0;
            }
            mostOpen = std::max(mostOpen, open);
        }
        // False passes the event on, so watching changes nothing for the manager.
        return false;
    }

private:
    int mostOpen = 0;
};

// Child role: one download with four connections in a process of its own, killed by the test.
int runChild(int argc, char **argv)
{
    // The arguments come in the order the kill test gives them: role, URL, folder. The exit code
    // carries the result back, 0 for success and 1 for failure.
    QCoreApplication app(argc, argv);
    DownloadService service(referer);
    configure(service, 4);
    QObject::connect(&service, &DownloadService::finished, &app,
                     [&app](bool success, const QString &) { app.exit(success ? 0 : 1); });
    service.start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString());
    return app.exec();
}

} // namespace

// Lets a whole Reply travel through QVariant as a table column. It has to stand outside any
// namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(TestHttpServer::Reply)

class TstSeveralConnections : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void throttledConnectionsRunTogetherAndPauseTogether_data();
    void throttledConnectionsRunTogetherAndPauseTogether();
    void extraConnectionsTheServerRefusesLeaveOneThatFinishes_data();
    void extraConnectionsTheServerRefusesLeaveOneThatFinishes();
    void anotherFileOnAnExtraConnectionStartsOverNeverSpliced_data();
    void anotherFileOnAnExtraConnectionStartsOverNeverSpliced();
    void wholeFileIsCheckedAgainstTheAnnouncedDigest_data();
    void wholeFileIsCheckedAgainstTheAnnouncedDigest();
    void killedWhileSeveralConnectionsWriteIsResumedTwentyTimesInARow();
    void suspendedRangesAreKeptCountedAndContinued();
    void aStartThatCannotOpenItsFileRecordsNothingOfTheLastOne();

private:
    QString path(const QString &name) const { return QDir(dir->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
};

void TstSeveralConnections::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TstSeveralConnections::cleanup()
{
    server.reset();
    dir.reset();
}

void TstSeveralConnections::throttledConnectionsRunTogetherAndPauseTogether_data()
{
    QTest::addColumn<QByteArray>("validator");  // the header that identifies the file
    QTest::newRow("strong ETag") << QByteArray("ETag");
    QTest::newRow("Last-Modified only") << QByteArray("Last-Modified");
}

void TstSeveralConnections::throttledConnectionsRunTogetherAndPauseTogether()
{
    QFETCH(QByteArray, validator);
    // The 7 extra bytes make the size no multiple of the piece or of the chunk.
    const QByteArray content = makeContent(6 * 1024 * 1024 + 7, 1);
    TestHttpServer::Reply reply = throttledFile(content, "\"t-1\"");
    QByteArray ifRange = "\"t-1\"";
    if (validator == "Last-Modified") {
        // This also drops Accept-Ranges, so it has to be set again; the date is then the only
        // validator left for If-Range.
        reply.headers.clear();
        reply.setHeader("Accept-Ranges", "bytes");
        reply.setHeader("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
        ifRange = "Wed, 21 Oct 2015 07:28:00 GMT";
    }
    server->setReply("/t.zip", reply);

    DownloadService service(referer);
    configure(service, 4);
    Observer observer(&service);
    // Installed before start, since requests made earlier would not be seen. It relies on the
    // manager being a child of the service from its construction on.
    const OpenAnswers open(service.findChild<QNetworkAccessManager *>());
    int openBeforePause = -1;
    bool pausedOnce = false;
    connect(&service, &DownloadService::progress, this, [&](quint64 received, quint64 total) {
        QVERIFY(received <= total);
        // Progress goes on past the half after the resume, so without the flag the download would
        // be paused again.
        if (!pausedOnce && received >= total / 2) {
            pausedOnce = true;
            // How many ran at once so far: one may be between two of its requests just now.
            openBeforePause = open.most();
            service.pause();
        }
    });
    service.start(server->url(QStringLiteral("/t.zip")), dir->path(), QString());
    // A finish ends the wait too, so a download that never pauses fails at the next check instead
    // of sitting out the timeout.
    QVERIFY(QTest::qWaitFor([&] { return observer.pausedChanged.count() == 1 || observer.finished.count() > 0; },
                            finishTimeoutMs));
    QCOMPARE(observer.finished.count(), 0);
    // A pause ends every connection at once.
    QVERIFY(QTest::qWaitFor([&] { return server->answersInFlight("/t.zip") == 0; }, 10000));
    const int kept = DownloadService::keptPercent(server->url(QStringLiteral("/t.zip")), dir->path(), QString());
    // The percentage is cut, not rounded: the pause can come at 6291463 / 2 = 3145731 bytes, which
    // is 49.99 percent and reads as 49. A value of 100 would mean nothing was left to resume.
    QVERIFY2(kept >= 49 && kept <= 99, qPrintable(QString::number(kept)));
    service.resume();
    QVERIFY(observer.waitFinished(finishTimeoutMs));

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(fileSha256(path(QStringLiteral("t.zip"))), sha256(content));
    QVERIFY(!QFile::exists(path(QStringLiteral("t.zip.part.meta"))));
    QVERIFY2(openBeforePause >= 2 && server->mostAnswersInFlight("/t.zip") >= 2,
             qPrintable(QStringLiteral("%1 before the pause, %2 at most").arg(openBeforePause).arg(server->mostAnswersInFlight("/t.zip"))));
    // Four is the limit set above. It holds across the pause as well, because the watcher lives
    // through both halves.
    QVERIFY2(open.most() >= 2 && open.most() <= 4,
             qPrintable(QStringLiteral("%1 answers open at once").arg(open.most())));
    // Every answer after the first is a range of the same file.
    const QList<TestHttpServer::Request> requests = server->requestsFor("/t.zip");
    // The list includes the requests made after the resume, so this also shows that resuming did
    // not begin again without a range.
    QVERIFY(!requests.first().hasHeader("Range"));
    for (int i = 1; i < requests.size(); ++i) {
        QVERIFY(requests[i].header("Range").startsWith("bytes="));
        QCOMPARE(requests[i].header("If-Range"), ifRange);
    }
}

void TstSeveralConnections::extraConnectionsTheServerRefusesLeaveOneThatFinishes_data()
{
    QTest::addColumn<TestHttpServer::Reply>("later");  // every answer after the first
    QTest::addColumn<int>("most");                     // connections the server may see at once

    // Size and second argument must match the content made in the test itself, or the hashes could
    // not agree.
    const QByteArray content = makeContent(5 * 1024 * 1024, 2);
    TestHttpServer::Reply whole = TestHttpServer::Reply::text(content);
    whole.setHeader("ETag", "\"r-1\"");
    whole.setHeader("Content-Type", "application/octet-stream");
    QTest::newRow("the second connection gets the whole file with 200") << whole << 2;

    // Well formed but misplaced: the end in Content-Range is inclusive, so 0-299999 is the 300000
    // bytes sent, while an extra connection needs a later part of the file.
    TestHttpServer::Reply elsewhere = TestHttpServer::Reply::text(content.left(300000), 206);
    elsewhere.setHeader("ETag", "\"r-1\"");
    elsewhere.setHeader("Content-Range", "bytes 0-299999/" + QByteArray::number(content.size()));
    QTest::newRow("a range other than the one asked for") << elsewhere << 2;

    TestHttpServer::Reply tooMany = TestHttpServer::Reply::text("slow down", 429);
    QTest::newRow("429 to every further connection") << tooMany << 2;

    TestHttpServer::Reply beyondTwo = throttledFile(content, "\"r-1\"");
    // Unlike the rows above, two connections are served in full here and only those beyond them
    // are turned away.
    beyondTwo.busyBeyond = 2;
    QTest::newRow("503 beyond two connections") << beyondTwo << 2;
}

void TstSeveralConnections::extraConnectionsTheServerRefusesLeaveOneThatFinishes()
{
    QFETCH(TestHttpServer::Reply, later);
    QFETCH(int, most);
    const QByteArray content = makeContent(5 * 1024 * 1024, 2);
    // The queued reply is used up by the first request; all later ones get the row's reply. In the
    // first three rows the first connection therefore has to bring the whole file alone.
    server->queueReply("/r.zip", throttledFile(content, "\"r-1\""));
    server->setReply("/r.zip", later);

    DownloadService service(referer);
    configure(service, 6);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/r.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished(finishTimeoutMs));

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(fileSha256(path(QStringLiteral("r.zip"))), sha256(content));
    QVERIFY(server->requestsFor("/r.zip").size() >= 2);  // a second connection was tried
    // Two are the first connection and one extra. More would mean that further connections were
    // opened in spite of the refusal.
    QVERIFY(server->mostAnswersInFlight("/r.zip") <= most);
    // Only the last row sets this. At least one 503 proves that a third connection was tried;
    // otherwise the row could pass without meeting the limit.
    if (later.busyBeyond > 0)
        QVERIFY(server->busyAnswers("/r.zip") >= 1);
}

void TstSeveralConnections::anotherFileOnAnExtraConnectionStartsOverNeverSpliced_data()
{
    QTest::addColumn<bool>("honourIfRange");
    QTest::newRow("If-Range honoured: 200 with the new file") << true;
    QTest::newRow("If-Range ignored: 206 of the new file") << false;
}

void TstSeveralConnections::anotherFileOnAnExtraConnectionStartsOverNeverSpliced()
{
    QFETCH(bool, honourIfRange);
    const QByteArray oldContent = makeContent(4 * 1024 * 1024, 3);
    const QByteArray newContent = makeContent(4 * 1024 * 1024, 4);  // same size, other bytes
    server->queueReply("/v.zip", throttledFile(oldContent, "\"v-1\""));
    TestHttpServer::Reply replaced = throttledFile(newContent, "\"v-2\"");
    // When If-Range is ignored, the new file comes as a matching 206 of the same total size, so
    // the ETag, "v-2" against "v-1", is what gives the change away.
    replaced.honourIfRange = honourIfRange;
    server->setReply("/v.zip", replaced);

    DownloadService service(referer);
    configure(service, 4);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/v.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished(finishTimeoutMs));

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(fileSha256(path(QStringLiteral("v.zip"))), sha256(newContent));
    // Started over: a request without a range after the first one.
    const QList<TestHttpServer::Request> requests = server->requestsFor("/v.zip");
    int fromZero = 0;
    for (const TestHttpServer::Request &request : requests)
        fromZero += request.hasHeader("Range") ? 0 : 1;
    // One is the very first request, the other the single fresh start. A third would mean the
    // download started over more than once.
    QCOMPARE(fromZero, 2);
}

void TstSeveralConnections::wholeFileIsCheckedAgainstTheAnnouncedDigest_data()
{
    QTest::addColumn<bool>("right");
    QTest::newRow("right Repr-Digest") << true;
    QTest::newRow("wrong Repr-Digest") << false;
}

void TstSeveralConnections::wholeFileIsCheckedAgainstTheAnnouncedDigest()
{
    QFETCH(bool, right);
    const QByteArray content = makeContent(4 * 1024 * 1024 + 1, 5);
    TestHttpServer::Reply reply = throttledFile(content, "\"d-1\"");
    // The wrong digest belongs to other bytes of the same length, so the size cannot reveal the
    // mismatch.
    reply.setHeader("Repr-Digest", reprDigestOf(right ? content : makeContent(content.size(), 6)));
    server->setReply("/d.zip", reply);

    DownloadService service(referer);
    configure(service, 4);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/d.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished(finishTimeoutMs));

    // Several ranges were under way together, so the bytes did not arrive in file order, and the
    // digest still has to be that of the file from front to back.
    QVERIFY(server->mostAnswersInFlight("/d.zip") >= 2);
    if (right) {
        QCOMPARE(observer.reason(), QString());
        QCOMPARE(fileSha256(path(QStringLiteral("d.zip"))), sha256(content));
        return;
    }
    QCOMPARE(observer.reason(), QStringLiteral("下载文件校验失败，请重新下载"));
    // A file that fails the check leaves nothing behind: no finished file, no partial file and no
    // sidecar.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstSeveralConnections::killedWhileSeveralConnectionsWriteIsResumedTwentyTimesInARow()
{
    const int kills = 20;
    // Four connections at 2,048,000 bytes a second need about 4 seconds for 32 MiB, and the killed
    // runs share that work between them.
    const QByteArray content = makeContent(32 * 1024 * 1024, 7);
    TestHttpServer::Reply reply = throttledFile(content, "\"k-1\"");
    reply.setHeader("Repr-Digest", reprDigestOf(content));
    server->setReply("/k.bin", reply);
    const QString part = path(QStringLiteral("k.bin.part"));
    // Together with the program name these make the four arguments that main checks for.
    const QStringList arguments{QString::fromLatin1(childRole), server->url(QStringLiteral("/k.bin")), dir->path()};

    int killedWithSeveral = 0;
    for (int i = 0; i < kills; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForStarted());
        // Killed once several connections write, a little later each time, at random.
        QVERIFY(QTest::qWaitFor([&] { return server->answersInFlight("/k.bin") >= 2 || child.state() != QProcess::Running; },
                                finishTimeoutMs));
        QTest::qWait(QRandomGenerator::global()->bounded(200));
        // A connection is between two of its requests now and then: the kill waits for a moment
        // when several are open again, so that a busy machine's timing does not decide what is tried.
        // Counted below, at the kill itself.
        (void)QTest::qWaitFor(
            [&] { return server->answersInFlight("/k.bin") >= 2 || child.state() != QProcess::Running; }, 5000);
        // A child that ended by itself leaves nothing to kill. The loop stops, and the count after
        // it decides whether enough kills hit several connections.
        if (child.state() != QProcess::Running)
            break;
        killedWithSeveral += server->answersInFlight("/k.bin") >= 2 ? 1 : 0;
        child.kill();
        QVERIFY(child.waitForFinished());
        // Shows that the process was really cut off and did not leave by its normal way out.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Answers to the dead child must be gone first, or they would count towards the two that
        // the next round waits for.
        QVERIFY(QTest::qWaitFor([&] { return server->answersInFlight("/k.bin") == 0; }, 10000));
        // The next run can only go on from what this record says, so it has to be there after each
        // kill, though the child had no chance to tidy up.
        QVERIFY(QFileInfo::exists(PartialSidecar::pathFor(part)));
    }
    QVERIFY2(killedWithSeveral >= kills / 2, qPrintable(QString::number(killedWithSeveral)));

    // The last run is left alone and must finish the file from the pieces the killed ones kept.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(finishTimeoutMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(fileSha256(path(QStringLiteral("k.bin"))), sha256(content));
    QVERIFY(!QFile::exists(part));
    // Each run went on from what the runs before kept: only the very first request has no range.
    const QList<TestHttpServer::Request> requests = server->requestsFor("/k.bin");
    // The server outlives the children, so its list spans all the runs.
    QVERIFY(!requests.first().hasHeader("Range"));
    for (int i = 1; i < requests.size(); ++i) {
        QVERIFY2(requests[i].hasHeader("Range"), "a run began again from byte 0");
        QCOMPARE(requests[i].header("If-Range"), QByteArray("\"k-1\""));
    }
}

void TstSeveralConnections::suspendedRangesAreKeptCountedAndContinued()
{
    const QByteArray content = makeContent(6 * 1024 * 1024, 8);
    server->setReply("/s.zip", throttledFile(content, "\"s-1\""));
    const QString url = server->url(QStringLiteral("/s.zip"));
    {
        // The first service is destroyed at the end of this block, so the second has only the
        // folder's contents to go on.
        DownloadService first(referer);
        configure(first, 4);
        connect(&first, &DownloadService::progress, this, [&](quint64 received, quint64 total) {
            if (received >= total / 3 && server->answersInFlight("/s.zip") >= 2)
                first.suspend();
        });
        first.start(url, dir->path(), QString());
        QVERIFY(QTest::qWaitFor([&] { return !first.isRunning(); }, finishTimeoutMs));
    }
    PartialSidecar kept;
    QCOMPARE(PartialSidecar::load(path(QStringLiteral("s.zip.part.meta")), &kept), PartialSidecar::Status::Loaded);
    QVERIFY(kept.recordsRanges);
    qint64 keptBytes = 0;
    // The end of a range is exclusive, so its length is the plain difference.
    for (const auto &range : kept.doneRanges)
        keptBytes += range.second - range.first;
    // The bytes kept count, wherever they lie.
    QCOMPARE(DownloadService::keptPercent(url, dir->path(), QString()), int(keptBytes * 100 / content.size()));
    // The suspend comes once a third, 2097152 bytes, is reported, and what was reported must also
    // have been recorded.
    QVERIFY(keptBytes >= content.size() / 3);

    // Forgets the first service's requests, which rightly asked for the bytes now kept and would
    // fail the overlap check below.
    server->clearRequests();
    DownloadService second(referer);
    configure(second, 4);
    Observer observer(&second);
    second.start(url, dir->path(), QString());
    QVERIFY(observer.waitFinished(finishTimeoutMs));
    QCOMPARE(observer.reason(), QString());
    // The very first progress signal already includes the kept bytes, so the count does not start
    // from zero.
    QCOMPARE(observer.progress.first().value(0).toULongLong(), quint64(keptBytes));
    QCOMPARE(fileSha256(path(QStringLiteral("s.zip"))), sha256(content));
    // What was kept was not asked for again.
    for (const TestHttpServer::Request &request : server->requestsFor("/s.zip")) {
        // Cuts off the six characters of "bytes=". A missing header leaves no dash, and a range
        // without a start has it at 0; both fail the check below.
        const QByteArray range = request.header("Range").mid(6);
        const int dash = range.indexOf('-');
        QVERIFY(dash > 0);
        const qint64 begin = range.left(dash).toLongLong();
        // The header's end is inclusive, the sidecar's is not: "bytes=100-199" becomes 100 to 200.
        // An open end, "bytes=100-", reaches to the end of the file. Ranges that merely touch do
        // not overlap.
        const qint64 end = dash + 1 < range.size() ? range.mid(dash + 1).toLongLong() + 1 : content.size();
        for (const auto &done : kept.doneRanges)
            QVERIFY2(end <= done.first || done.second <= begin, request.header("Range").constData());
        QCOMPARE(request.header("If-Range"), QByteArray("\"s-1\""));
    }
}

void TstSeveralConnections::aStartThatCannotOpenItsFileRecordsNothingOfTheLastOne()
{
    const QByteArray content = makeContent(6 * 1024 * 1024, 9);
    server->setReply("/s.zip", throttledFile(content, "\"s-1\""));
    // One service makes both starts on purpose: it still has the first file's ranges behind it
    // when the second start fails.
    DownloadService service(referer);
    configure(service, 4);
    Observer observer(&service);
    connect(&service, &DownloadService::progress, this, [&](quint64 received, quint64 total) {
        if (received >= total / 3 && server->answersInFlight("/s.zip") >= 2)
            service.suspend();
    });
    service.start(server->url(QStringLiteral("/s.zip")), dir->path(), QString());
    QVERIFY(QTest::qWaitFor([&] { return !service.isRunning(); }, finishTimeoutMs));
    PartialSidecar suspended;
    QCOMPARE(PartialSidecar::load(path(QStringLiteral("s.zip.part.meta")), &suspended), PartialSidecar::Status::Loaded);
    QVERIFY(suspended.recordsRanges);

    // Another file, whose partial name a folder holds: that start fails before a byte.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("other.zip.part")));
    service.start(server->url(QStringLiteral("/other.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished(finishTimeoutMs));
    // The suspend sent no finished signal, so the one counted here belongs to the failed start.
    QCOMPARE(observer.finished.count(), 1);
    QVERIFY(!observer.finished.first().value(0).toBool());
    QVERIFY(!QFile::exists(path(QStringLiteral("other.zip.part.meta"))));
    // -1 stands for nothing kept, which differs from a kept share of 0 percent.
    QCOMPARE(DownloadService::keptPercent(server->url(QStringLiteral("/other.zip")), dir->path(), QString()), -1);
    PartialSidecar still;
    QCOMPARE(PartialSidecar::load(path(QStringLiteral("s.zip.part.meta")), &still), PartialSidecar::Status::Loaded);
    // The failed start must neither empty nor rewrite the first file's record, so its ranges are
    // compared one for one.
    QCOMPARE(still.doneRanges, suspended.doneRanges);
}

int main(int argc, char **argv)
{
    // Checked before Qt Test sees the arguments, which it would otherwise read as its own options.
    // The count comes first so that argv[1] is known to exist, and returning here keeps to one
    // QCoreApplication in each process.
    if (argc == 4 && qstrcmp(argv[1], childRole) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstSeveralConnections test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_severalconnections.moc"
