#include "download/downloadservice.h"
#include "download/keptdigest.h"
#include "download/partialsidecar.h"
#include "downloadchecks.h"
#include "startuplogwatch.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString referer = QStringLiteral("http://dl.tessara.test");
const char *const childRole = "--download-child";
constexpr int finishTimeoutMs = 60000;
// Silence that counts as a stall in the fault tests: long enough that a loaded machine's pause is not
// taken for one, short of the 20 s that their stalled answers keep still.
constexpr int stallTimeoutMs = 5000;

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray rangeFor(qint64 offset)
{
    return offset == 0 ? QByteArray() : "bytes=" + QByteArray::number(offset) + '-';
}

// A loopback-only name that the resolver refuses before asking anyone: a label over 63 characters.
QString unresolvableHost()
{
    return QString(64, QLatin1Char('x')) + QStringLiteral(".invalid");
}

// A file reply with a strong ETag of its content, as real servers send, so that a resume can be proved.
TestHttpServer::Reply identifiedFile(const QByteArray &content)
{
    return TestHttpServer::Reply::file(content).setHeader("ETag", '"' + sha256(content).left(16) + '"');
}

// A file reply sent slowly enough that a transfer can be stopped in its middle.
// The same answer, sending nothing after `bytes` until released: a run stopped there keeps exactly
// that much, however late a loaded machine reads.
TestHttpServer::Reply stoppingAfter(TestHttpServer::Reply reply, qint64 bytes)
{
    reply.stallAfterBytes = bytes;
    return reply;
}

TestHttpServer::Reply slowFile(const QByteArray &content, int chunkSize = 4096, int chunkDelayMs = 2)
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.chunkSize = chunkSize;
    reply.chunkDelayMs = chunkDelayMs;
    return reply;
}

// Child role: one download in a process of its own, which the test kills at a byte of its choosing.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DownloadService service(referer);
    QObject::connect(&service, &DownloadService::finished, &app,
                     [&app](bool success, const QString &) { app.exit(success ? 0 : 1); });
    service.start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                  QString::fromLocal8Bit(argv[4]));
    return app.exec();
}

} // namespace

enum class Scenario {
    IgnoresRange,
    IgnoresRangeWithoutLength,
    RangeAnsweredFromElsewhere,
    RedirectKeepsRange,
    RedirectWithoutLocation,
    RedirectLoop,
    NoContent,
    CompressesAnyway,
    RangeNotSatisfiableWithPage,
    RangeNotSatisfiableSmallerFile,
    NotFoundWithPage,
};
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(TestHttpServer::Reply)

class TstDownloadService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void freshDownloadYieldsIdenticalFileWithFixedHeaders_data();
    void freshDownloadYieldsIdenticalFileWithFixedHeaders();
    void partialFileIsContinuedWithRangeAndCountedInProgress();
    void pauseAndResumeFiveTimesInOneTransferYieldIdenticalFile();
    void killedProcessIsResumedWithRangeTwentyTimesInARow_data();
    void killedProcessIsResumedWithRangeTwentyTimesInARow();
    void serverMisbehaviourNeverLeavesWrongFileUnderFinalName_data();
    void serverMisbehaviourNeverLeavesWrongFileUnderFinalName();
    void httpsIsFetchedButNeverRedirectedDownToHttp();
    void fileNameFollowsHintThenUrlThenDefault_data();
    void fileNameFollowsHintThenUrlThenDefault();
    void invalidAddressEndsAtOnceAndCreatesNothing_data();
    void invalidAddressEndsAtOnceAndCreatesNothing();
    void uncreatableSaveFolderFails();
    void unopenablePartialFileFailsAndIsKept();
    void occupiedFinalNameKeepsPartialAndLaterStartCompletesIt();
    void unknownHostFailsWithHostNotFoundCode();
    void cancelWhileRunningEndsOnceAndRemovesPartial();
    void cancelWhilePausedEndsOnceAndRemovesPartial();
    void partialFileTakenWhilePausedFailsOnResume();
    void repeatedCallsInTheWrongStateDoNothing();
    void destroyingServiceAbortsAndRemovesPartial();
    void suspendKeepsPartialAndSidecarAndNextStartResumesFromThem();
    void fileChangedOnServerBetweenRunsIsDownloadedAgainNeverSpliced_data();
    void fileChangedOnServerBetweenRunsIsDownloadedAgainNeverSpliced();
    void transientFaultsAreRetriedWithRangeUntilTheFileIsWhole_data();
    void transientFaultsAreRetriedWithRangeUntilTheFileIsWhole();
    void faultsThatOutlastTheTriesFailWithTheirCode_data();
    void faultsThatOutlastTheTriesFailWithTheirCode();
    void aServerThatGoesAwayAfterADropIsWaitedForWithinTheTries_data();
    void aServerThatGoesAwayAfterADropIsWaitedForWithinTheTries();
    void pauseAndCancelTakeEffectAtOnceWhileARetryWaits_data();
    void pauseAndCancelTakeEffectAtOnceWhileARetryWaits();
    void announcedSha256IsCheckedBeforeTheFinalName_data();
    void announcedSha256IsCheckedBeforeTheFinalName();
    void theKeptDigestBelongsToTheFileUnderItsName_data();
    void theKeptDigestBelongsToTheFileUnderItsName();
    void aKeptDigestIsReadOnlyWhenWellFormed_data();
    void aKeptDigestIsReadOnlyWhenWellFormed();
    void resumeWithoutProofStartsAgainAndNeverSplices_data();
    void resumeWithoutProofStartsAgainAndNeverSplices();
    void changedFileIsToldByItsTagOrDateOnA206_data();
    void changedFileIsToldByItsTagOrDateOnA206();
    void linksInTheSaveFolderAreNeverFollowed_data();
    void linksInTheSaveFolderAreNeverFollowed();
    void triesEndWhenNoTryGrowsTheFile_data();
    void triesEndWhenNoTryGrowsTheFile();
    void busyServerDuringTheTriesIsWaitedFor_data();
    void busyServerDuringTheTriesIsWaitedFor();
    void busyServerBeforeAnyDropIsFinal();
    void partialFileOutlivesNetworkFailuresAndIsResumedByTheNextStart();
    void sizeKnownFromTheHeadersIsCheckedAgainstFreeSpaceAtOnce_data();
    void sizeKnownFromTheHeadersIsCheckedAgainstFreeSpaceAtOnce();
    void aKeptPartialStaysWhenTheRestDoesNotFit();
    void readOnlySaveFolderIsToldApartFromAFileInUse_data();
    void readOnlySaveFolderIsToldApartFromAFileInUse();
    void pauseAndResumeAtTheEndFinishOncePerStart_data();
    void pauseAndResumeAtTheEndFinishOncePerStart();
    void randomPausesAndRestartsEndOncePerStart();
    void stoppedAtTheLastBytesEndsOnce_data();
    void stoppedAtTheLastBytesEndsOnce();
    void keptPartialIsOfferedOnlyWhenItCanBeContinued_data();
    void keptPartialIsOfferedOnlyWhenItCanBeContinued();

private:
    QString path(const QString &name) const { return QDir(dir->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
};

void TstDownloadService::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TstDownloadService::cleanup()
{
    server.reset();
    dir.reset();
}

void TstDownloadService::freshDownloadYieldsIdenticalFileWithFixedHeaders_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("with Content-Length") << false << 0;
    QTest::newRow("in pieces with Content-Length") << false << 65536;
    QTest::newRow("chunked without Content-Length") << true << 65536;
}

void TstDownloadService::freshDownloadYieldsIdenticalFileWithFixedHeaders()
{
    QFETCH(bool, chunked);
    QFETCH(int, chunkSize);
    const QByteArray content = makeContent(700 * 1024 + 3, 1);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.chunked = chunked;
    reply.chunkSize = chunkSize;
    server->setReply("/files/setup.zip", reply);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/files/setup.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QString());
    QVERIFY(observer.success());
    QCOMPARE(service.filePath(), path(QStringLiteral("setup.zip")));
    QCOMPARE(fileSha256(service.filePath()), sha256(content));
    QVERIFY(!QFile::exists(path(QStringLiteral("setup.zip.part"))));
    QVERIFY(!service.isRunning());

    const QList<TestHttpServer::Request> requests = server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].header("User-Agent"), QByteArray("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"));
    QCOMPARE(requests[0].header("Referer"), referer.toUtf8());
    QCOMPARE(requests[0].header("Accept-Encoding"), QByteArray("identity"));
    QVERIFY(!requests[0].hasHeader("Range"));

    QVERIFY(!observer.progress.isEmpty());
    const QList<QVariant> last = observer.progress.last();
    QCOMPARE(last.value(0).toULongLong(), quint64(content.size()));
    QCOMPARE(last.value(1).toULongLong(), chunked ? quint64(0) : quint64(content.size()));
    for (const QList<QVariant> &report : qAsConst(observer.progress)) {
        if (chunked)
            QCOMPARE(report.value(3).toLongLong(), qint64(-1));
        QVERIFY(report.value(2).toLongLong() >= 0);
    }
}

void TstDownloadService::partialFileIsContinuedWithRangeAndCountedInProgress()
{
    const QByteArray content = makeContent(5000, 2);
    // An older version's partial file, without a sidecar: the whole-file digest checked at the end
    // proves the resumed answer.
    server->setReply("/a.zip", TestHttpServer::Reply::file(content).setHeader("Repr-Digest", reprDigestOf(content)));
    QVERIFY(writeFile(path(QStringLiteral("a.zip.part")), content.left(1000)));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/a.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(server->requests().value(0).header("Range"), QByteArray("bytes=1000-"));
    // The bytes already on disk are told at once; without a sidecar the total is learned from the answer.
    QVERIFY(observer.progress.size() >= 2);
    const QList<QVariant> first = observer.progress.first();
    QCOMPARE(first.value(0).toULongLong(), quint64(1000));
    QCOMPARE(first.value(1).toULongLong(), quint64(0));
    QCOMPARE(first.value(3).toLongLong(), qint64(-1));
    const QList<QVariant> second = observer.progress.at(1);
    QVERIFY(second.value(0).toULongLong() > 1000);
    QCOMPARE(second.value(1).toULongLong(), quint64(5000));
    QCOMPARE(observer.progress.last().value(0).toULongLong(), quint64(5000));
    QCOMPARE(fileSha256(path(QStringLiteral("a.zip"))), sha256(content));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.zip.part"))));
}

void TstDownloadService::pauseAndResumeFiveTimesInOneTransferYieldIdenticalFile()
{
    const int size = 3 * 1024 * 1024;
    const QByteArray content = makeContent(size, 3);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.chunkSize = 7919;
    reply.chunkDelayMs = 1;
    reply.setHeader("ETag", "\"big-1\"");
    server->setReply("/big.bin", reply);
    const QString part = path(QStringLiteral("big.bin.part"));

    DownloadService service(referer);
    Observer observer(&service);
    QList<qint64> pausedSizes;
    QList<quint64> thresholds;
    for (int i = 0; i < 5; ++i)
        thresholds.append(quint64(size) / 6 * quint64(i + 1) - QRandomGenerator::global()->bounded(size / 8));
    connect(&service, &DownloadService::progress, this, [&](quint64 received) {
        if (!thresholds.isEmpty() && received >= thresholds.first()) {
            thresholds.removeFirst();
            service.pause();
        }
    });
    connect(&service, &DownloadService::pausedChanged, this, [&](bool paused) {
        if (!paused)
            return;
        QVERIFY(service.isPaused());
        QVERIFY(!service.isRunning());
        pausedSizes.append(QFileInfo(part).size());
        QTimer::singleShot(0, &service, &DownloadService::resume);
    });
    service.start(server->url(QStringLiteral("/big.bin")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(pausedSizes.size(), 5);
    QCOMPARE(observer.pausedChanged.count(), 10);
    const QList<TestHttpServer::Request> requests = server->requests();
    QCOMPARE(requests.size(), 6);
    QVERIFY(!requests[0].hasHeader("Range"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(requests[i + 1].header("Range"), rangeFor(pausedSizes[i]));
    QCOMPARE(fileSha256(path(QStringLiteral("big.bin"))), sha256(content));
    QVERIFY(!QFile::exists(part));
}

void TstDownloadService::killedProcessIsResumedWithRangeTwentyTimesInARow_data()
{
    QTest::addColumn<bool>("identified");  // the server sends ETag and Repr-Digest, else only Last-Modified
    QTest::newRow("with Last-Modified only") << false;
    QTest::newRow("with ETag and Repr-Digest") << true;
}

void TstDownloadService::killedProcessIsResumedWithRangeTwentyTimesInARow()
{
    QFETCH(bool, identified);
    const int kills = 20;
    const int size = 4 * 1024 * 1024;
    const QByteArray content = makeContent(size, 4);
    TestHttpServer::Reply reply = slowFile(content, 7919, 1);
    if (identified) {
        reply.setHeader("ETag", "\"kill-1\"");
        reply.setHeader("Repr-Digest", reprDigestOf(content));
    } else {
        reply.setHeader("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
    }
    server->setReply("/kill.bin", reply);
    const QString part = path(QStringLiteral("kill.bin.part"));
    const QStringList arguments{QString::fromLatin1(childRole), server->url(QStringLiteral("/kill.bin")),
                                dir->path(), QString()};

    // Kill points at random offsets spread over the first three quarters, one per segment, leaving a
    // tail so that every kill lands mid-transfer.
    const int segment = size / 4 * 3 / kills;
    QList<qint64> startOffsets;
    for (int i = 0; i < kills; ++i) {
        startOffsets.append(QFileInfo(part).size());
        const qint64 threshold = qMax(startOffsets.last() + 1,
                                      qint64(segment) * i + 1 + QRandomGenerator::global()->bounded(segment));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo(part).size() < threshold && child.state() == QProcess::Running
               && waited.elapsed() < finishTimeoutMs)
            QTest::qWait(1);
        child.kill();  // SIGKILL: nothing of the child runs after this
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo(part).size() >= threshold);
        QVERIFY(QFileInfo::exists(PartialSidecar::pathFor(part)));  // written before the first body byte
    }

    startOffsets.append(QFileInfo(part).size());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(finishTimeoutMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QList<TestHttpServer::Request> requests = server->requests();
    QCOMPARE(requests.size(), kills + 1);
    for (int i = 0; i <= kills; ++i) {
        QCOMPARE(requests[i].header("Range"), rangeFor(startOffsets[i]));
        if (i > 0)
            QVERIFY2(requests[i].hasHeader("Range"), "a restart began again from byte 0");
        if (i > 0)
            QCOMPARE(requests[i].header("If-Range"),
                     identified ? QByteArray("\"kill-1\"") : QByteArray("Wed, 21 Oct 2015 07:28:00 GMT"));
    }
    QCOMPARE(fileSha256(path(QStringLiteral("kill.bin"))), sha256(content));
    QVERIFY(!QFile::exists(part));
    QVERIFY(!QFile::exists(PartialSidecar::pathFor(part)));
}

void TstDownloadService::serverMisbehaviourNeverLeavesWrongFileUnderFinalName_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("partialBytes");  // bytes of the real file already in the partial file
    QTest::addColumn<QString>("reason");    // empty: the real file must arrive
    QTest::addColumn<bool>("partialKept");

    const QString mismatch = QStringLiteral("文件大小不匹配，可能损坏，建议重新下载");
    QTest::newRow("ignores range, with length") << Scenario::IgnoresRange << 1000 << QString() << false;
    QTest::newRow("ignores range, no length") << Scenario::IgnoresRangeWithoutLength << 1000 << QString() << false;
    QTest::newRow("206 from another offset") << Scenario::RangeAnsweredFromElsewhere << 1000 << mismatch << false;
    QTest::newRow("redirect keeps range") << Scenario::RedirectKeepsRange << 1000 << QString() << false;
    QTest::newRow("redirect without location")
        << Scenario::RedirectWithoutLocation << 0 << QStringLiteral("下载失败：301（网络错误）") << false;
    QTest::newRow("redirect loop") << Scenario::RedirectLoop << 1000 << QStringLiteral("下载失败：10（下载地址跳转次数过多）") << true;
    QTest::newRow("no content") << Scenario::NoContent << 0 << QStringLiteral("下载失败：299（服务器的回答不是所需的文件）") << false;
    QTest::newRow("compresses anyway") << Scenario::CompressesAnyway << 0 << QStringLiteral("下载失败：299（服务器的回答不是所需的文件）") << false;
    QTest::newRow("416 with page for complete partial")
        << Scenario::RangeNotSatisfiableWithPage << 5000 << QString() << false;
    QTest::newRow("416 naming a smaller file") << Scenario::RangeNotSatisfiableSmallerFile << 5000 << mismatch << false;
    const QString notFound = QStringLiteral("下载失败：203（服务器上没有这个文件）");
    QTest::newRow("404 with page") << Scenario::NotFoundWithPage << 0 << notFound << false;
    // A failure that is not the file's fault keeps what arrived, for the next try to resume.
    QTest::newRow("404 with page after partial") << Scenario::NotFoundWithPage << 1000 << notFound << true;
}

void TstDownloadService::serverMisbehaviourNeverLeavesWrongFileUnderFinalName()
{
    QFETCH(Scenario, scenario);
    QFETCH(int, partialBytes);
    QFETCH(QString, reason);
    QFETCH(bool, partialKept);

    const QByteArray content = makeContent(5000, 5);
    const QByteArray page = "<html>\r\n<head><title>error</title></head>\r\n<body>\r\n<center><h1>error</h1></center>"
                            "\r\n<hr><center>server</center>\r\n</body>\r\n</html>\r\n";
    const QString finalPath = path(QStringLiteral("s.zip"));
    const QString part = finalPath + QStringLiteral(".part");
    if (partialBytes > 0) {
        QVERIFY(writeFile(part, content.left(partialBytes)));
        // The sidecar of an earlier run, naming the file that the real answers identify.
        PartialSidecar sidecar;
        sidecar.etag = "\"s-1\"";
        sidecar.size = content.size();
        QCOMPARE(sidecar.save(PartialSidecar::pathFor(part)), PartialSidecar::Status::Loaded);
    }

    QByteArray filePath = "/s.zip";
    TestHttpServer::Reply reply;
    switch (scenario) {
    case Scenario::IgnoresRange:
        reply = TestHttpServer::Reply::text(content);
        break;
    case Scenario::IgnoresRangeWithoutLength:
        reply = TestHttpServer::Reply::text(content);
        reply.chunked = true;
        break;
    case Scenario::RangeAnsweredFromElsewhere:
        reply = TestHttpServer::Reply::text(content, 206);
        reply.setHeader("Content-Range", "bytes 0-4999/5000");
        break;
    case Scenario::RedirectKeepsRange:
        reply = TestHttpServer::Reply::redirect(302, "/store/s.zip");
        server->setReply("/store/s.zip", TestHttpServer::Reply::file(content).setHeader("ETag", "\"s-1\""));
        filePath = "/store/s.zip";
        break;
    case Scenario::RedirectWithoutLocation:
        reply = TestHttpServer::Reply::text("moved", 302);
        break;
    case Scenario::RedirectLoop:
        reply = TestHttpServer::Reply::redirect(307, "/s.zip");
        break;
    case Scenario::NoContent:
        reply = TestHttpServer::Reply::text(QByteArray(), 204);
        break;
    case Scenario::CompressesAnyway:
        reply = TestHttpServer::Reply::text(qCompress(content));
        reply.setHeader("Content-Encoding", "gzip");
        break;
    case Scenario::RangeNotSatisfiableWithPage:
    case Scenario::RangeNotSatisfiableSmallerFile:
        reply = TestHttpServer::Reply::text(page, 416);
        reply.setHeader("Content-Type", "text/html");
        reply.setHeader("Content-Range", scenario == Scenario::RangeNotSatisfiableWithPage ? "bytes */5000"
                                                                                          : "bytes */4000");
        break;
    case Scenario::NotFoundWithPage:
        reply = TestHttpServer::Reply::text(page, 404);
        reply.setHeader("Content-Type", "text/html");
        break;
    }
    server->setReply("/s.zip", reply);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/s.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QTest::qWait(50);  // a second finished would arrive from the event loop

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), reason);
    QCOMPARE(observer.success(), reason.isEmpty());
    if (reason.isEmpty())
        QCOMPARE(fileSha256(finalPath), sha256(content));
    else
        QVERIFY(!QFileInfo::exists(finalPath));
    QCOMPARE(QFileInfo::exists(part), partialKept);
    QVERIFY(!server->requestsFor(filePath).isEmpty());
    for (const TestHttpServer::Request &request : server->requests()) {
        QCOMPARE(request.header("Range"), rangeFor(partialBytes));
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }
}

void TstDownloadService::httpsIsFetchedButNeverRedirectedDownToHttp()
{
    const QByteArray content = makeContent(100000, 12);
    server->setReply("/plain.zip", TestHttpServer::Reply::file(content));
    TestHttpServer secure(TestHttpServer::Scheme::Https);
    QVERIFY(secure.start());
    secure.trustCertificateInDefaultSslConfiguration();
    secure.setReply("/s.zip", TestHttpServer::Reply::file(content));
    secure.setReply("/down.zip", TestHttpServer::Reply::redirect(302, server->url(QStringLiteral("/plain.zip")).toUtf8()));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(secure.url(QStringLiteral("/s.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(fileSha256(path(QStringLiteral("s.zip"))), sha256(content));

    observer.finished.clear();
    service.start(secure.url(QStringLiteral("/down.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：11（下载地址跳转到了不安全的地址）"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("down.zip"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("down.zip.part"))));
    QCOMPARE(server->requestCount(), 0);
}

void TstDownloadService::fileNameFollowsHintThenUrlThenDefault_data()
{
    QTest::addColumn<QString>("urlPath");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("hint") << QStringLiteral("/x/url.zip") << QStringLiteral("hint.zip") << QStringLiteral("hint.zip");
    QTest::newRow("hint's last component")
        << QStringLiteral("/x/url.zip") << QStringLiteral("../up/hint.zip") << QStringLiteral("hint.zip");
    QTest::newRow("percent-encoded url name") << QStringLiteral("/pkg/%E5%AE%89%E8%A3%85.zip") << QString()
                                              << QStringLiteral("安装.zip");
    QTest::newRow("encoded percent sign decoded once")
        << QStringLiteral("/pkg/Tessara%2541_2022.zip") << QString() << QStringLiteral("Tessara%41_2022.zip");
    QTest::newRow("twice-encoded url name decoded once")
        << QStringLiteral("/pkg/%25E5%25AE%2589.zip") << QString() << QStringLiteral("%E5%AE%89.zip");
    QTest::newRow("hint ending in slash")
        << QStringLiteral("/x/url.zip") << QStringLiteral("folder/") << QStringLiteral("url.zip");
    QTest::newRow("hint dot") << QStringLiteral("/x/url.zip") << QStringLiteral(".") << QStringLiteral("url.zip");
    QTest::newRow("hint dot dot") << QStringLiteral("/x/url.zip") << QStringLiteral("a/..") << QStringLiteral("url.zip");
    QTest::newRow("url ending in slash") << QStringLiteral("/pkg/") << QString() << QStringLiteral("Tessara_Setup.exe");
    QTest::newRow("url ending in encoded dot dot")
        << QStringLiteral("/pkg/%2E%2E") << QString() << QStringLiteral("Tessara_Setup.exe");
    QTest::newRow("url without path") << QString() << QString() << QStringLiteral("Tessara_Setup.exe");
}

void TstDownloadService::fileNameFollowsHintThenUrlThenDefault()
{
    QFETCH(QString, urlPath);
    QFETCH(QString, hint);
    QFETCH(QString, fileName);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(urlPath), dir->path(), hint);
    QVERIFY(observer.waitFinished());
    QCOMPARE(service.filePath(), path(fileName));
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：203（服务器上没有这个文件）"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstDownloadService::invalidAddressEndsAtOnceAndCreatesNothing_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/setup.zip");
    QTest::newRow("empty") << QString();
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/setup.zip");
    QTest::newRow("leading space") << QStringLiteral(" http://127.0.0.1/setup.zip");
}

void TstDownloadService::invalidAddressEndsAtOnceAndCreatesNothing()
{
    QFETCH(QString, url);
    const QString saveDir = path(QStringLiteral("new/folder"));
    DownloadService service(referer);
    Observer observer(&service);
    service.start(url, saveDir, QStringLiteral("setup.zip"));

    QCOMPARE(observer.finished.count(), 1);  // before start() returns
    QCOMPARE(observer.reason(), QStringLiteral("服务器配置的下载地址无效，请点击标题栏「联系客服」处理。"));
    QVERIFY(!observer.success());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("new"))));
    QVERIFY(!service.isRunning());
    QCOMPARE(server->requestCount(), 0);
}

void TstDownloadService::uncreatableSaveFolderFails()
{
    QVERIFY(writeFile(path(QStringLiteral("plainfile")), "x"));
    DownloadService service(referer);
    Observer observer(&service);
    // Upper-case scheme is accepted; the folder below a plain file cannot exist, even for root.
    service.start(QStringLiteral("HTTPS://127.0.0.1/a.zip"), path(QStringLiteral("plainfile/sub")), QString());

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("创建保存目录失败，请更换保存位置。"));
    QVERIFY(!service.isRunning());
    QCOMPARE(server->requestCount(), 0);
}

void TstDownloadService::unopenablePartialFileFailsAndIsKept()
{
    // A folder where the partial file belongs cannot be opened as a file, even by root.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("a.zip.part")));
    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/a.zip")), dir->path(), QString());

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
    QVERIFY(!service.isRunning());
    QVERIFY(QFileInfo(path(QStringLiteral("a.zip.part"))).isDir());
    QCOMPARE(server->requestCount(), 0);
}

void TstDownloadService::occupiedFinalNameKeepsPartialAndLaterStartCompletesIt()
{
    const QByteArray content = makeContent(20000, 6);
    server->setReply("/a.zip", identifiedFile(content));
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("a.zip/inside")));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/a.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
    QCOMPARE(fileSha256(path(QStringLiteral("a.zip.part"))), sha256(content));
    QVERIFY(QFileInfo(path(QStringLiteral("a.zip"))).isDir());

    // Once the name is free, the complete partial file takes it through the 416 answer.
    QVERIFY(QDir(path(QStringLiteral("a.zip"))).removeRecursively());
    observer.finished.clear();
    service.start(server->url(QStringLiteral("/a.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QString());
    QVERIFY(observer.success());
    QCOMPARE(server->requests().value(1).header("Range"), rangeFor(content.size()));
    QCOMPARE(fileSha256(path(QStringLiteral("a.zip"))), sha256(content));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.zip.part"))));
}

void TstDownloadService::unknownHostFailsWithHostNotFoundCode()
{
    QVERIFY(writeFile(path(QStringLiteral("a.zip.part")), "partial"));
    DownloadService service(referer);
    Observer observer(&service);
    service.start(QStringLiteral("http://") + unresolvableHost() + QStringLiteral("/a.zip"), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：3（找不到服务器，请检查网络）"));
    QVERIFY(QFile::exists(path(QStringLiteral("a.zip.part"))));  // kept for the next try
    QVERIFY(!QFile::exists(path(QStringLiteral("a.zip"))));
}

void TstDownloadService::cancelWhileRunningEndsOnceAndRemovesPartial()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(makeContent(2 * 1024 * 1024, 8));
    reply.chunkSize = 4096;
    reply.chunkDelayMs = 5;
    server->setReply("/c.zip", reply);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/c.zip")), dir->path(), QString());
    QVERIFY(observer.progress.wait(finishTimeoutMs));
    service.cancel();
    QVERIFY(observer.waitFinished());
    QTest::qWait(50);
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("下载已取消"));
    QVERIFY(!service.isRunning());
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstDownloadService::cancelWhilePausedEndsOnceAndRemovesPartial()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(makeContent(2 * 1024 * 1024, 9));
    reply.chunkSize = 4096;
    reply.chunkDelayMs = 5;
    server->setReply("/p.zip", reply);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/p.zip")), dir->path(), QString());
    QVERIFY(observer.progress.wait(finishTimeoutMs));
    service.pause();
    QTRY_COMPARE_WITH_TIMEOUT(observer.pausedChanged.count(), 1, finishTimeoutMs);
    QVERIFY(QFileInfo(path(QStringLiteral("p.zip.part"))).size() > 0);
    QCOMPARE(observer.finished.count(), 0);

    service.cancel();
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("下载已取消"));
    QVERIFY(!service.isPaused());
    QVERIFY(!service.isRunning());
    QVERIFY(!QFile::exists(path(QStringLiteral("p.zip.part"))));

    // Nothing is left to resume.
    service.resume();
    QTest::qWait(50);
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(server->requestCount(), 1);
}

void TstDownloadService::partialFileTakenWhilePausedFailsOnResume()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(makeContent(2 * 1024 * 1024, 13));
    reply.chunkSize = 4096;
    reply.chunkDelayMs = 5;
    server->setReply("/t.zip", reply);
    const QString part = path(QStringLiteral("t.zip.part"));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/t.zip")), dir->path(), QString());
    QVERIFY(observer.progress.wait(finishTimeoutMs));
    service.pause();
    QTRY_COMPARE_WITH_TIMEOUT(observer.pausedChanged.count(), 1, finishTimeoutMs);
    QVERIFY(QFile::remove(part));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("t.zip.part")));

    service.resume();
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
    QVERIFY(!service.isRunning());
    QVERIFY(!service.isPaused());
    QCOMPARE(observer.pausedChanged.count(), 1);
    QVERIFY(QFileInfo(part).isDir());
    QCOMPARE(server->requestCount(), 1);
}

void TstDownloadService::repeatedCallsInTheWrongStateDoNothing()
{
    const QByteArray content = makeContent(1024 * 1024, 10);
    TestHttpServer::Reply reply = identifiedFile(content);
    reply.chunkSize = 4096;
    reply.chunkDelayMs = 2;
    server->setReply("/r.zip", reply);

    DownloadService service(referer);
    Observer observer(&service);
    service.resume();  // idle: nothing to resume
    service.pause();   // idle: nothing to pause
    QCOMPARE(server->requestCount(), 0);

    service.start(server->url(QStringLiteral("/r.zip")), dir->path(), QString());
    QVERIFY(observer.progress.wait(finishTimeoutMs));
    service.start(server->url(QStringLiteral("/other.zip")), dir->path(), QStringLiteral("other.zip"));
    service.resume();  // running: ignored
    QCOMPARE(service.filePath(), path(QStringLiteral("r.zip")));
    service.pause();
    service.pause();
    QTRY_COMPARE_WITH_TIMEOUT(observer.pausedChanged.count(), 1, finishTimeoutMs);
    QVERIFY(service.isPaused());
    service.resume();
    QVERIFY(service.isRunning());
    QVERIFY(observer.waitFinished());
    QTest::qWait(50);

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(observer.pausedChanged.count(), 2);
    QCOMPARE(server->requestsFor("/r.zip").size(), 2);
    QCOMPARE(server->requestsFor("/other.zip").size(), 0);
    QCOMPARE(fileSha256(path(QStringLiteral("r.zip"))), sha256(content));
}

void TstDownloadService::destroyingServiceAbortsAndRemovesPartial()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(makeContent(2 * 1024 * 1024, 11));
    reply.chunkSize = 4096;
    reply.chunkDelayMs = 5;
    server->setReply("/d.zip", reply);

    auto service = std::make_unique<DownloadService>(referer);
    Observer observer(service.get());
    service->start(server->url(QStringLiteral("/d.zip")), dir->path(), QString());
    QVERIFY(observer.progress.wait(finishTimeoutMs));
    QVERIFY(QFile::exists(path(QStringLiteral("d.zip.part"))));
    service.reset();
    QCoreApplication::processEvents();
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Starts a transfer and suspends it once at least `bytes` are in the partial file.
static bool downloadPartly(DownloadService &service, const QString &url, const QString &saveDir, quint64 bytes)
{
    bool suspended = false;
    const QMetaObject::Connection connection =
        QObject::connect(&service, &DownloadService::progress, &service, [&](quint64 received) {
            if (!suspended && received >= bytes) {
                suspended = true;
                service.suspend();
            }
        });
    service.start(url, saveDir, QString());
    QElapsedTimer waited;
    waited.start();
    while (!suspended && service.isRunning() && waited.elapsed() < finishTimeoutMs)
        QTest::qWait(5);
    QObject::disconnect(connection);
    return suspended;
}

void TstDownloadService::suspendKeepsPartialAndSidecarAndNextStartResumesFromThem()
{
    const QByteArray content = makeContent(1024 * 1024, 14);
    TestHttpServer::Reply reply = slowFile(content);
    reply.setHeader("ETag", "\"s-1\"");
    server->setReply("/k.zip", reply);
    const QString part = path(QStringLiteral("k.zip.part"));
    const QString url = server->url(QStringLiteral("/k.zip"));

    qint64 kept = 0;
    {
        auto service = std::make_unique<DownloadService>(referer);
        Observer observer(service.get());
        server->queueReply("/k.zip", stoppingAfter(reply, 300000));
        QVERIFY(downloadPartly(*service, url, dir->path(), 300000));
        server->releaseDelayedReplies();
        QVERIFY(!service->isRunning());
        QVERIFY(!service->isPaused());
        kept = QFileInfo(part).size();
        QVERIFY(kept >= 300000 && kept < content.size());
        service.reset();  // as when the window closes: destruction keeps what suspend() kept
        QCoreApplication::processEvents();
        QCOMPARE(observer.finished.count(), 0);
        QCOMPARE(observer.pausedChanged.count(), 0);
    }
    QCOMPARE(QFileInfo(part).size(), kept);
    PartialSidecar sidecar;
    QCOMPARE(PartialSidecar::load(PartialSidecar::pathFor(part), &sidecar), PartialSidecar::Status::Loaded);
    QCOMPARE(sidecar.etag, QByteArray("\"s-1\""));
    QCOMPARE(sidecar.size, qint64(content.size()));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(url, dir->path(), QString());
    // The panel can show the old share at once: bytes on disk and the size kept beside them.
    QVERIFY(!observer.progress.isEmpty());
    QCOMPARE(observer.progress.first().value(0).toULongLong(), quint64(kept));
    QCOMPARE(observer.progress.first().value(1).toULongLong(), quint64(content.size()));
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(server->requests().size(), 2);
    QCOMPARE(server->requests().at(1).header("Range"), rangeFor(kept));
    QCOMPARE(server->requests().at(1).header("If-Range"), QByteArray("\"s-1\""));
    QCOMPARE(fileSha256(path(QStringLiteral("k.zip"))), sha256(content));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("k.zip")});

    // An explicit cancel after a suspend still removes both.
    QVERIFY(QFile::remove(path(QStringLiteral("k.zip"))));
    DownloadService again(referer);
    server->queueReply("/k.zip", stoppingAfter(reply, 100000));
    QVERIFY(downloadPartly(again, url, dir->path(), 100000));
    server->releaseDelayedReplies();
    QVERIFY(QFile::exists(part));
    again.cancel();
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstDownloadService::fileChangedOnServerBetweenRunsIsDownloadedAgainNeverSpliced_data()
{
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("useEtag");        // else Last-Modified identifies the file
    QTest::addColumn<bool>("honourIfRange");  // else the server sends the range of the new file anyway
    QTest::addColumn<QString>("logLine");     // expected in the start-up log; empty: none checked

    const int size = 600 * 1024;
    const QString otherSize = QStringLiteral("续传时服务器文件大小不符（记录 %1 字节，现为 %2 字节），从头下载：c.zip");
    QTest::newRow("new ETag, same size") << size << true << true << QString();
    QTest::newRow("new ETag, other size") << size + 5000 << true << true << QString();
    QTest::newRow("new date, same size") << size << false << true << QString();
    QTest::newRow("If-Range ignored, new ETag, same size")
        << size << true << false << QStringLiteral("续传时服务器文件已更换（ETag 不同），从头下载：c.zip");
    QTest::newRow("If-Range ignored, other size")
        << size + 5000 << true << false << otherSize.arg(size).arg(size + 5000);
    QTest::newRow("If-Range ignored, only a date, smaller")
        << size - 5000 << false << false << otherSize.arg(size).arg(size - 5000);
}

void TstDownloadService::fileChangedOnServerBetweenRunsIsDownloadedAgainNeverSpliced()
{
    QFETCH(int, newSize);
    QFETCH(bool, useEtag);
    QFETCH(bool, honourIfRange);
    QFETCH(QString, logLine);

    const QByteArray oldContent = makeContent(600 * 1024, 15);
    const QByteArray newContent = makeContent(newSize, 16);
    auto identify = [useEtag](TestHttpServer::Reply reply, const QByteArray &version) {
        if (useEtag)
            reply.setHeader("ETag", "\"" + version + "\"");
        else
            reply.setHeader("Last-Modified", version == "1" ? "Wed, 21 Oct 2015 07:28:00 GMT"
                                                            : "Thu, 22 Oct 2015 09:00:00 GMT");
        return reply;
    };
    server->setReply("/c.zip", identify(slowFile(oldContent), "1"));
    server->queueReply("/c.zip", stoppingAfter(identify(slowFile(oldContent), "1"), 200000));
    const QString url = server->url(QStringLiteral("/c.zip"));
    {
        DownloadService first(referer);
        QVERIFY(downloadPartly(first, url, dir->path(), 200000));
    }
    server->releaseDelayedReplies();
    const qint64 kept = QFileInfo(path(QStringLiteral("c.zip.part"))).size();

    TestHttpServer::Reply changed = identify(TestHttpServer::Reply::file(newContent), "2");
    changed.honourIfRange = honourIfRange;
    server->setReply("/c.zip", changed);
    server->clearRequests();
    const StartupLogWatch log;
    DownloadService service(referer);
    Observer observer(&service);
    service.start(url, dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(fileSha256(path(QStringLiteral("c.zip"))), sha256(newContent));
    const QList<TestHttpServer::Request> requests = server->requests();
    QCOMPARE(requests.first().header("Range"), rangeFor(kept));
    QCOMPARE(requests.first().header("If-Range"),
             useEtag ? QByteArray("\"1\"") : QByteArray("Wed, 21 Oct 2015 07:28:00 GMT"));
    QCOMPARE(requests.size(), honourIfRange ? 1 : 2);
    if (!honourIfRange)
        QVERIFY(!requests.last().hasHeader("Range"));
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.newLines().join(QLatin1Char('\n'))));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("c.zip")});
}

void TstDownloadService::transientFaultsAreRetriedWithRangeUntilTheFileIsWhole_data()
{
    QTest::addColumn<QList<TestHttpServer::Reply>>("faults");  // answered in turn before the real file
    QTest::addColumn<QList<int>>("tries");                      // the try numbers announced

    const QByteArray content = makeContent(200000, 17);
    auto dropAfter = [&content](qint64 bytes) {
        TestHttpServer::Reply reply = identifiedFile(content);
        reply.dropAfterBytes = bytes;
        reply.chunkSize = 8192;
        reply.chunkDelayMs = 2;  // the head is read before the connection closes
        return reply;
    };
    auto stallAfter = [&content](qint64 bytes) {
        TestHttpServer::Reply reply = identifiedFile(content);
        reply.stallAfterBytes = bytes;
        reply.stallMs = 20000;
        reply.chunkSize = 8192;
        return reply;
    };
    QTest::newRow("one drop mid-body") << QList<TestHttpServer::Reply>{dropAfter(50000)} << QList<int>{1};
    QTest::newRow("drops after the headers, four times")
        << QList<TestHttpServer::Reply>{dropAfter(0), dropAfter(0), dropAfter(0), dropAfter(0)}
        << QList<int>{1, 2, 3, 4};
    QTest::newRow("drops that each bring bytes start the tries over")
        << QList<TestHttpServer::Reply>{dropAfter(30000), dropAfter(30000), dropAfter(30000), dropAfter(30000),
                                        dropAfter(30000), dropAfter(30000)}
        << QList<int>{1, 1, 1, 1, 1, 1};
    QTest::newRow("stall mid-body") << QList<TestHttpServer::Reply>{stallAfter(70000)} << QList<int>{1};
    QTest::newRow("silent before the headers, then a stall")
        << QList<TestHttpServer::Reply>{TestHttpServer::Reply::silent(20000), stallAfter(0)} << QList<int>{1, 2};
}

void TstDownloadService::transientFaultsAreRetriedWithRangeUntilTheFileIsWhole()
{
    QFETCH(QList<TestHttpServer::Reply>, faults);
    QFETCH(QList<int>, tries);

    const QByteArray content = makeContent(200000, 17);
    for (const TestHttpServer::Reply &fault : faults)
        server->queueReply("/t.zip", fault);
    server->setReply("/t.zip", identifiedFile(content));

    const StartupLogWatch log;
    DownloadService service(referer);
    service.setRetryBaseDelay(10);
    service.setStallTimeout(stallTimeoutMs);
    Observer observer(&service);
    QList<qint64> sizesWhileWaiting;
    connect(&service, &DownloadService::retrying, this, [&](int, int attempts) {
        QCOMPARE(attempts, 5);
        QVERIFY(service.isRunning());
        sizesWhileWaiting.append(QFileInfo(path(QStringLiteral("t.zip.part"))).size());
    });
    service.start(server->url(QStringLiteral("/t.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    server->releaseDelayedReplies();

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(fileSha256(path(QStringLiteral("t.zip"))), sha256(content));
    // The network layer itself sends a request once more when the connection closes before it has
    // read the answer's head; such a fault never reaches the service. So the tries announced are the
    // row's first ones, and a request may repeat the one before it, range and all.
    QList<int> announced;
    for (const QList<QVariant> &signal : qAsConst(observer.retrying))
        announced.append(signal.value(0).toInt());
    QVERIFY2(!announced.isEmpty() && tries.mid(0, announced.size()) == announced,
             qPrintable(QStringLiteral("announced %1 tries").arg(announced.size())));
    const QList<TestHttpServer::Request> requests = server->requests();
    QVERIFY(requests.size() >= faults.size() + 1);
    QVERIFY(!requests.first().hasHeader("Range"));
    // Every request resumes from what was on disk when a try began, never from before it.
    QList<QByteArray> ranges{QByteArray()};
    for (qint64 size : qAsConst(sizesWhileWaiting))
        ranges.append(rangeFor(size));
    int at = 0;
    for (const TestHttpServer::Request &request : requests) {
        const int found = ranges.indexOf(request.header("Range"), at);
        QVERIFY2(found >= 0, request.header("Range").constData());
        at = found;
    }
    QCOMPARE(requests.last().header("Range"), ranges.last());
    int logged = 0;
    for (const QString &line : log.newLines())
        logged += line.startsWith(QStringLiteral("下载中断（")) ? 1 : 0;
    QCOMPARE(logged, announced.size());
}

void TstDownloadService::faultsThatOutlastTheTriesFailWithTheirCode_data()
{
    QTest::addColumn<TestHttpServer::Reply>("fault");
    QTest::addColumn<int>("requestCount");
    QTest::addColumn<QString>("reason");

    const QByteArray content = makeContent(50000, 18);
    TestHttpServer::Reply drop = TestHttpServer::Reply::file(content);
    drop.dropAfterBytes = 0;
    TestHttpServer::Reply stall = TestHttpServer::Reply::file(content);
    stall.stallAfterBytes = 0;
    stall.stallMs = 20000;
    TestHttpServer::Reply missing = TestHttpServer::Reply::text("<html>gone</html>", 404);
    TestHttpServer::Reply forbidden = TestHttpServer::Reply::text("<html>no</html>", 403);
    QTest::newRow("dropped every time") << drop << 6 << QStringLiteral("下载失败：2（连接被服务器断开）");
    QTest::newRow("stalled every time") << stall << 6 << QStringLiteral("下载失败：4（连接超时）");
    QTest::newRow("404 is not retried") << missing << 1 << QStringLiteral("下载失败：203（服务器上没有这个文件）");
    QTest::newRow("403 is not retried") << forbidden << 1 << QStringLiteral("下载失败：201（服务器拒绝访问）");
}

void TstDownloadService::faultsThatOutlastTheTriesFailWithTheirCode()
{
    QFETCH(TestHttpServer::Reply, fault);
    QFETCH(int, requestCount);
    QFETCH(QString, reason);
    server->setReply("/f.zip", fault);

    DownloadService service(referer);
    service.setRetryBaseDelay(5);
    service.setStallTimeout(stallTimeoutMs);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/f.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    server->releaseDelayedReplies();
    QTest::qWait(50);

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), reason);
    // A dropped request may be sent once more by the network layer itself, unseen by the service.
    if (requestCount == 1)
        QCOMPARE(server->requestCount(), 1);
    else
        QVERIFY(server->requestCount() >= requestCount);
    QCOMPARE(observer.retrying.count(), requestCount - 1);
    for (int i = 0; i < observer.retrying.count(); ++i) {
        QCOMPARE(observer.retrying.at(i).value(0).toInt(), i + 1);
        QCOMPARE(observer.retrying.at(i).value(1).toInt(), 5);
    }
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstDownloadService::aServerThatGoesAwayAfterADropIsWaitedForWithinTheTries_data()
{
    QTest::addColumn<bool>("downBeforeStart");  // nothing listens when the download starts
    QTest::addColumn<int>("refusedTries");      // retries after the drop that find the port closed
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("retries");

    QTest::newRow("back after one refused try") << false << 1 << QString() << 2;
    QTest::newRow("back after four refused tries") << false << 4 << QString() << 5;
    QTest::newRow("never back") << false << 5 << QStringLiteral("下载失败：1（无法连接服务器）") << 5;
    QTest::newRow("refused before any byte is final at once")
        << true << 0 << QStringLiteral("下载失败：1（无法连接服务器）") << 0;
}

void TstDownloadService::aServerThatGoesAwayAfterADropIsWaitedForWithinTheTries()
{
    QFETCH(bool, downBeforeStart);
    QFETCH(int, refusedTries);
    QFETCH(QString, reason);
    QFETCH(int, retries);

    const QByteArray content = makeContent(200000, 19);
    TestHttpServer::Reply drop = identifiedFile(content);
    drop.dropAfterBytes = 60000;
    drop.chunkSize = 8192;
    server->queueReply("/r.zip", drop);
    const quint16 port = server->port();
    const QString url = server->url(QStringLiteral("/r.zip"));
    // The same server coming back on its port, as a restarted one would.
    TestHttpServer restarted;
    restarted.setReply("/r.zip", identifiedFile(content));
    if (downBeforeStart)
        server->stop();

    DownloadService service(referer);
    service.setRetryBaseDelay(10);
    Observer observer(&service);
    qint64 kept = -1;
    connect(&service, &DownloadService::retrying, this, [&](int attempt, int) {
        if (attempt == 1) {
            kept = QFileInfo(path(QStringLiteral("r.zip.part"))).size();
            server->stop();
        }
        if (attempt == refusedTries + 1)
            QVERIFY(restarted.start(port));
    });
    service.start(url, dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.reason(), reason);
    QCOMPARE(observer.retrying.count(), retries);
    if (reason.isEmpty()) {
        QCOMPARE(fileSha256(path(QStringLiteral("r.zip"))), sha256(content));
        QCOMPARE(restarted.requests().size(), 1);
        QVERIFY(kept > 0);
        QCOMPARE(restarted.requests().first().header("Range"), rangeFor(kept));
    } else {
        QVERIFY(!QFile::exists(path(QStringLiteral("r.zip"))));
        QCOMPARE(restarted.requestCount(), 0);
    }
}

void TstDownloadService::pauseAndCancelTakeEffectAtOnceWhileARetryWaits_data()
{
    QTest::addColumn<bool>("cancelling");
    QTest::newRow("pause, then resume") << false;
    QTest::newRow("cancel") << true;
}

void TstDownloadService::pauseAndCancelTakeEffectAtOnceWhileARetryWaits()
{
    QFETCH(bool, cancelling);
    const QByteArray content = makeContent(100000, 19);
    TestHttpServer::Reply drop = identifiedFile(content);
    drop.dropAfterBytes = 40000;
    server->queueReply("/w.zip", drop);
    server->setReply("/w.zip", identifiedFile(content));

    DownloadService service(referer);
    service.setRetryBaseDelay(60000);  // the wait outlasts the test unless the call ends it
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/w.zip")), dir->path(), QString());
    QVERIFY(observer.retrying.wait(finishTimeoutMs));
    QVERIFY(service.isRunning());

    if (cancelling) {
        service.cancel();
        QCOMPARE(observer.finished.count(), 1);
        QCOMPARE(observer.reason(), QStringLiteral("下载已取消"));
        QVERIFY(!service.isRunning());
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(server->requestCount(), 1);
        return;
    }
    service.pause();
    QCOMPARE(observer.pausedChanged.count(), 1);
    QVERIFY(service.isPaused());
    QVERIFY(!service.isRunning());
    const qint64 kept = QFileInfo(path(QStringLiteral("w.zip.part"))).size();
    QCOMPARE(kept, qint64(40000));
    service.resume();
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(server->requestCount(), 2);
    QCOMPARE(server->requests().at(1).header("Range"), rangeFor(kept));
    QCOMPARE(fileSha256(path(QStringLiteral("w.zip"))), sha256(content));
}

void TstDownloadService::announcedSha256IsCheckedBeforeTheFinalName_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("right");      // the value names the file's true SHA-256
    QTest::addColumn<bool>("resumed");    // a first run stops midway and a second one finishes
    QTest::addColumn<bool>("checked");    // a wrong value fails; false: the header is not one we read

    QTest::newRow("right Repr-Digest") << QByteArray("Repr-Digest") << true << false << true;
    QTest::newRow("right Repr-Digest across a resume") << QByteArray("Repr-Digest") << true << true << true;
    QTest::newRow("wrong Repr-Digest") << QByteArray("Repr-Digest") << false << false << true;
    QTest::newRow("wrong Repr-Digest across a resume") << QByteArray("Repr-Digest") << false << true << true;
    QTest::newRow("right older Digest") << QByteArray("Digest") << true << false << true;
    QTest::newRow("wrong older Digest across a resume") << QByteArray("Digest") << false << true << true;
    QTest::newRow("only another algorithm") << QByteArray("Repr-Digest-Other") << false << false << false;
}

void TstDownloadService::announcedSha256IsCheckedBeforeTheFinalName()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, right);
    QFETCH(bool, resumed);
    QFETCH(bool, checked);

    const QByteArray content = makeContent(900 * 1024 + 1, 20);
    const QByteArray named = right ? content : makeContent(900 * 1024 + 1, 21);
    const QByteArray base64 = QCryptographicHash::hash(named, QCryptographicHash::Sha256).toBase64();
    TestHttpServer::Reply reply = slowFile(content, 16384, 1);
    reply.setHeader("ETag", "\"d-1\"");
    if (header == "Repr-Digest")
        reply.setHeader("Repr-Digest", "sha-512=:" + QByteArray(86, 'A') + "==:, sha-256=:" + base64 + ':');
    else if (header == "Digest")
        reply.setHeader("Digest", "MD5=HUXZLQLMuI/KZ5KDcJPcOA==, SHA-256=" + base64);
    else
        reply.setHeader("Repr-Digest", "sha-512=:" + QByteArray(86, 'A') + "==:");
    server->setReply("/h.zip", reply);
    const QString url = server->url(QStringLiteral("/h.zip"));
    const QString finalPath = path(QStringLiteral("h.zip"));

    if (resumed) {
        server->queueReply("/h.zip", stoppingAfter(reply, 300000));
        DownloadService first(referer);
        QVERIFY(downloadPartly(first, url, dir->path(), 300000));
        server->releaseDelayedReplies();
    }
    DownloadService service(referer);
    Observer observer(&service);
    service.start(url, dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.finished.count(), 1);
    if (right || !checked) {
        QCOMPARE(observer.reason(), QString());
        QCOMPARE(fileSha256(finalPath), sha256(content));
        // The checked digest stays beside the file for a later check; an unread header keeps none.
        const QStringList beside = checked ? QStringList{QStringLiteral("h.zip"), QStringLiteral("h.zip.sha256")}
                                           : QStringList{QStringLiteral("h.zip")};
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), beside);
        QCOMPARE(KeptDigest::load(finalPath).toHex(), checked ? sha256(content) : QByteArray());
    } else {
        QCOMPARE(observer.reason(), QStringLiteral("下载文件校验失败，请重新下载"));
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
    if (resumed)
        QVERIFY(server->requests().last().hasHeader("Range"));
}

void TstDownloadService::theKeptDigestBelongsToTheFileUnderItsName_data()
{
    QTest::addColumn<bool>("announced");   // the new download comes with a Repr-Digest
    QTest::addColumn<bool>("staleRecord"); // an older file and its record stand under the name

    QTest::newRow("announced, nothing before") << true << false;
    QTest::newRow("announced, replacing an older file") << true << true;
    QTest::newRow("not announced, replacing an older file") << false << true;
    QTest::newRow("not announced, nothing before") << false << false;
}

void TstDownloadService::theKeptDigestBelongsToTheFileUnderItsName()
{
    QFETCH(bool, announced);
    QFETCH(bool, staleRecord);

    const QByteArray content = makeContent(20000, 40);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    if (announced)
        reply.setHeader("Repr-Digest", reprDigestOf(content));
    server->setReply("/r.zip", reply);
    const QString finalPath = path(QStringLiteral("r.zip"));
    if (staleRecord) {
        const QByteArray older = makeContent(20000, 41);
        QVERIFY(writeFile(finalPath, older));
        QVERIFY(KeptDigest::save(finalPath, QCryptographicHash::hash(older, QCryptographicHash::Sha256)));
    }

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/r.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(fileSha256(finalPath), sha256(content));
    // Never the older file's digest beside the new file: that would send a sound archive back.
    QCOMPARE(KeptDigest::load(finalPath).toHex(), announced ? sha256(content) : QByteArray());
    QCOMPARE(QFileInfo::exists(KeptDigest::pathFor(finalPath)), announced);
    QVERIFY(!QFileInfo::exists(KeptDigest::pathFor(finalPath) + QStringLiteral(".new")));
}

void TstDownloadService::aKeptDigestIsReadOnlyWhenWellFormed_data()
{
    const QByteArray hex = sha256("kept");
    QTest::addColumn<QByteArray>("recordText");
    QTest::addColumn<bool>("asLink");  // the record's name is a link to a file of that text
    QTest::addColumn<QByteArray>("loaded");

    QTest::newRow("as written") << hex + "  k.zip\n" << false << hex;
    QTest::newRow("upper-case digits") << hex.toUpper() + "  k.zip\n" << false << hex;
    QTest::newRow("cut short") << hex.left(40) << false << QByteArray();
    QTest::newRow("not hexadecimal") << QByteArray(64, 'z') + "  k.zip\n" << false << QByteArray();
    QTest::newRow("digits with a gap") << hex.left(30) + " " + hex.mid(30) << false << QByteArray();
    QTest::newRow("empty") << QByteArray("") << false << QByteArray();
    QTest::newRow("a link to a well-formed one") << hex + "  k.zip\n" << true << QByteArray();
}

void TstDownloadService::aKeptDigestIsReadOnlyWhenWellFormed()
{
    QFETCH(QByteArray, recordText);
    QFETCH(bool, asLink);
    QFETCH(QByteArray, loaded);

    const QString archive = path(QStringLiteral("k.zip"));
    if (asLink) {
#ifdef Q_OS_WIN
        // QFile::link makes a shortcut file there, no link the platform layer would see.
        QSKIP("no link that is a reparse point can be made here");
#endif
        QVERIFY(writeFile(path(QStringLiteral("elsewhere")), recordText));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), KeptDigest::pathFor(archive)));
    } else {
        QVERIFY(writeFile(KeptDigest::pathFor(archive), recordText));
    }
    QCOMPARE(KeptDigest::load(archive).toHex(), loaded);
}

enum class PausePoint {
    FirstReportOfAResume,  // the bytes already on disk, told before the server answers
    LastChunk,             // the report that completes the file
    DigestCheck,           // the file is whole and its hash is being finished
};
Q_DECLARE_METATYPE(PausePoint)

void TstDownloadService::resumeWithoutProofStartsAgainAndNeverSplices_data()
{
    QTest::addColumn<QByteArray>("sidecarText");  // null: no sidecar at all
    QTest::addColumn<bool>("sameFile");           // the server still has the partial file's file
    QTest::addColumn<bool>("announcesDigest");    // the server sends Repr-Digest
    QTest::addColumn<QList<QByteArray>>("ranges");  // the Range of each request, in order
    QTest::addColumn<QString>("reason");

    const QByteArray resumed = "bytes=1000-";
    const QList<QByteArray> fromZero{QByteArray()};
    const QList<QByteArray> triedThenFromZero{resumed, QByteArray()};
    const QString digest = QStringLiteral("下载文件校验失败，请重新下载");
    QTest::newRow("no sidecar, and nothing in the answer proves the file")
        << QByteArray() << false << false << triedThenFromZero << QString();
    QTest::newRow("no sidecar, the same file with its digest")
        << QByteArray() << true << true << QList<QByteArray>{resumed} << QString();
    QTest::newRow("no sidecar, a new file whose digest fails the spliced one")
        << QByteArray() << false << true << QList<QByteArray>{resumed} << digest;
    QTest::newRow("empty sidecar") << QByteArray("") << false << false << fromZero << QString();
    QTest::newRow("garbage sidecar") << QByteArray("\x89PNG\r\n\x1a\n garbage") << false << false << fromZero << QString();
    QTest::newRow("sidecar of only its first line")
        << QByteArray("tessara-partial 1\n") << false << false << fromZero << QString();
    QTest::newRow("sidecar with only a size") << QByteArray("tessara-partial 1\nsize: 5000\n") << false << false
                                              << fromZero << QString();
    QTest::newRow("sidecar cut inside its digest")
        << QByteArray("tessara-partial 1\nsize: 5000\nsha-256: 0123ab") << false << false << fromZero << QString();
}

void TstDownloadService::resumeWithoutProofStartsAgainAndNeverSplices()
{
    QFETCH(QByteArray, sidecarText);
    QFETCH(bool, sameFile);
    QFETCH(bool, announcesDigest);
    QFETCH(QList<QByteArray>, ranges);
    QFETCH(QString, reason);

    const QByteArray oldContent = makeContent(5000, 30);
    const QByteArray served = sameFile ? oldContent : makeContent(5000, 31);  // a new file of the same size
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(served);
    if (announcesDigest)
        reply.setHeader("Repr-Digest", reprDigestOf(served));
    server->setReply("/n.zip", reply);
    const QString part = path(QStringLiteral("n.zip.part"));
    QVERIFY(writeFile(part, oldContent.left(1000)));
    if (!sidecarText.isNull())
        QVERIFY(writeFile(PartialSidecar::pathFor(part), sidecarText));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/n.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), reason);
    QList<QByteArray> sent;
    for (const TestHttpServer::Request &request : server->requests())
        sent.append(request.header("Range"));
    QCOMPARE(sent, ranges);
    if (reason.isEmpty()) {
        QCOMPARE(fileSha256(path(QStringLiteral("n.zip"))), sha256(served));
        const QStringList beside = announcesDigest
                                       ? QStringList{QStringLiteral("n.zip"), QStringLiteral("n.zip.sha256")}
                                       : QStringList{QStringLiteral("n.zip")};
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), beside);
    } else {
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

void TstDownloadService::changedFileIsToldByItsTagOrDateOnA206_data()
{
    QTest::addColumn<QByteArray>("keptEtag");          // in the sidecar; empty: none
    QTest::addColumn<QByteArray>("keptDate");
    QTest::addColumn<QByteArray>("servedEtag");        // by the server, which ignores If-Range
    QTest::addColumn<QByteArray>("servedDate");
    QTest::addColumn<bool>("sameFile");
    QTest::addColumn<QByteArray>("ifRange");           // sent with the resumed request; empty: none
    QTest::addColumn<bool>("resumed");                 // the 206 was kept, else the file started over

    const QByteArray d1 = "Wed, 21 Oct 2015 07:28:00 GMT";
    const QByteArray d2 = "Thu, 22 Oct 2015 09:00:00 GMT";
    QTest::newRow("only a date, a newer one on the 206")
        << QByteArray() << d1 << QByteArray() << d2 << false << d1 << false;
    QTest::newRow("only a date, the same one") << QByteArray() << d1 << QByteArray() << d1 << true << d1 << true;
    QTest::newRow("weak tag changed") << QByteArray("W/\"v1\"") << QByteArray() << QByteArray("W/\"v2\"")
                                      << QByteArray() << false << QByteArray() << false;
    QTest::newRow("weak tag changed, same date")
        << QByteArray("W/\"v1\"") << d1 << QByteArray("W/\"v2\"") << d1 << false << QByteArray() << false;
    QTest::newRow("weak tag and date unchanged, no date sent beside the tag")
        << QByteArray("W/\"v1\"") << d1 << QByteArray("W/\"v1\"") << d1 << true << QByteArray() << true;
    QTest::newRow("weak tag unchanged proves nothing alone")
        << QByteArray("W/\"v1\"") << QByteArray() << QByteArray("W/\"v1\"") << QByteArray() << true << QByteArray()
        << false;
    QTest::newRow("strong tag unchanged, newer date")
        << QByteArray("\"s1\"") << d1 << QByteArray("\"s1\"") << d2 << false << QByteArray("\"s1\"") << false;
    QTest::newRow("strong tag unchanged") << QByteArray("\"s1\"") << d1 << QByteArray("\"s1\"") << d1 << true
                                          << QByteArray("\"s1\"") << true;
}

void TstDownloadService::changedFileIsToldByItsTagOrDateOnA206()
{
    QFETCH(QByteArray, keptEtag);
    QFETCH(QByteArray, keptDate);
    QFETCH(QByteArray, servedEtag);
    QFETCH(QByteArray, servedDate);
    QFETCH(bool, sameFile);
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, resumed);

    const QByteArray oldContent = makeContent(5000, 32);
    const QByteArray served = sameFile ? oldContent : makeContent(5000, 33);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(served);
    reply.honourIfRange = false;
    if (!servedEtag.isEmpty())
        reply.setHeader("ETag", servedEtag);
    if (!servedDate.isEmpty())
        reply.setHeader("Last-Modified", servedDate);
    server->setReply("/w.zip", reply);
    const QString part = path(QStringLiteral("w.zip.part"));
    QVERIFY(writeFile(part, oldContent.left(1000)));
    PartialSidecar sidecar;
    sidecar.etag = keptEtag;
    sidecar.lastModified = keptDate;
    sidecar.size = oldContent.size();
    QCOMPARE(sidecar.save(PartialSidecar::pathFor(part)), PartialSidecar::Status::Loaded);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/w.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.reason(), QString());
    QCOMPARE(fileSha256(path(QStringLiteral("w.zip"))), sha256(served));
    const QList<TestHttpServer::Request> requests = server->requests();
    QCOMPARE(requests.first().header("Range"), QByteArray("bytes=1000-"));
    QCOMPARE(requests.first().hasHeader("If-Range"), !ifRange.isEmpty());
    QCOMPARE(requests.first().header("If-Range"), ifRange);
    QCOMPARE(requests.size(), resumed ? 1 : 2);
    if (!resumed)
        QVERIFY(!requests.last().hasHeader("Range"));
}

void TstDownloadService::linksInTheSaveFolderAreNeverFollowed_data()
{
    QTest::addColumn<QString>("linked");     // the name in the save folder that is a link
    QTest::addColumn<bool>("partialThere");  // a partial file of 1,000 bytes lies there already
    QTest::addColumn<QString>("reason");

    const QString refused = QStringLiteral("保存位置中的下载文件是指向别处的链接，为安全起见已停止，请选择其它位置");
    QTest::newRow("partial file is a link") << QStringLiteral("l.zip.part") << false << refused;
    QTest::newRow("sidecar of a partial file is a link") << QStringLiteral("l.zip.part.meta") << true << refused;
    QTest::newRow("final name is a link") << QStringLiteral("l.zip") << false << refused;
    // Nothing to resume: the link is removed as a name and a sidecar of our own takes its place.
    QTest::newRow("sidecar of a fresh download is a link") << QStringLiteral("l.zip.part.meta") << false << QString();
}

void TstDownloadService::linksInTheSaveFolderAreNeverFollowed()
{
    QFETCH(QString, linked);
    QFETCH(bool, partialThere);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut file there, and wine shows no link of its own as a reparse point:
    // the refusal of one cannot be reached under wine. The Linux run tests it.
    QSKIP("no link that is a reparse point can be made here");
#endif

    const QByteArray content = makeContent(20000, 34);
    server->setReply("/l.zip", identifiedFile(content));
    const QString saveDir = path(QStringLiteral("save"));
    const QString outside = path(QStringLiteral("users-file.txt"));
    const QByteArray usersBytes = "a file of the user's, outside the save folder\n";
    QVERIFY(QDir().mkpath(saveDir));
    QVERIFY(writeFile(outside, usersBytes));
    const QString part = QDir(saveDir).filePath(QStringLiteral("l.zip.part"));
    if (partialThere)
        QVERIFY(writeFile(part, content.left(1000)));
    QVERIFY(QFile::link(outside, QDir(saveDir).filePath(linked)));

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/l.zip")), saveDir, QString());
    QVERIFY(observer.waitFinished());
    QTest::qWait(50);

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), reason);
    QCOMPARE(fileSha256(outside), sha256(usersBytes));
    QCOMPARE(QFileInfo(outside).size(), qint64(usersBytes.size()));
    if (reason.isEmpty()) {
        QCOMPARE(fileSha256(QDir(saveDir).filePath(QStringLiteral("l.zip"))), sha256(content));
        QVERIFY(!QFileInfo(QDir(saveDir).filePath(QStringLiteral("l.zip"))).isSymLink());
    } else {
        // The link stays as it was; a final name is never a link to elsewhere.
        QVERIFY(QFileInfo(QDir(saveDir).filePath(linked)).isSymLink());
        if (linked != QStringLiteral("l.zip"))
            QVERIFY(!QFileInfo::exists(QDir(saveDir).filePath(QStringLiteral("l.zip"))));
    }
    if (partialThere)
        QCOMPARE(fileSha256(part), sha256(content.left(1000)));
}

void TstDownloadService::triesEndWhenNoTryGrowsTheFile_data()
{
    QTest::addColumn<bool>("ignoresRange");  // else a new ETag with every answer
    QTest::newRow("server ignores ranges and drops every answer") << true;
    QTest::newRow("server has a new ETag every time and drops every answer") << false;
}

void TstDownloadService::triesEndWhenNoTryGrowsTheFile()
{
    QFETCH(bool, ignoresRange);
    const QByteArray content = makeContent(200000, 35);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.honourRange = !ignoresRange;
    reply.freshEtag = !ignoresRange;
    reply.dropAfterBytes = 30000;
    reply.chunkSize = 10000;
    reply.chunkDelayMs = 2;
    server->setReply("/g.zip", reply);

    DownloadService service(referer);
    service.setRetryBaseDelay(5);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/g.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：2（连接被服务器断开）"));
    QList<int> tries;
    for (const QList<QVariant> &signal : qAsConst(observer.retrying))
        tries.append(signal.value(0).toInt());
    // No answer after the first grew the file past where its try began: five tries, then the end.
    QCOMPARE(tries, (QList<int>{1, 2, 3, 4, 5}));
    QVERIFY(QFileInfo(path(QStringLiteral("g.zip.part"))).size() > 0);  // kept for "重新下载"
}

void TstDownloadService::busyServerDuringTheTriesIsWaitedFor_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");  // empty: none sent
    QTest::addColumn<int>("minWaitMs");          // the wait logged for the try after the busy answer
    QTest::addColumn<int>("maxWaitMs");

    QTest::newRow("503 with Retry-After in seconds") << 503 << QByteArray("1") << 1000 << 1000;
    QTest::newRow("502 without Retry-After waits the backoff") << 502 << QByteArray() << 20 << 22;
    QTest::newRow("504 with Retry-After as a date")
        << 504 << QDateTime::currentDateTimeUtc().addSecs(2).toString(Qt::RFC2822Date).toLatin1() << 0 << 2000;
    QTest::newRow("503 asking for an hour waits a minute") << 503 << QByteArray("3600") << 60000 << 60000;
}

void TstDownloadService::busyServerDuringTheTriesIsWaitedFor()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, minWaitMs);
    QFETCH(int, maxWaitMs);

    const QByteArray content = makeContent(100000, 36);
    TestHttpServer::Reply drop = identifiedFile(content);
    drop.dropAfterBytes = 40000;
    drop.chunkSize = 8192;
    drop.chunkDelayMs = 2;
    TestHttpServer::Reply busy = TestHttpServer::Reply::text("<html>busy</html>", status);
    if (!retryAfter.isEmpty())
        busy.setHeader("Retry-After", retryAfter);
    server->queueReply("/b.zip", drop);
    server->queueReply("/b.zip", busy);
    server->setReply("/b.zip", identifiedFile(content));

    const StartupLogWatch log;
    DownloadService service(referer);
    service.setRetryBaseDelay(10);
    Observer observer(&service);
    connect(&service, &DownloadService::retrying, this, [&](int attempt) {
        // The minute is not waited out here: its length is in the log, and a cancel ends it.
        if (attempt == 2 && minWaitMs == 60000)
            QTimer::singleShot(0, &service, &DownloadService::cancel);
    });
    service.start(server->url(QStringLiteral("/b.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());

    QCOMPARE(observer.retrying.count(), 2);
    QList<qint64> waits;
    for (const QString &line : log.newLines()) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^下载中断（.*），(\\d+) 毫秒后重试（(\\d)/5）：b\\.zip$")).match(line);
        if (match.hasMatch())
            waits.append(match.captured(1).toLongLong());
    }
    QCOMPARE(waits.size(), 2);
    QVERIFY2(waits.at(1) >= minWaitMs && waits.at(1) <= maxWaitMs, qPrintable(QString::number(waits.at(1))));
    if (minWaitMs == 60000) {
        QCOMPARE(observer.reason(), QStringLiteral("下载已取消"));
        return;
    }
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(fileSha256(path(QStringLiteral("b.zip"))), sha256(content));
    QCOMPARE(server->requests().last().header("Range"), QByteArray("bytes=40000-"));
}

void TstDownloadService::busyServerBeforeAnyDropIsFinal()
{
    server->setReply("/b.zip", TestHttpServer::Reply::text("<html>busy</html>", 503).setHeader("Retry-After", "1"));
    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/b.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：403（服务器暂时不可用）"));
    QCOMPARE(observer.retrying.count(), 0);
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstDownloadService::partialFileOutlivesNetworkFailuresAndIsResumedByTheNextStart()
{
    const QByteArray content = makeContent(200000, 37);
    TestHttpServer::Reply drop = identifiedFile(content);
    drop.dropAfterBytes = 60000;
    drop.chunkSize = 8192;
    drop.chunkDelayMs = 2;
    server->queueReply("/o.zip", drop);
    const quint16 port = server->port();
    const QString url = server->url(QStringLiteral("/o.zip"));
    const QString part = path(QStringLiteral("o.zip.part"));

    qint64 kept = 0;
    {
        DownloadService service(referer);
        service.setRetryBaseDelay(5);
        Observer observer(&service);
        connect(&service, &DownloadService::retrying, this, [&](int attempt) {
            if (attempt == 1)
                server->stop();  // the network stays down past the last try
        });
        service.start(url, dir->path(), QString());
        QVERIFY(observer.waitFinished());
        QCOMPARE(observer.reason(), QStringLiteral("下载失败：1（无法连接服务器）"));
        kept = QFileInfo(part).size();
        QVERIFY(kept >= 60000 - 8192);
        QVERIFY(QFileInfo::exists(PartialSidecar::pathFor(part)));
    }  // the window closes: what a failure kept stays for the next run
    QCOMPARE(QFileInfo(part).size(), kept);

    TestHttpServer back;
    back.setReply("/o.zip", identifiedFile(content));
    QVERIFY(back.start(port));
    DownloadService service(referer);
    Observer observer(&service);
    service.start(url, dir->path(), QString());  // "重新下载"
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(back.requests().size(), 1);
    QCOMPARE(back.requests().first().header("Range"), rangeFor(kept));
    QCOMPARE(fileSha256(path(QStringLiteral("o.zip"))), sha256(content));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("o.zip")});
}

void TstDownloadService::sizeKnownFromTheHeadersIsCheckedAgainstFreeSpaceAtOnce_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked");  // no length in the headers: only the writes can tell
    QTest::addColumn<QString>("reason");

    const QString noSpace = QStringLiteral("磁盘空间不足，请选择其它下载位置");
    QTest::newRow("a file that fits") << 100 * 1024 << false << QString();
    QTest::newRow("a file larger than the free space is refused on its headers") << 1024 * 1024 << false << noSpace;
    QTest::newRow("a file of unknown size larger than the free space fails on a write")
        << 1024 * 1024 << true << noSpace;
}

void TstDownloadService::sizeKnownFromTheHeadersIsCheckedAgainstFreeSpaceAtOnce()
{
    QFETCH(int, size);
    QFETCH(bool, chunked);
    QFETCH(QString, reason);
    const QString mountPoint = path(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint})
        != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root)");
    struct Unmount
    {
        QString point;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {point}); }
    } unmount{mountPoint};

    const QByteArray content = makeContent(size, 38);
    TestHttpServer::Reply reply = identifiedFile(content);
    reply.chunkSize = 16384;
    reply.chunked = chunked;
    server->setReply("/big.zip", reply);
    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/big.zip")), mountPoint, QString());
    QVERIFY(observer.waitFinished());
    QTest::qWait(50);
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), reason);
    if (reason.isEmpty()) {
        QCOMPARE(fileSha256(QDir(mountPoint).filePath(QStringLiteral("big.zip"))), sha256(content));
        return;
    }
    // Told on the answer's headers when they give the size: not one byte of the body was written.
    if (!chunked)
        QCOMPARE(observer.progress.count(), 0);
    QCOMPARE(QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TstDownloadService::aKeptPartialStaysWhenTheRestDoesNotFit()
{
    const QString mountPoint = path(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint})
        != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root)");
    struct Unmount
    {
        QString point;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {point}); }
    } unmount{mountPoint};

    // An earlier run kept 100 KiB of a file of 2 MiB; the rest cannot fit.
    const QByteArray content = makeContent(2 * 1024 * 1024, 41);
    server->setReply("/kept.zip", identifiedFile(content));
    const QString part = QDir(mountPoint).filePath(QStringLiteral("kept.zip.part"));
    QVERIFY(writeFile(part, content.left(100 * 1024)));
    PartialSidecar sidecar;
    sidecar.etag = '"' + sha256(content).left(16) + '"';
    sidecar.size = content.size();
    QCOMPARE(sidecar.save(PartialSidecar::pathFor(part)), PartialSidecar::Status::Loaded);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/kept.zip")), mountPoint, QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.reason(), QStringLiteral("磁盘空间不足，请选择其它下载位置"));
    // Told on the headers, and what was kept stays for a place with room.
    QCOMPARE(QFileInfo(part).size(), qint64(100 * 1024));
    QVERIFY(QFileInfo::exists(PartialSidecar::pathFor(part)));
    QCOMPARE(DownloadService::keptPercent(server->url(QStringLiteral("/kept.zip")), mountPoint, QString()), 4);
}

namespace {

// Makes folder read-only for this process: its permissions, or, for a user whom they do not stop,
// a read-only bind mount of it. False when neither holds.
bool makeReadOnly(const QString &folder, bool *mounted)
{
    *mounted = false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ExeGroup);
    const QString probe = QDir(folder).filePath(QStringLiteral("probe"));
    if (!QFile(probe).open(QIODevice::WriteOnly))
        return true;
    QFile::remove(probe);
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), folder, folder}) != 0)
        return false;
    *mounted = true;
    return QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), folder})
           == 0;
}

} // namespace

void TstDownloadService::readOnlySaveFolderIsToldApartFromAFileInUse_data()
{
    QTest::addColumn<bool>("partialThere");
    QTest::newRow("fresh download into a read-only folder") << false;
    QTest::newRow("resume in a folder that became read-only") << true;
}

void TstDownloadService::readOnlySaveFolderIsToldApartFromAFileInUse()
{
    QFETCH(bool, partialThere);
    const QByteArray content = makeContent(20000, 39);
    server->setReply("/ro.zip", identifiedFile(content));
    const QString saveDir = path(QStringLiteral("readonly"));
    QVERIFY(QDir().mkpath(saveDir));
    const QString part = QDir(saveDir).filePath(QStringLiteral("ro.zip.part"));
    if (partialThere)
        QVERIFY(writeFile(part, content.left(1000)));
    bool mounted = false;
    struct Restore
    {
        QString folder;
        const bool &mounted;
        ~Restore()
        {
            if (mounted)
                QProcess::execute(QStringLiteral("umount"), {folder});
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } restore{saveDir, mounted};
    if (!makeReadOnly(saveDir, &mounted))
        QSKIP("no way to make a folder read-only here");

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/ro.zip")), saveDir, QString());
    QVERIFY(observer.waitFinished());
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("无法写入保存位置，请选择其它位置"));
    QCOMPARE(QFileInfo::exists(part), partialThere);
    if (partialThere)
        QCOMPARE(fileSha256(part), sha256(content.left(1000)));
}

void TstDownloadService::pauseAndResumeAtTheEndFinishOncePerStart_data()
{
    QTest::addColumn<PausePoint>("point");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<int>("resumeAfterMs");  // -1: from within the pause's own signal

    const QList<QPair<PausePoint, const char *>> points{
        {PausePoint::FirstReportOfAResume, "at the first report of a resume"},
        {PausePoint::LastChunk, "at the last chunk"},
        {PausePoint::DigestCheck, "during the digest check"}};
    for (const auto &point : points) {
        for (bool redirected : {false, true}) {
            for (int resumeAfterMs : {-1, 0, 300}) {
                const QString name = QStringLiteral("paused %1%2, resumed %3")
                                         .arg(QLatin1String(point.second))
                                         .arg(redirected ? QStringLiteral(" after a redirect") : QString())
                                         .arg(resumeAfterMs < 0    ? QStringLiteral("at once")
                                              : resumeAfterMs == 0 ? QStringLiteral("from the event loop")
                                                                   : QStringLiteral("a moment later"));
                QTest::newRow(qPrintable(name)) << point.first << redirected << resumeAfterMs;
            }
        }
    }
}

void TstDownloadService::pauseAndResumeAtTheEndFinishOncePerStart()
{
    QFETCH(PausePoint, point);
    QFETCH(bool, redirected);
    QFETCH(int, resumeAfterMs);

    const int size = 4 * 1024 * 1024;
    const QByteArray content = makeContent(size, 23);
    TestHttpServer::Reply reply = identifiedFile(content);
    reply.setHeader("Repr-Digest", reprDigestOf(content));
    reply.chunkSize = 256 * 1024;
    server->setReply("/e.zip", reply);
    server->setReply("/go/e.zip", TestHttpServer::Reply::redirect(302, "/e.zip"));
    const QString url = server->url(redirected ? QStringLiteral("/go/e.zip") : QStringLiteral("/e.zip"));

    // An earlier run, as in another process, left most of the file: its answer stops there, so that
    // a loaded machine reading late cannot take the whole file before the run is stopped.
    server->queueReply("/e.zip", stoppingAfter(reply, size / 4 * 3));
    {
        DownloadService first(referer);
        QVERIFY(downloadPartly(first, url, dir->path(), size / 4 * 3));
    }
    server->releaseDelayedReplies();
    QCOMPARE(QFileInfo(path(QStringLiteral("e.zip.part"))).size(), qint64(size / 4 * 3));

    DownloadService service(referer);
    Observer observer(&service);
    bool pausedOnce = false;
    auto pauseOnce = [&] {
        if (pausedOnce)
            return;
        pausedOnce = true;
        QVERIFY(service.isRunning());
        service.pause();
    };
    QSet<QNetworkReply *> watched;
    const QString part = path(QStringLiteral("e.zip.part"));
    connect(&service, &DownloadService::progress, this, [&](quint64 received, quint64 total) {
        if (point == PausePoint::FirstReportOfAResume || (point == PausePoint::LastChunk && received == total))
            pauseOnce();
        if (point != PausePoint::DigestCheck)
            return;
        // Told of an answer's end after the service, which then checks the digest of the whole
        // file: the pause comes in the middle of that check.
        for (QNetworkReply *answer : service.findChildren<QNetworkReply *>()) {
            if (watched.contains(answer))
                continue;
            watched.insert(answer);
            connect(answer, &QNetworkReply::finished, this, [&] {
                if (QFileInfo(part).size() == size)
                    pauseOnce();
            });
        }
    });
    connect(&service, &DownloadService::pausedChanged, this, [&](bool paused) {
        if (!paused)
            return;
        if (resumeAfterMs < 0)
            service.resume();
        else
            QTimer::singleShot(resumeAfterMs, &service, &DownloadService::resume);
    });
    service.start(url, dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QTest::qWait(resumeAfterMs + 300);  // a second end would arrive from the event loop

    QVERIFY(pausedOnce);
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QString());
    QCOMPARE(observer.pausedChanged.count(), 2);
    QVERIFY(!service.isRunning());
    QVERIFY(!service.isPaused());
    QCOMPARE(fileSha256(path(QStringLiteral("e.zip"))), sha256(content));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("e.zip"), QStringLiteral("e.zip.sha256")}));
    QCOMPARE(KeptDigest::load(path(QStringLiteral("e.zip"))).toHex(), sha256(content));
}

// Pauses at random points with random resumes, and restarts as a new process would, in random
// orders: every start ends exactly once, with the file whole. The orders that once broke this are
// the fixed rows of pauseAndResumeAtTheEndFinishOncePerStart.
void TstDownloadService::randomPausesAndRestartsEndOncePerStart()
{
    const int size = 512 * 1024;
    const QByteArray content = makeContent(size, 40);
    TestHttpServer::Reply reply = identifiedFile(content);
    reply.setHeader("Repr-Digest", reprDigestOf(content));
    reply.chunkSize = 16384;
    reply.chunkDelayMs = 1;
    server->setReply("/m.zip", reply);
    server->setReply("/go/m.zip", TestHttpServer::Reply::redirect(302, "/m.zip"));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QByteArray context = "seed " + QByteArray::number(seed);

    for (int trial = 0; trial < 12; ++trial) {
        QDir(dir->path()).removeRecursively();
        QVERIFY(QDir().mkpath(dir->path()));
        const QString url = server->url(random.bounded(2) ? QStringLiteral("/go/m.zip") : QStringLiteral("/m.zip"));
        const int restarts = int(random.bounded(3));  // runs stopped for a later one before the last
        for (int run = 0; run <= restarts; ++run) {
            DownloadService service(referer);
            Observer observer(&service);
            const bool last = run == restarts;
            int pausesLeft = int(random.bounded(4));
            quint64 nextPause = random.bounded(quint32(size + 1));
            bool stopped = false;
            connect(&service, &DownloadService::progress, this, [&](quint64 received) {
                if (!last && !stopped && received >= quint64(size) / 2) {
                    stopped = true;
                    QTimer::singleShot(int(random.bounded(3)), &service, &DownloadService::suspend);
                    return;
                }
                if (pausesLeft > 0 && received >= nextPause) {
                    --pausesLeft;
                    nextPause = random.bounded(quint32(size + 1));
                    service.pause();
                }
            });
            connect(&service, &DownloadService::pausedChanged, this, [&](bool paused) {
                if (!paused)
                    return;
                const int way = int(random.bounded(3));
                if (way == 0)
                    service.resume();
                else
                    QTimer::singleShot(way == 1 ? 0 : int(random.bounded(40)), &service, &DownloadService::resume);
            });
            service.start(url, dir->path(), QString());
            if (!last) {
                QElapsedTimer waited;
                waited.start();
                while (!stopped && observer.finished.isEmpty() && waited.elapsed() < finishTimeoutMs)
                    QTest::qWait(2);
                QTest::qWait(5);  // let the suspend land
                if (observer.finished.isEmpty())
                    continue;
                // All of it arrived before the stop: that start ended once, with the whole file.
                QVERIFY2(observer.finished.count() == 1 && observer.success(), context.constData());
                break;
            }
            QVERIFY2(observer.waitFinished(), context.constData());
            QTest::qWait(60);  // a second end would arrive from the event loop
            QVERIFY2(observer.finished.count() == 1, context.constData());
            QVERIFY2(observer.success(), qPrintable(QString::fromLatin1(context) + QLatin1Char(' ') + observer.reason()));
        }
        QVERIFY2(fileSha256(path(QStringLiteral("m.zip"))) == sha256(content), context.constData());
    }
}

void TstDownloadService::stoppedAtTheLastBytesEndsOnce_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("pause") << false;
    QTest::newRow("cancel") << true;
}

// A file smaller than a read's share arrives whole with the answer's end: a listener that stops
// the transfer at that last progress report finds an answer that is already over.
void TstDownloadService::stoppedAtTheLastBytesEndsOnce()
{
    QFETCH(bool, cancel);
    const QByteArray content = makeContent(20000, 41);
    server->setReply("/l.zip", identifiedFile(content));
    DownloadService service(referer);
    Observer observer(&service);
    bool stopped = false;
    connect(&service, &DownloadService::progress, this, [&](quint64 received, quint64 total) {
        if (stopped || total == 0 || received != total)
            return;
        stopped = true;
        if (cancel)
            service.cancel();
        else
            service.pause();
    });
    connect(&service, &DownloadService::pausedChanged, this, [&](bool paused) {
        if (paused)
            service.resume();
    });
    service.start(server->url(QStringLiteral("/l.zip")), dir->path(), QString());
    QVERIFY(observer.waitFinished());
    QTest::qWait(60);  // a second end would arrive from the event loop
    QVERIFY(stopped);
    QCOMPARE(observer.finished.count(), 1);
    // The stop came too late for this file, or took it whole: never a wrong file under its name.
    if (observer.success())
        QCOMPARE(fileSha256(path(QStringLiteral("l.zip"))), sha256(content));
    else
        QVERIFY(!QFile::exists(path(QStringLiteral("l.zip"))));
}

void TstDownloadService::keptPartialIsOfferedOnlyWhenItCanBeContinued_data()
{
    QTest::addColumn<QByteArray>("sidecarText"); // null: no sidecar at all
    QTest::addColumn<int>("percent");            // -1: nothing offered

    QTest::newRow("a strong tag proves the file") << QByteArray("tessara-partial 1\netag: \"v1\"\nsize: 4000\n") << 25;
    QTest::newRow("a date proves the file")
        << QByteArray("tessara-partial 1\nlast-modified: Tue, 01 Oct 2024 08:00:00 GMT\nsize: 4000\n") << 25;
    QTest::newRow("a weak tag with a date: the date proves it")
        << QByteArray("tessara-partial 1\netag: W/\"v1\"\nlast-modified: Tue, 01 Oct 2024 08:00:00 GMT\nsize: 4000\n") << 25;
    QTest::newRow("a weak tag alone proves nothing: it would start again from byte 0")
        << QByteArray("tessara-partial 1\netag: W/\"v1\"\nsize: 4000\n") << -1;
    QTest::newRow("no sidecar") << QByteArray() << -1;
}

void TstDownloadService::keptPartialIsOfferedOnlyWhenItCanBeContinued()
{
    QFETCH(QByteArray, sidecarText);
    QFETCH(int, percent);

    QFile part(path(QStringLiteral("Kept.zip.part")));
    QVERIFY(part.open(QIODevice::WriteOnly));
    QCOMPARE(part.write(QByteArray(1000, 'x')), qint64(1000));
    part.close();
    if (!sidecarText.isNull()) {
        QFile sidecar(path(QStringLiteral("Kept.zip.part.meta")));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        QCOMPARE(sidecar.write(sidecarText), qint64(sidecarText.size()));
    }
    QCOMPARE(DownloadService::keptPercent(QStringLiteral("http://127.0.0.1:9/Kept.zip"), dir->path(), QStringLiteral("Kept.zip")),
             percent);
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], childRole) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstDownloadService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloadservice.moc"
