// The storefront's HTTP front against hostile and careless clients, over raw sockets on 127.0.0.1:
// oversized headers, conflicting lengths, pipelined requests, idle and trickling connections, more
// connections than it holds, downloads that are never read, clients that wait for "100 Continue". What is tested here is the front, the same on every database, so the
// storefront runs on its SQLite file.

#include "rawconnection.h"
#include "slowclients.h"
#include "slowreaders.h"
#include "storefrontprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <memory>
#include <vector>


namespace {

const QByteArray version = "20240111140552";

QByteArray initRequest(const QByteArray &extraHeaders = {}, const QByteArray &lengthHeaders = {})
{
    const QByteArray body = "version=" + version;
    return "POST /api/soft/init HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        + (lengthHeaders.isEmpty() ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : lengthHeaders)
        + extraHeaders + "\r\n" + body;
}

QByteArray createRequest(const QByteArray &lengthHeaders, const QByteArray &phone)
{
    const QByteArray body = "version=" + version + "&id=2&phone=" + phone + "&channel=id";
    QByteArray headers = lengthHeaders;
    headers.replace("LENGTH", QByteArray::number(body.size()));
    return "POST /api/soft/create HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        + headers + "\r\n" + body;
}

int statusOf(const QByteArray &answer)
{
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    return answer.mid(9, 3).toInt();
}

QList<int> statusesOf(const QByteArray &answers)
{
    QList<int> statuses;
    for (int at = answers.indexOf("HTTP/1.1 "); at >= 0; at = answers.indexOf("HTTP/1.1 ", at + 1))
        statuses.append(answers.mid(at + 9, 3).toInt());
    return statuses;
}

} // namespace

class StorefrontHttpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void headersPastTheLimitAreRefused_data();
    void headersPastTheLimitAreRefused();
    void conflictingLengthsAreRefusedAndStoreNothing_data();
    void conflictingLengthsAreRefusedAndStoreNothing();
    void foldedHeaderLinesAreRefusedAndStoreNothing_data();
    void foldedHeaderLinesAreRefusedAndStoreNothing();
    void whatIsNoRequestIsRefusedAtOnce_data();
    void whatIsNoRequestIsRefusedAtOnce();
    void pipelinedRequestsAreAnsweredInOrder_data();
    void pipelinedRequestsAreAnsweredInOrder();
    void slowClientsNeitherStarveOthersNorOutlastTheRequestTime_data();
    void slowClientsNeitherStarveOthersNorOutlastTheRequestTime();
    void connectionsPastTheBoundAreToldSoAndClosed();
    void aSecondStorefrontOnThePortIsRefusedNotGivenHalfTheClients();
    void downloadsNobodyReadsHoldNoWorker_data();
    void downloadsNobodyReadsHoldNoWorker();
    void throttledDownloadsComeWholeAndNoFasterThanAsked();
    void expectContinueIsAnsweredWhenTheHeaderArrives_data();
    void expectContinueIsAnsweredWhenTheHeaderArrives();

private:
    qint64 orderCount();
    // Sends a create with these header lines and checks its status, the order stored only when it is 200,
    // and the connection closed after a refusal.
    void checkCreateWithHeaders(const QByteArray &lengthHeaders, const QByteArray &phone, int status);

    QTemporaryDir dataDir;
    StorefrontProcess server {QStringLiteral(STOREFRONT_EXE)};
};

void StorefrontHttpTest::initTestCase()
{
    QVERIFY(dataDir.isValid());
    QVERIFY2(server.start(dataDir.path(), {QStringLiteral("--demo-size"), QStringLiteral("64"),
                                              QStringLiteral("--threads"), QStringLiteral("8")}),
        server.output.constData());
}

void StorefrontHttpTest::cleanupTestCase()
{
    QVERIFY(server.stop());
}

qint64 StorefrontHttpTest::orderCount()
{
    QProcess command;
    command.start(QStringLiteral(STOREFRONT_EXE), {QStringLiteral("--data"), dataDir.path(), QStringLiteral("--count-orders")});
    if (!command.waitForFinished(30000))
        return -1;
    return command.readAllStandardOutput().trimmed().toLongLong();
}

void StorefrontHttpTest::headersPastTheLimitAreRefused_data()
{
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("fieldBytes");
    QTest::addColumn<int>("status");
    QTest::newRow("60 KiB in fields of 4 KiB are taken") << 15 << 4096 << 200;
    QTest::newRow("68 KiB in fields of 4 KiB are refused") << 17 << 4096 << 431;
    QTest::newRow("a thousand small fields past 64 KiB are refused") << 1100 << 60 << 431;
    QTest::newRow("32 MiB of headers are refused at the limit") << 8192 << 4096 << 431;
}

void StorefrontHttpTest::headersPastTheLimitAreRefused()
{
    QFETCH(int, fields);
    QFETCH(int, fieldBytes);
    QFETCH(int, status);
    RawConnection connection(server.port);
    QVERIFY(connection.isOpen());
    QByteArray field = "X-Pad: " + QByteArray(fieldBytes - 9, 'p') + "\r\n";
    QByteArray headers;
    for (int i = 0; i < std::min(fields, 64); ++i)
        headers += field;
    const QByteArray request = initRequest();
    const int headEnd = request.indexOf("\r\n") + 2;
    connection.send(request.left(headEnd));
    // Sent a piece at a time, as a client with a lot to say would; the answer may come before the end.
    for (int sent = 0; sent < fields; sent += 64)
        if (!connection.send(headers.left(std::min(fields - sent, 64) * field.size())))
            break;
    connection.send(request.mid(headEnd));
    bool closed = false;
    const QByteArray answer = connection.readAll(10000, &closed);
    QCOMPARE(statusOf(answer), status);
    if (status != 200) {
        QVERIFY(closed);
        QVERIFY(answer.contains("application/json"));
    }
}

void StorefrontHttpTest::conflictingLengthsAreRefusedAndStoreNothing_data()
{
    QTest::addColumn<QByteArray>("lengthHeaders");  // LENGTH: the body's true length
    QTest::addColumn<int>("status");
    QTest::newRow("one length is taken") << QByteArray("Content-Length: LENGTH\r\n") << 200;
    QTest::newRow("the same length twice is taken")
        << QByteArray("Content-Length: LENGTH\r\nContent-Length: LENGTH\r\n") << 200;
    QTest::newRow("two different lengths are refused")
        << QByteArray("Content-Length: LENGTH\r\nContent-Length: 5\r\n") << 400;
    QTest::newRow("a short length before the true one is refused")
        << QByteArray("Content-Length: 5\r\nContent-Length: LENGTH\r\n") << 400;
    QTest::newRow("a list of two different lengths is refused") << QByteArray("Content-Length: LENGTH, 7\r\n") << 400;
    QTest::newRow("a length that is no number is refused") << QByteArray("Content-Length: +LENGTH\r\n") << 400;
    QTest::newRow("a length beside a transfer coding is refused")
        << QByteArray("Content-Length: LENGTH\r\nTransfer-Encoding: chunked\r\n") << 400;
}

void StorefrontHttpTest::conflictingLengthsAreRefusedAndStoreNothing()
{
    QFETCH(QByteArray, lengthHeaders);
    QFETCH(int, status);
    checkCreateWithHeaders(lengthHeaders, "13812340001", status);
}

void StorefrontHttpTest::checkCreateWithHeaders(const QByteArray &lengthHeaders, const QByteArray &phone, int status)
{
    const qint64 before = orderCount();
    RawConnection connection(server.port);
    QVERIFY(connection.send(createRequest(lengthHeaders, phone) + "\r\n"));
    bool closed = false;
    const QByteArray answer = connection.readAll(status == 200 ? 3000 : 10000, &closed);
    QCOMPARE(statusOf(answer), status);
    QCOMPARE(orderCount(), before + (status == 200 ? 1 : 0));
    if (status != 200)
        QVERIFY(closed);
}

void StorefrontHttpTest::foldedHeaderLinesAreRefusedAndStoreNothing_data()
{
    QTest::addColumn<QByteArray>("lengthHeaders");  // LENGTH: the body's true length
    QTest::addColumn<int>("status");
    QTest::newRow("spaces inside a field's value are taken")
        << QByteArray("Content-Length: LENGTH\r\nX-Note: one  two\r\n") << 200;
    QTest::newRow("a field continued on a line that starts with a space is refused")
        << QByteArray("Content-Length: LENGTH\r\nX-Note: one\r\n two\r\n") << 400;
    QTest::newRow("a field continued on a line that starts with a tab is refused")
        << QByteArray("Content-Length: LENGTH\r\nX-Note: one\r\n\ttwo\r\n") << 400;
    QTest::newRow("a length folded onto the next line is refused") << QByteArray("Content-Length:\r\n LENGTH\r\n") << 400;
    QTest::newRow("a folded line with bare line feeds is refused")
        << QByteArray("Content-Length: LENGTH\nX-Note: one\n two\n") << 400;
}

void StorefrontHttpTest::foldedHeaderLinesAreRefusedAndStoreNothing()
{
    QFETCH(QByteArray, lengthHeaders);
    QFETCH(int, status);
    checkCreateWithHeaders(lengthHeaders, "13812340002", status);
}

void StorefrontHttpTest::whatIsNoRequestIsRefusedAtOnce_data()
{
    QTest::addColumn<QByteArray>("opening");
    // The start of a TLS hello: what the assistant sends first, before it falls back to http.
    QTest::newRow("a TLS hello on the plain port") << QByteArray::fromHex("1603010200010001fc0303");
    QTest::newRow("a request line that starts with a space") << QByteArray(" GET / HTTP/1.1");
    QTest::newRow("a method of 40 letters") << QByteArray(40, 'G');
}

void StorefrontHttpTest::whatIsNoRequestIsRefusedAtOnce()
{
    QFETCH(QByteArray, opening);
    QElapsedTimer clock;
    clock.start();
    RawConnection connection(server.port);
    QVERIFY(connection.send(opening));
    bool closed = false;
    const QByteArray answer = connection.readAll(8000, &closed);
    QCOMPARE(statusOf(answer), 400);
    QVERIFY(closed);
    // Before the request time (10 s) could run out: the server did not wait for more.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QStringLiteral("answered after %1 ms").arg(clock.elapsed())));
}

void StorefrontHttpTest::pipelinedRequestsAreAnsweredInOrder_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QByteArrayList>("inOrder");  // a text of each answer, in the order expected

    const QByteArray service = "GET /service HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray missing = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray last = "GET /service HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    QTest::newRow("two requests in one write") << initRequest() + last << QList<int> {200, 200}
                                               << QByteArrayList {"\"advice\"", "<html"};
    QTest::newRow("four requests with bodies and without")
        << initRequest() + service + missing + initRequest({}, {}) + last << QList<int> {200, 200, 404, 200, 200}
        << QByteArrayList {"\"advice\"", "<html", "<html", "\"advice\""};
    QTest::newRow("nothing is answered after a request that closes")
        << last + initRequest() << QList<int> {200} << QByteArrayList {"<html"};
}

void StorefrontHttpTest::pipelinedRequestsAreAnsweredInOrder()
{
    QFETCH(QByteArray, requests);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArrayList, inOrder);
    RawConnection connection(server.port);
    QVERIFY(connection.send(requests));
    bool closed = false;
    const QByteArray answers = connection.readAll(10000, &closed);
    QVERIFY(closed);
    QCOMPARE(statusesOf(answers), statuses);
    int at = 0;
    for (const QByteArray &text : inOrder) {
        at = answers.indexOf(text, at);
        QVERIFY2(at >= 0, text.constData());
        ++at;
    }
}

void StorefrontHttpTest::slowClientsNeitherStarveOthersNorOutlastTheRequestTime_data()
{
    SlowClients::addRows();
}

void StorefrontHttpTest::slowClientsNeitherStarveOthersNorOutlastTheRequestTime()
{
    QFETCH(int, clients);
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, trickled);
    QElapsedTimer clock;
    clock.start();
    SlowClients slow(server.port, clients, opening, trickled);
    QVERIFY(!slow.failedToOpen);

    // 40 ordinary clients meanwhile, all at once: every one answered while the slow ones are still
    // held, well before their request time (10 s) ends; starved, they would wait for that.
    const OrdinaryAnswers ordinary = askForProductsAtOnce(server.port, 40);
    QCOMPARE(ordinary.answered, 40);
    QVERIFY2(ordinary.slowestMs < 8000, qPrintable(QStringLiteral("the slowest answer took %1 ms").arg(ordinary.slowestMs)));

    // None of the slow ones outlasts the request time (10 s): each is told so and closed.
    int timedOut = 0;
    for (auto &connection : slow.connections) {
        bool closed = false;
        const QByteArray answer
            = connection->readAll(static_cast<int>(std::max<qint64>(0, 13000 - clock.elapsed())), &closed);
        if (closed && statusOf(answer) == 408)
            ++timedOut;
    }
    QCOMPARE(timedOut, clients);
    QVERIFY(clock.elapsed() < 13500);
}

void StorefrontHttpTest::connectionsPastTheBoundAreToldSoAndClosed()
{
    QTemporaryDir data;
    StorefrontProcess bounded {QStringLiteral(STOREFRONT_EXE)};
    QVERIFY2(bounded.start(data.path(), {QStringLiteral("--demo-size"), QStringLiteral("64"),
                                            QStringLiteral("--max-clients"), QStringLiteral("20")}),
        bounded.output.constData());
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 20; ++i)
        held.push_back(std::make_unique<RawConnection>(bounded.port));
    // Connections are taken from the listen queue in the order made: this one comes after the 20.
    RawConnection refused(bounded.port);
    QVERIFY(refused.isOpen());
    refused.send(initRequest());
    bool closed = false;
    const QByteArray answer = refused.readAll(5000, &closed);
    QCOMPARE(statusOf(answer), 503);
    QVERIFY(answer.contains("\"server busy\""));
    QVERIFY(closed);

    // A place freed is taken again, once the server has seen the close: until then a newcomer is
    // still one too many.
    held.pop_back();
    int status = 0;
    QElapsedTimer waited;
    waited.start();
    while (status != 200 && waited.elapsed() < 30000) {
        RawConnection next(bounded.port);
        next.send(initRequest({}, {}).replace("HTTP/1.1\r\n", "HTTP/1.1\r\nConnection: close\r\n"));
        status = statusOf(next.readAll(10000));
        QVERIFY2(status == 200 || status == 503, qPrintable(QString::number(status)));
    }
    QCOMPARE(status, 200);
    held.clear();
    QVERIFY(bounded.stop());
}

void StorefrontHttpTest::aSecondStorefrontOnThePortIsRefusedNotGivenHalfTheClients()
{
    QTemporaryDir otherData;
    QVERIFY(otherData.isValid());
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(STOREFRONT_EXE), {QStringLiteral("--port"), QString::number(server.port),
                                                  QStringLiteral("--data"), otherData.path(), QStringLiteral("--demo-size"),
                                                  QStringLiteral("64")});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.readAll().contains("cannot listen on 127.0.0.1:" + QByteArray::number(server.port)),
        "the second storefront did not say that the port is taken");
}

void StorefrontHttpTest::downloadsNobodyReadsHoldNoWorker_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");  // where the answer's body starts in the file; -1: two pieces
    QTest::newRow("the whole file") << QByteArray() << 200 << qint64(0);
    QTest::newRow("a resumed download") << QByteArray("bytes=5000000-") << 206 << qint64(5000000);
    QTest::newRow("two pieces in one answer") << QByteArray("bytes=0-99,20000000-") << 206 << qint64(-1);
}

void StorefrontHttpTest::downloadsNobodyReadsHoldNoWorker()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    // A server writing it from a worker would stay there.
    const QString path = QDir(dataDir.path()).filePath(QStringLiteral("downloads/Large_Setup.bin"));
    const QByteArray file = writeLargeDownload(path, 7);
    QVERIFY(!file.isEmpty());

    // 64 readers, eight times the workers (--threads 8), none of them reading a byte.
    SlowReaders readers(server.port, 64,
        "GET /downloads/Large_Setup.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            + (range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n") + "\r\n");
    QVERIFY(!readers.failedToOpen);
    QTest::qWait(500);
    // Answered well before a reader that takes nothing is dropped (30 s), which is when workers held
    // by the readers would come free.
    const OrdinaryAnswers ordinary = askForProductsAtOnce(server.port, 40);
    QCOMPARE(ordinary.answered, 40);
    QVERIFY2(ordinary.slowestMs < 10000, qPrintable(QStringLiteral("the slowest answer took %1 ms").arg(ordinary.slowestMs)));

    // Held back or not, every reader gets its answer whole.
    QByteArray body = file.mid(static_cast<int>(std::max<qint64>(first, 0)));
    if (first < 0) {
        const QByteArray size = QByteArray::number(file.size());
        body = "--@BOUNDARY@\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-99/" + size
            + "\r\n\r\n" + file.left(100)
            + "\r\n--@BOUNDARY@\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 20000000-"
            + QByteArray::number(file.size() - 1) + '/' + size + "\r\n\r\n" + file.mid(20000000) + "\r\n--@BOUNDARY@--\r\n";
        // The length announced is the length sent.
        RawConnection one(server.port);
        one.send("GET /downloads/Large_Setup.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: " + range
            + "\r\n\r\n");
        const QByteArray answer = one.readAll(20000);
        const int bodyStart = answer.indexOf("\r\n\r\n") + 4;
        QVERIFY(answer.contains("\r\nContent-Length: " + QByteArray::number(answer.size() - bodyStart) + "\r\n"));
    }
    QCOMPARE(readers.finish(status, body, 10000), 64);
    QVERIFY(QFile::remove(path));
}

void StorefrontHttpTest::throttledDownloadsComeWholeAndNoFasterThanAsked()
{
    QTemporaryDir data;
    StorefrontProcess throttled {QStringLiteral(STOREFRONT_EXE)};
    QVERIFY2(throttled.start(data.path(), {QStringLiteral("--demo-size"), QStringLiteral("64"), QStringLiteral("--throttle"),
                                              QStringLiteral("400000")}),
        throttled.output.constData());
    QByteArray file(1000000, Qt::Uninitialized);
    for (int i = 0; i < file.size(); ++i)
        file[i] = char(i * 13 + i / 997);
    QFile stored(QDir(data.path()).filePath(QStringLiteral("downloads/Throttled.bin")));
    QVERIFY(stored.open(QIODevice::WriteOnly) && stored.write(file) == file.size());
    stored.close();

    // Two answers at once, each held to the rate by itself: a machine under load only makes them
    // slower, so the lower bound is all that is checked here (the rate itself is the bench's).
    QElapsedTimer clock;
    clock.start();
    RawConnection first(throttled.port);
    RawConnection second(throttled.port);
    const QByteArray request = "GET /downloads/Throttled.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    first.send(request + "\r\n");
    second.send(request + "Range: bytes=500000-\r\n\r\n");
    const QByteArray whole = first.readAll(60000);
    const QByteArray half = second.readAll(60000);
    QVERIFY2(clock.elapsed() >= 2300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(statusOf(whole), 200);
    QCOMPARE(statusOf(half), 206);
    QCOMPARE(whole.mid(whole.indexOf("\r\n\r\n") + 4), file);
    QCOMPARE(half.mid(half.indexOf("\r\n\r\n") + 4), file.mid(500000));
    QVERIFY(throttled.stop());
}

void StorefrontHttpTest::expectContinueIsAnsweredWhenTheHeaderArrives_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("invited");  // "100 Continue" comes before the body is sent
    QTest::addColumn<int>("status");
    const QByteArray form = "version=" + version + "&channel=id";
    const QByteArray post = "POST /api/soft/products HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(form.size()) + "\r\n";
    QTest::newRow("a form that waits is invited at once") << post + "Expect: 100-continue\r\n\r\n" << form << true << 200;
    QTest::newRow("the expectation is read without regard to case")
        << post + "expect:   100-Continue \r\n\r\n" << form << true << 200;
    QTest::newRow("an HTTP/1.0 client is never invited")
        << QByteArray(post).replace("HTTP/1.1", "HTTP/1.0") + "Expect: 100-continue\r\n\r\n" << form << false << 200;
    QTest::newRow("a form without the expectation is not invited") << post + "\r\n" << form << false << 200;
    QTest::newRow("a body past the limit is refused, not invited")
        << QByteArray("POST /api/soft/products HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n"
                      "Expect: 100-continue\r\n\r\n")
        << QByteArray() << false << 413;
    QTest::newRow("a request without a body is answered without an invitation")
        << QByteArray("GET /downloads/Tessara_2024_Setup.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Expect: 100-continue\r\n\r\n")
        << QByteArray() << false << 200;
}

void StorefrontHttpTest::expectContinueIsAnsweredWhenTheHeaderArrives()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(bool, invited);
    QFETCH(int, status);
    RawConnection connection(server.port);
    QVERIFY(connection.send(head));
    // The client sends nothing more until it is invited, or until its own patience ends (here 1.5 s).
    const QByteArray early = connection.readAll(1500);
    if (invited) {
        QCOMPARE(early, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    } else if (!body.isEmpty()) {
        QCOMPARE(early, QByteArray());
    }
    if (!body.isEmpty())
        QVERIFY(connection.send(body));
    const QByteArray answer = (body.isEmpty() ? early : QByteArray()) + connection.readAll(5000);
    QCOMPARE(statusOf(answer), status);
    // One answer, and no second invitation after the body came.
    QCOMPARE(statusesOf(answer), QList<int>{status});
}

QTEST_GUILESS_MAIN(StorefrontHttpTest)
#include "tst_storefronthttp.moc"
