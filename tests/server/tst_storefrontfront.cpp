// The deployment's front: Debian's nginx with server/deploy/tessara-storefront.conf before two storefront
// instances on one PostgreSQL database (tests/server/nginx-front.sh starts all three). Slow and idle
// clients stay with nginx while ordinary ones are served; the size limits hold at nginx; ranges and
// the digest pass through unchanged. The assistant's whole road through this front is tst_endtoend,
// run once more as tst_endtoend_nginx.

#include "postgresdatabase.h"
#include "rawconnection.h"
#include "storefrontprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

const std::string version = "20240111140552";

QByteArray headerOf(const QByteArray &answer, const QByteArray &name)
{
    for (const QByteArray &line : answer.left(answer.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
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

private:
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
    QTest::addColumn<int>("clients");
    QTest::addColumn<QByteArray>("opening");  // sent at once; then one byte a second of what follows
    QTest::addColumn<QByteArray>("trickled");
    const QByteArray body = "version=20240111140552";
    const QByteArray head = "POST /api/soft/init HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    QTest::newRow("500 connections that send nothing") << 500 << QByteArray() << QByteArray();
    QTest::newRow("40 clients trickling their headers") << 40 << QByteArray("POST /api/soft/init HTTP/1.1\r\n")
                                                        << QByteArray("X-Slow: ").append(20, 'a');
    QTest::newRow("40 clients trickling their bodies") << 40 << head + body.left(3) << body.mid(3);
}

void StorefrontFrontTest::ordinaryClientsAreServedBesideSlowOnes()
{
    QFETCH(int, clients);
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, trickled);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < clients; ++i) {
        slow.push_back(std::make_unique<RawConnection>(front.port));
        QVERIFY(slow.back()->isOpen());
        if (!opening.isEmpty())
            QVERIFY(slow.back()->send(opening));
    }
    std::atomic<bool> stop {false};
    std::thread trickler([&] {
        for (int i = 0; i < trickled.size() && !stop; ++i) {
            for (auto &connection : slow)
                connection->send(trickled.mid(i, 1));
            for (int wait = 0; wait < 10 && !stop; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Let the slow ones settle in first: they hold whatever they can before the others come.
    QTest::qWait(2000);

    std::vector<std::thread> normal;
    std::atomic<int> answered {0};
    std::atomic<qint64> slowest {0};
    for (int i = 0; i < 40; ++i)
        normal.emplace_back([&] {
            QElapsedTimer own;
            own.start();
            httplib::Client client("127.0.0.1", front.port);
            client.set_read_timeout(20);
            const auto result = client.Post(
                "/api/soft/products", "version=" + version + "&channel=id", "application/x-www-form-urlencoded");
            if (result && result->status == 200 && result->body.find("\"products\"") != std::string::npos)
                ++answered;
            slowest = std::max<qint64>(slowest, own.elapsed());
        });
    for (std::thread &thread : normal)
        thread.join();
    stop = true;
    trickler.join();
    QCOMPARE(answered.load(), 40);
    QVERIFY2(slowest < 3000, qPrintable(QStringLiteral("the slowest answer took %1 ms").arg(slowest.load())));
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
    QTest::newRow("600 copies of the whole file are sent once")
        << QByteArray("bytes=") + QByteArray("0-,").repeated(599) + "0-" << 206 << qint64(0) << qint64(-1);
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

QTEST_GUILESS_MAIN(StorefrontFrontTest)
#include "tst_storefrontfront.moc"
