#include "download/downloadservice.h"
#include "testhttpserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString referer = QStringLiteral("http://dl.tessara.test");
const char *const childRole = "--download-child";
constexpr int finishTimeoutMs = 60000;

// Bytes that differ from offset to offset, so a misplaced range cannot go unnoticed.
QByteArray makeContent(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    for (int i = size / 4 * 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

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

// Records everything one service tells, in the order told.
struct Observer
{
    explicit Observer(DownloadService *service)
        : finished(service, &DownloadService::finished), progress(service, &DownloadService::progress),
          pausedChanged(service, &DownloadService::pausedChanged)
    {
    }

    bool waitFinished(int timeoutMs = finishTimeoutMs)
    {
        return finished.count() > 0 || finished.wait(timeoutMs);
    }
    bool success() const { return finished.value(0).value(0).toBool(); }
    QString reason() const { return finished.value(0).value(1).toString(); }

    QSignalSpy finished;
    QSignalSpy progress;
    QSignalSpy pausedChanged;
};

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
    void killedProcessIsContinuedWithRangeFiveTimesInARow();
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
    void fullDiskFailsAndRemovesPartial();
    void cancelWhileRunningEndsOnceAndRemovesPartial();
    void cancelWhilePausedEndsOnceAndRemovesPartial();
    void partialFileTakenWhilePausedFailsOnResume();
    void repeatedCallsInTheWrongStateDoNothing();
    void destroyingServiceAbortsAndRemovesPartial();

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
    server->setReply("/a.zip", TestHttpServer::Reply::file(content));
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

void TstDownloadService::killedProcessIsContinuedWithRangeFiveTimesInARow()
{
    const int size = 4 * 1024 * 1024;
    const QByteArray content = makeContent(size, 4);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.chunkSize = 7919;
    reply.chunkDelayMs = 3;
    server->setReply("/kill.bin", reply);
    const QString part = path(QStringLiteral("kill.bin.part"));
    const QStringList arguments{QString::fromLatin1(childRole), server->url(QStringLiteral("/kill.bin")),
                                dir->path(), QString()};

    // Kill points spread over the first half, leaving a long tail so the kill lands mid-transfer.
    const int segment = size / 2 / 5;
    QList<qint64> startOffsets;
    for (int i = 0; i < 5; ++i) {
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
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo(part).size() >= threshold);
    }

    startOffsets.append(QFileInfo(part).size());
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY(child.waitForFinished(finishTimeoutMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QList<TestHttpServer::Request> requests = server->requests();
    QCOMPARE(requests.size(), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(requests[i].header("Range"), rangeFor(startOffsets[i]));
    QCOMPARE(fileSha256(path(QStringLiteral("kill.bin"))), sha256(content));
    QVERIFY(!QFile::exists(part));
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
        << Scenario::RedirectWithoutLocation << 0 << QStringLiteral("下载失败：301") << false;
    QTest::newRow("redirect loop") << Scenario::RedirectLoop << 1000 << QStringLiteral("下载失败：10") << false;
    QTest::newRow("no content") << Scenario::NoContent << 0 << QStringLiteral("下载失败：299") << false;
    QTest::newRow("compresses anyway") << Scenario::CompressesAnyway << 0 << QStringLiteral("下载失败：299") << false;
    QTest::newRow("416 with page for complete partial")
        << Scenario::RangeNotSatisfiableWithPage << 5000 << QString() << false;
    QTest::newRow("416 naming a smaller file") << Scenario::RangeNotSatisfiableSmallerFile << 5000 << mismatch << false;
    QTest::newRow("404 with page") << Scenario::NotFoundWithPage << 0 << QStringLiteral("下载失败：203") << false;
    QTest::newRow("404 with page after partial")
        << Scenario::NotFoundWithPage << 1000 << QStringLiteral("下载失败：203") << false;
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
    if (partialBytes > 0)
        QVERIFY(writeFile(part, content.left(partialBytes)));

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
        server->setReply("/store/s.zip", TestHttpServer::Reply::file(content));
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
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：") + QString::number(QNetworkReply::InsecureRedirectError));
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
    QTest::newRow("twice-encoded url name") << QStringLiteral("/pkg/%25E5%25AE%2589%25E8%25A3%2585.zip") << QString()
                                            << QStringLiteral("安装.zip");
    QTest::newRow("hint ending in slash")
        << QStringLiteral("/x/url.zip") << QStringLiteral("folder/") << QStringLiteral("url.zip");
    QTest::newRow("hint dot") << QStringLiteral("/x/url.zip") << QStringLiteral(".") << QStringLiteral("url.zip");
    QTest::newRow("hint dot dot") << QStringLiteral("/x/url.zip") << QStringLiteral("a/..") << QStringLiteral("url.zip");
    QTest::newRow("url ending in slash") << QStringLiteral("/pkg/") << QString() << QStringLiteral("Tessara_Setup.exe");
    QTest::newRow("url ending in encoded dot dot")
        << QStringLiteral("/pkg/%252E%252E") << QString() << QStringLiteral("Tessara_Setup.exe");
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
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：203"));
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
    server->setReply("/a.zip", TestHttpServer::Reply::file(content));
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
    QCOMPARE(observer.reason(), QStringLiteral("下载失败：") + QString::number(QNetworkReply::HostNotFoundError));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.zip.part"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.zip"))));
}

void TstDownloadService::fullDiskFailsAndRemovesPartial()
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

    const QByteArray content = makeContent(1024 * 1024, 7);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.chunkSize = 65536;
    server->setReply("/big.zip", reply);

    DownloadService service(referer);
    Observer observer(&service);
    service.start(server->url(QStringLiteral("/big.zip")), mountPoint, QString());
    QVERIFY(observer.waitFinished());
    QTest::qWait(50);
    QCOMPARE(observer.finished.count(), 1);
    QCOMPARE(observer.reason(), QStringLiteral("磁盘空间不足，请选择其它下载位置"));
    QCOMPARE(QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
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
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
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
