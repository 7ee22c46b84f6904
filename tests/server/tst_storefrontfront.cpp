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
#include "slowclients.h"
#include "slowreaders.h"
#include "storefrontprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>


namespace {


QByteArray headerOf(const QByteArray &answer, const QByteArray &name)
{
    for (const QByteArray &line : answer.left(answer.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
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

QTEST_GUILESS_MAIN(StorefrontFrontTest)
#include "tst_storefrontfront.moc"
