// The deployment's front: Debian's nginx with server/deploy/tessara-storefront.conf before two storefront
// instances on one PostgreSQL database (tests/server/nginx-front.sh starts all three). Slow and idle
// clients stay with nginx while ordinary ones are served; the size limits hold at nginx; an instance only
// decides on a download and nginx sends it, ranges and the digest as the instance announced them, to
// readers who hold no instance's worker; a link swapped in is refused by both. The assistant's whole road
// through this front is tst_endtoend, run once more as tst_endtoend_nginx.

#include "downloadvalidators.h"
#include "linkswap.h"
#include "postgresdatabase.h"
#include "rawconnection.h"
#include "replacedfile.h"
#include "slowclients.h"
#include "slowreaders.h"
#include "storefrontprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/stat.h>


namespace {


QByteArray headerOf(const QByteArray &answer, const QByteArray &name)
{
    for (const QByteArray &line : answer.left(answer.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

int headerCountOf(const httplib::Response &answer, const char *name)
{
    return static_cast<int>(answer.headers.count(name));
}

int headerCount(const QByteArray &answer, const QByteArray &name)
{
    int count = 0;
    for (const QByteArray &line : answer.left(answer.indexOf("\r\n\r\n")).split('\n'))
        count += line.toLower().startsWith(name.toLower() + ':') ? 1 : 0;
    return count;
}

} // namespace

class StorefrontFrontTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void ordinaryClientsAreServedBesideSlowOnes_data();
    void ordinaryClientsAreServedBesideSlowOnes();
    void sizeLimitsHoldAtTheFront_data();
    void sizeLimitsHoldAtTheFront();
    void rangesAndTheDigestPassThroughUnchanged_data();
    void rangesAndTheDigestPassThroughUnchanged();
    void nginxSendsWhatAnInstanceDecided_data();
    void nginxSendsWhatAnInstanceDecided();
    void downloadsNobodyReadsHoldNoInstanceWorker();
    void aLinkSwappedInIsRefusedByTheInstanceAndByNginx();
    void everyAnswerIsTheFileItsDigestAndTagDescribeWhileTheFileIsReplacedUnderLoad();
    void aReplacementOfTheSameSizeAndSecondGetsANewTagAndIfRangeTheWholeNewFile();
    void byDigestLinksAreTheHashedFileAndGoOnceNoFileIsThem();

private:
    QByteArray instanceLogLine(const QByteArray &text);

    QTemporaryDir dataDir;
    StorefrontProcess front {QStringLiteral(NGINX_FRONT)};
};

void StorefrontFrontTest::initTestCase()
{
    QVERIFY(dataDir.isValid());
    PostgresDatabase database(QStringLiteral(POSTGRES_STATE_FILE), QStringLiteral(POSTGRES_BIN_DIR));
    QString error;
    QVERIFY2(database.create(QStringLiteral("storefront_front"), &error), qPrintable(error));
    qputenv("TESSARA_STOREFRONT_EXE", STOREFRONT_EXE);
    QVERIFY2(front.start(dataDir.path(), {QStringLiteral("--demo-size"), QStringLiteral("64"), QStringLiteral("--threads"),
                                             QStringLiteral("8"), QStringLiteral("--database"), database.keyValue()}),
        front.output.constData());
    QVERIFY(front.output.contains("through nginx"));
    QVERIFY(front.output.contains("database postgresql://"));
}

void StorefrontFrontTest::cleanupTestCase()
{
    QVERIFY(front.stop());
    QVERIFY(front.output.contains("stopped"));
}

void StorefrontFrontTest::ordinaryClientsAreServedBesideSlowOnes_data()
{
    SlowClients::addRows();
}

void StorefrontFrontTest::ordinaryClientsAreServedBesideSlowOnes()
{
    QFETCH(int, clients);
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, trickled);
    SlowClients slow(front.port, clients, opening, trickled);
    QVERIFY(!slow.failedToOpen);
    // Let the slow ones settle in first: they hold whatever they can before the others come.
    QTest::qWait(2000);
    // Answered while the slow ones are held, well within the 10 s after which a held request would
    // be dropped: starved, an answer would wait for that.
    const OrdinaryAnswers ordinary = askForProductsAtOnce(front.port, 40);
    QCOMPARE(ordinary.answered, 40);
    QVERIFY2(ordinary.slowestMs < 8000, qPrintable(QStringLiteral("the slowest answer took %1 ms").arg(ordinary.slowestMs)));
}

void StorefrontFrontTest::sizeLimitsHoldAtTheFront_data()
{
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("fieldBytes");
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("status");
    QTest::newRow("an ordinary request passes") << 1 << 100 << 22 << 200;
    QTest::newRow("a field of 20 KiB is refused") << 1 << 20 * 1024 << 22 << 400;
    QTest::newRow("68 KiB in fields of 4 KiB are refused") << 17 << 4096 << 22 << 400;
    QTest::newRow("a body of 100 KiB is refused") << 1 << 100 << 100 * 1024 << 413;
}

void StorefrontFrontTest::sizeLimitsHoldAtTheFront()
{
    QFETCH(int, fields);
    QFETCH(int, fieldBytes);
    QFETCH(int, bodyBytes);
    QFETCH(int, status);
    QByteArray body = "version=20240111140552";
    if (bodyBytes > body.size() + 5)
        body += "&pad=" + QByteArray(bodyBytes - body.size() - 5, 'x');
    QByteArray request = "POST /api/soft/init HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n";
    for (int i = 0; i < fields; ++i)
        request += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(fieldBytes - 12, 'p') + "\r\n";
    request += "\r\n" + body;
    RawConnection connection(front.port);
    connection.send(request);
    const QByteArray answer = connection.readAll(10000);
    QCOMPARE(answer.mid(9, 3).toInt(), status);
}

void StorefrontFrontTest::rangesAndTheDigestPassThroughUnchanged_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length");  // -1: to the end
    QTest::newRow("the whole file") << QByteArray() << 200 << qint64(0) << qint64(-1);
    QTest::newRow("a resumed download") << QByteArray("bytes=1000-") << 206 << qint64(1000) << qint64(-1);
    QTest::newRow("ten bytes") << QByteArray("bytes=10-19") << 206 << qint64(10) << qint64(10);
    // nginx answers ranges that add up to more than the file with the whole file, once.
    QTest::newRow("600 copies of the whole file are sent once")
        << QByteArray("bytes=") + QByteArray("0-,").repeated(599) + "0-" << 200 << qint64(0) << qint64(-1);
    QTest::newRow("a unit the server does not know is ignored") << QByteArray("items=0-1") << 200 << qint64(0)
                                                                << qint64(-1);
}

void StorefrontFrontTest::rangesAndTheDigestPassThroughUnchanged()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);
    QFile stored(QDir(dataDir.path()).filePath(QStringLiteral("downloads/Tessara_2021_Setup.zip")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray file = stored.readAll();
    if (length < 0)
        length = file.size() - first;

    RawConnection connection(front.port);
    QVERIFY(connection.send("GET /downloads/Tessara_2021_Setup.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        + (range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n") + "\r\n"));
    const QByteArray answer = connection.readAll(20000);
    QCOMPARE(answer.mid(9, 3).toInt(), status);
    QCOMPARE(answer.mid(answer.indexOf("\r\n\r\n") + 4), file.mid(static_cast<int>(first), static_cast<int>(length)));
    QCOMPARE(headerOf(answer, "Repr-Digest"),
        "sha-256=:" + QCryptographicHash::hash(file, QCryptographicHash::Sha256).toBase64() + ':');
    if (status == 206)
        QCOMPARE(headerOf(answer, "Content-Range"),
            "bytes " + QByteArray::number(first) + '-' + QByteArray::number(first + length - 1) + '/'
                + QByteArray::number(file.size()));
}

// Waits for the instances' log, which the front passes on, to show `text`; the bound only catches
// its absence.
QByteArray StorefrontFrontTest::instanceLogLine(const QByteArray &text)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        front.output += front.process.readAllStandardOutput();
        const int at = front.output.indexOf(text);
        if (at >= 0)
            return front.output.mid(at, front.output.indexOf('\n', at) - at);
        front.process.waitForReadyRead(200);
    }
    return {};
}

void StorefrontFrontTest::nginxSendsWhatAnInstanceDecided_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("ifRange");  // TAG: the file's entity tag
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::newRow("the whole file") << QByteArray() << QByteArray() << 200 << qint64(0);
    QTest::newRow("a resume") << QByteArray("bytes=1000-") << QByteArray() << 206 << qint64(1000);
    QTest::newRow("a resume of the same file") << QByteArray("bytes=1000-") << QByteArray("TAG") << 206 << qint64(1000);
    QTest::newRow("a resume of a file since replaced") << QByteArray("bytes=1000-") << QByteArray("\"1-1\"") << 200
                                                       << qint64(0);
    QTest::newRow("a resume past the end") << QByteArray("bytes=99999999-") << QByteArray() << 416 << qint64(-1);
}

void StorefrontFrontTest::nginxSendsWhatAnInstanceDecided()
{
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRange);
    QFETCH(int, status);
    QFETCH(qint64, first);
    const QString path = QDir(dataDir.path()).filePath(QStringLiteral("downloads/Tessara_2018_Setup.zip"));
    QFile stored(path);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray file = stored.readAll();
    ifRange.replace("TAG", expectedEntityTag(path));

    RawConnection connection(front.port);
    QVERIFY(connection.send("GET /downloads/Tessara_2018_Setup.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        + (range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n")
        + (ifRange.isEmpty() ? QByteArray() : "If-Range: " + ifRange + "\r\n") + "\r\n"));
    const QByteArray answer = connection.readAll(20000);
    QCOMPARE(answer.mid(9, 3).toInt(), status);
    QVERIFY(headerOf(answer, "Server").startsWith("nginx"));
    // The instance's digest, once, on every answer of the file.
    QCOMPARE(headerCount(answer, "Repr-Digest"), 1);
    QCOMPARE(headerOf(answer, "Repr-Digest"),
        "sha-256=:" + QCryptographicHash::hash(file, QCryptographicHash::Sha256).toBase64() + ':');
    if (status == 416) {
        QCOMPARE(headerOf(answer, "Content-Range"), "bytes */" + QByteArray::number(file.size()));
    } else {
        QCOMPARE(answer.mid(answer.indexOf("\r\n\r\n") + 4), file.mid(static_cast<int>(first)));
        QCOMPARE(headerOf(answer, "ETag"), expectedEntityTag(path));
        QCOMPARE(headerOf(answer, "Last-Modified"), expectedLastModified(path));
        QCOMPARE(headerOf(answer, "Content-Type"), QByteArray("application/zip"));
        if (status == 206)
            QCOMPARE(headerOf(answer, "Content-Range"),
                "bytes " + QByteArray::number(first) + '-' + QByteArray::number(file.size() - 1) + '/'
                    + QByteArray::number(file.size()));
        else
            QCOMPARE(headerCount(answer, "Content-Range"), 0);
    }
    // An instance decided; it sent no byte of the file.
    QVERIFY(!instanceLogLine("download Tessara_2018_Setup.zip (" + QByteArray::number(file.size())
                             + " bytes) handed to the front")
                 .isEmpty());
}

void StorefrontFrontTest::downloadsNobodyReadsHoldNoInstanceWorker()
{
    // More than nginx's buffers and the sockets between hold too: an instance sending it would wait.
    const QString path = QDir(dataDir.path()).filePath(QStringLiteral("downloads/Large_Setup.bin"));
    const QByteArray file = writeLargeDownload(path, 13);
    QVERIFY(!file.isEmpty());

    // 64 readers, four times the workers of both instances (--threads 8 each), none reading a byte.
    SlowReaders readers(front.port, 64,
        "GET /downloads/Large_Setup.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: bytes=4096-\r\n\r\n");
    QVERIFY(!readers.failedToOpen);
    QTest::qWait(1000);
    // Answered well before a reader that takes nothing is dropped (30 s), which is when instance
    // workers held by the readers would come free.
    const OrdinaryAnswers ordinary = askForProductsAtOnce(front.port, 40);
    QCOMPARE(ordinary.answered, 40);
    QVERIFY2(ordinary.slowestMs < 10000, qPrintable(QStringLiteral("the slowest answer took %1 ms").arg(ordinary.slowestMs)));
    QCOMPARE(readers.finish(206, file.mid(4096), 10000), 64);
    QVERIFY(QFile::remove(path));
}

void StorefrontFrontTest::aLinkSwappedInIsRefusedByTheInstanceAndByNginx()
{
    // A link there when an instance looks is refused by it; one put there after it looked, by nginx.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const SwapAnswers answers = requestWhileALinkIsSwappedIn(
        front.port, QDir(dataDir.path()).filePath(QStringLiteral("downloads")), scratch.path(), 3000);
    QVERIFY(answers.prepared);
    QCOMPARE(answers.outside, 0);
    QVERIFY2(answers.inside > 0, "the swap left the inside file no time to be served at all");
    qInfo("%d answers refused by nginx after an instance had found a file", answers.refusedByNginx);
}

void StorefrontFrontTest::everyAnswerIsTheFileItsDigestAndTagDescribeWhileTheFileIsReplacedUnderLoad()
{
    const QString path = QDir(dataDir.path()).filePath(QStringLiteral("downloads/Swapped_Under_Load.bin"));
    // Two versions of one size, and the same modification second for every copy written.
    const QByteArray versions[2] = {versionContent(3, 256 * 1024), versionContent(4, 256 * 1024)};
    const QByteArray digests[2] = {"sha-256=:" + QCryptographicHash::hash(versions[0], QCryptographicHash::Sha256).toBase64() + ':',
        "sha-256=:" + QCryptographicHash::hash(versions[1], QCryptographicHash::Sha256).toBase64() + ':'};
    const qint64 second = 1767225600;
    QVERIFY(replaceFile(path, versions[0], second, 0));

    std::atomic<bool> done {false};
    std::atomic<int> replacements {0};
    std::thread replacer([&] {
        // A fresh copy every few milliseconds, renamed over the name the clients ask for.
        for (long n = 1; !done; ++n) {
            if (!replaceFile(path, versions[n % 2], second, n))
                return;
            ++replacements;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::mutex mutex;
    int answers = 0;
    int seen[2] = {0, 0};
    QStringList wrong;
    const auto record = [&](const QString &fault) {
        std::lock_guard<std::mutex> lock(mutex);
        if (wrong.size() < 10)
            wrong.append(fault);
        else
            wrong.last() = QStringLiteral("and more");
    };
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r) {
        readers.emplace_back([&, r] {
            httplib::Client client("127.0.0.1", front.port);
            client.set_keep_alive(true);
            client.set_read_timeout(30);
            for (int i = 0; clock.elapsed() < 10000; ++i) {
                // Whole answers and resumes, the resumes on the tag the last answer carried.
                const bool resume = (i + r) % 2 == 1;
                const auto result = client.Get("/downloads/Swapped_Under_Load.bin",
                    resume ? httplib::Headers {{"Range", "bytes=1000-"}} : httplib::Headers {});
                if (!result) {
                    record(QStringLiteral("no answer: %1").arg(QString::fromStdString(httplib::to_string(result.error()))));
                    continue;
                }
                const QByteArray body = QByteArray::fromStdString(result->body);
                const QByteArray digest = QByteArray::fromStdString(result->get_header_value("Repr-Digest"));
                const QByteArray tag = QByteArray::fromStdString(result->get_header_value("ETag"));
                const int version = digest == digests[0] ? 0 : digest == digests[1] ? 1 : -1;
                if (version < 0 || (result->status != 200 && result->status != 206)) {
                    record(QStringLiteral("status %1 with digest %2").arg(result->status).arg(QString::fromLatin1(digest)));
                    continue;
                }
                const QByteArray expected = result->status == 206 ? versions[version].mid(1000) : versions[version];
                if (result->status != (resume ? 206 : 200) || body != expected)
                    record(QStringLiteral("status %1: a body of %2 bytes that is not the version its digest names")
                               .arg(result->status).arg(body.size()));
                else if (tag != contentTag(versions[version]))
                    record(QStringLiteral("the tag %1 on version %2").arg(QString::fromLatin1(tag)).arg(version));
                std::lock_guard<std::mutex> lock(mutex);
                ++answers;
                ++seen[version];
            }
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    done = true;
    replacer.join();
    QVERIFY(QFile::remove(path));
    qInfo("%d answers beside %d replacements: %d of the first version, %d of the second", answers,
        replacements.load(), seen[0], seen[1]);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    QVERIFY2(seen[0] > 0 && seen[1] > 0, "the replacements left one version no time to be served");
}

void StorefrontFrontTest::aReplacementOfTheSameSizeAndSecondGetsANewTagAndIfRangeTheWholeNewFile()
{
    const QString path = QDir(dataDir.path()).filePath(QStringLiteral("downloads/Replaced_Setup.bin"));
    const QByteArray first = versionContent(5, 64 * 1024);
    const QByteArray second = versionContent(6, 64 * 1024);
    const qint64 second0 = 1767225600;
    QVERIFY(replaceFile(path, first, second0, 100));
    httplib::Client client("127.0.0.1", front.port);
    client.set_read_timeout(30);
    const auto before = client.Get("/downloads/Replaced_Setup.bin");
    QVERIFY(before);
    QCOMPARE(before->status, 200);
    QCOMPARE(QByteArray::fromStdString(before->body), first);
    QCOMPARE(QByteArray::fromStdString(before->get_header_value("ETag")), contentTag(first));

    QVERIFY(replaceFile(path, second, second0, 200));
    const auto stale = client.Get("/downloads/Replaced_Setup.bin",
        {{"Range", "bytes=1000-"}, {"If-Range", before->get_header_value("ETag")}});
    QVERIFY(stale);
    QCOMPARE(stale->status, 200);
    QCOMPARE(QByteArray::fromStdString(stale->get_header_value("ETag")), contentTag(second));
    QCOMPARE(QByteArray::fromStdString(stale->body), second);
    const auto fresh = client.Get("/downloads/Replaced_Setup.bin",
        {{"Range", "bytes=1000-"}, {"If-Range", stale->get_header_value("ETag")}});
    QVERIFY(fresh);
    QCOMPARE(fresh->status, 206);
    QCOMPARE(QByteArray::fromStdString(fresh->body), second.mid(1000));
    QCOMPARE(fresh->get_header_value("Last-Modified"), before->get_header_value("Last-Modified"));
    QCOMPARE(headerCountOf(*fresh, "ETag"), 1);
    QVERIFY(QFile::remove(path));
}

void StorefrontFrontTest::byDigestLinksAreTheHashedFileAndGoOnceNoFileIsThem()
{
    // One instance of its own, asked directly, so that its X-Accel-Redirect can be read; a grace of a second.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QStringList arguments {QStringLiteral("--demo-size"), QStringLiteral("64"), QStringLiteral("--accel-redirect"),
        QStringLiteral("/tessara-files/"), QStringLiteral("--link-grace"), QStringLiteral("1")};
    StorefrontProcess alone {QStringLiteral(STOREFRONT_EXE)};
    QVERIFY2(alone.start(data.path(), arguments), alone.output.constData());
    const QDir downloads(QDir(data.path()).filePath(QStringLiteral("downloads")));
    const QString path = downloads.filePath(QStringLiteral("Tessara_2018_Setup.zip"));
    const auto inode = [](const QString &file) {
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? qulonglong(info.st_ino) : 0;
    };
    const auto decide = [&alone]() {
        httplib::Client client("127.0.0.1", alone.port);
        client.set_read_timeout(30);
        const auto result = client.Get("/downloads/Tessara_2018_Setup.zip");
        return result && result->status == 200 && result->body.empty()
            ? QByteArray::fromStdString(result->get_header_value("X-Accel-Redirect"))
            : QByteArray();
    };
    QFile stored(path);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray original = stored.readAll();
    stored.close();
    const QByteArray firstHex = QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex();
    QCOMPARE(decide(), "/tessara-files/.by-digest/" + firstHex);
    const QString firstLink = downloads.filePath(QStringLiteral(".by-digest/") + QString::fromLatin1(firstHex));
    QCOMPARE(inode(firstLink), inode(path));

    // A replacement gets a link of its own; the old one stays for the answers that were pointed at it.
    const QByteArray replacement = versionContent(7, original.size());
    QVERIFY(replaceFile(path, replacement, 1767225600, 0));
    const QByteArray secondHex = QCryptographicHash::hash(replacement, QCryptographicHash::Sha256).toHex();
    QCOMPARE(decide(), "/tessara-files/.by-digest/" + secondHex);
    const QString secondLink = downloads.filePath(QStringLiteral(".by-digest/") + QString::fromLatin1(secondHex));
    QCOMPARE(inode(secondLink), inode(path));
    QVERIFY(QFile::exists(firstLink));
    // Once its grace has passed, the next decisions sweep it away; the current one stays.
    QVERIFY(QTest::qWaitFor([&] { decide(); return !QFile::exists(firstLink); }, 60000));
    QVERIFY(QFile::exists(secondLink));

    // What a run left behind goes at the next start, once nothing can still be pointed at it.
    QVERIFY(alone.stop());
    const QString orphan = downloads.filePath(QStringLiteral(".by-digest/") + QString(64, QLatin1Char('0')));
    const QString leftover = downloads.filePath(QStringLiteral(".by-digest/") + QString::fromLatin1(secondHex) + QStringLiteral(".new-1-1"));
    for (const QString &file : {orphan, leftover}) {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    const QString unrelated = downloads.filePath(QStringLiteral(".by-digest/README"));
    QFile note(unrelated);
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    QTest::qWait(1500);  // the grace of a second, from the files' making
    QVERIFY2(alone.start(data.path(), arguments), alone.output.constData());
    QVERIFY(!QFile::exists(orphan));
    QVERIFY(!QFile::exists(leftover));
    QVERIFY(QFile::exists(secondLink));
    QVERIFY(QFile::exists(unrelated));
    QVERIFY(alone.stop());
}

QTEST_GUILESS_MAIN(StorefrontFrontTest)
#include "tst_storefrontfront.moc"
