/*
 * Checks a scripted local HTTP server by talking to it through Qt's own network client. A test
 * scripts an answer for a path, sends a request, then compares what the client saw with the script
 * and, in several tests, with what the server recorded. Qt Test gives every test run, data rows
 * included, a new server and client, so scripts and records do not carry over. Exchanges that run
 * to their end go through one blocking helper, while tests that step in during an answer drive the
 * network reply themselves. Tests that change the process-wide SSL configuration put it back
 * before they check results.
 */
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtTest>

namespace {

// Holds copies of what the client saw, so a test can look at them after the network reply has been
// handed over for deletion.
struct Result
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    // One value is kept per name: a later pair with the same lower-case name replaces the earlier
    // one.
    QHash<QByteArray, QByteArray> headers;  // lower-case names

    // An absent header gives an empty value, just as an empty header does, so a test for absence
    // needs hasHeader().
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

// Sends one request and waits (bounded) for its end.
Result exchange(QNetworkAccessManager &manager, const QString &url, const QByteArray &method = "GET",
                const QByteArray &body = {}, const TestHttpServer::HeaderList &headers = {})
{
    QNetworkRequest request{QUrl(url)};
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    // The manager stays the parent of the reply. Sending works asynchronously, so nothing is
    // received until an event loop runs.
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a timer still pending when this function returns
    // dies with the loop instead of firing later.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // quit() has no effect on a loop that is not yet running. Without this check, a reply already
    // finished here would keep exec() waiting for the full 10 seconds.
    if (!reply->isFinished())
        loop.exec();
    Result r;
    for (const auto &pair : reply->rawHeaderPairs())
        r.headers.insert(pair.first.toLower(), pair.second);
    r.error = reply->error();
    // Without a status line the attribute is an invalid variant and toInt() gives 0, so a failed
    // connection or handshake shows as status 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    reply->deleteLater();
    return r;
}

// A connection closed in the middle of the body, as the client saw it. The network layer reports
// RemoteHostClosedError, or, when it notices the close before it asks for the rest (more likely on a
// loaded machine), ends the reply without an error; the body is then short of its length all the same.
bool endedShortOfItsLength(QNetworkReply::NetworkError error, qint64 received, qint64 length)
{
    // With a length of 100000, NoError passes at 30000 bytes received but not at 100000. An error
    // other than RemoteHostClosedError fails whatever the count, so an unrelated network failure
    // is not taken for the scripted cut.
    return error == QNetworkReply::RemoteHostClosedError || (error == QNetworkReply::NoError && received < length);
}

// Makes test content whose bytes show their position. The letters step by 7 and repeat after 26
// bytes: a, h, o, v, c and so on. Byte 1000 is 'g' (7000 % 26 = 6), so a body wrongly sent from
// the start differs from one sent from offset 1000 at its first byte. A byte depends on its index
// alone, so a shorter pattern is a prefix of a longer one.
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared. It treats init() and cleanup()
// as the steps around each run, and a slot ending in _data as the source of rows for the test of
// the same name.
class TstTestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersAsScriptedAndRecordsTheRequest();
    void unscriptedPathGets404();
    void queuedRepliesComeFirstInOrder();
    void fileReplyAnswersRanges_data();
    void fileReplyAnswersRanges();
    void fileReplyAnswersRangesOnlyForItsOwnValidator_data();
    void fileReplyAnswersRangesOnlyForItsOwnValidator();
    void freshEtagNamesEveryAnswerAnew();
    void dropAfterBytesCutsTheBodyShort();
    void stallSendsNothingAfterItsByteUntilReleased();
    void chunkedReplyCarriesNoContentLength();
    void redirectCarriesLocation();
    void stopEndsASilentReplyPromptly();
    void releasedDelayEndsInADrop();
    void httpsServerIsTrustedOnceItsCertificateIs();
    void bothSchemesShareOnePortAndAreRecorded();

private:
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<QNetworkAccessManager> manager;
};

void TstTestHttpServer::init()
{
    server = std::make_unique<TestHttpServer>();
    // A failed check returns from init() at once, and Qt Test then skips the test function, so no
    // test runs against a server that did not start.
    QVERIFY(server->start());
    manager = std::make_unique<QNetworkAccessManager>();
}

void TstTestHttpServer::cleanup()
{
    // The client goes first: destroying the manager also destroys replies it still owns, such as
    // one left behind by a check that failed midway, while the server is still there.
    manager.reset();
    server.reset();
}

void TstTestHttpServer::answersAsScriptedAndRecordsTheRequest()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::json(R"({"data":1})", 201);
    reply.setHeader("X-Extra", "yes");
    server->setReply("/api/x", reply);

    const Result r = exchange(*manager, server->url(QStringLiteral("/api/x?q=1")), "POST", "a=1&b=%20",
                              {qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"))});
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, QByteArray(R"({"data":1})"));

    const QList<TestHttpServer::Request> recorded = server->requests();
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded[0].method, QByteArray("POST"));
    QCOMPARE(recorded[0].path, QByteArray("/api/x"));
    // The path was scripted without its query and still matched; the query survives only in the
    // target.
    QCOMPARE(recorded[0].target, QByteArray("/api/x?q=1"));
    QCOMPARE(recorded[0].body, QByteArray("a=1&b=%20"));
    QCOMPARE(recorded[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // The client sent no such header, so finding it would mean the record holds entries added on
    // the server's side.
    QVERIFY(!recorded[0].hasHeader("REMOTE_ADDR"));
    QVERIFY(recorded[0].header("Host").startsWith("127.0.0.1:"));
}

void TstTestHttpServer::unscriptedPathGets404()
{
    const Result r = exchange(*manager, server->url(QStringLiteral("/nothing")));
    QCOMPARE(r.status, 404);
    QCOMPARE(r.error, QNetworkReply::ContentNotFoundError);
    // A request is recorded even when no reply was scripted for its path.
    QCOMPARE(server->requestsFor("/nothing").size(), 1);
}

void TstTestHttpServer::queuedRepliesComeFirstInOrder()
{
    server->setReply("/p", TestHttpServer::Reply::text("steady"));
    server->queueReply("/p", TestHttpServer::Reply::text("one"));
    server->queueReply("/p", TestHttpServer::Reply::text("two", 500));
    QCOMPARE(exchange(*manager, server->url(QStringLiteral("/p"))).body, QByteArray("one"));
    QCOMPARE(exchange(*manager, server->url(QStringLiteral("/p"))).status, 500);
    // Asked twice, because a queued reply is used up by one request while the one from setReply()
    // stays.
    QCOMPARE(exchange(*manager, server->url(QStringLiteral("/p"))).body, QByteArray("steady"));
    QCOMPARE(exchange(*manager, server->url(QStringLiteral("/p"))).body, QByteArray("steady"));
}

// The length column serves both as the expected Content-Length and as the size of the slice
// expected from the content, beginning at the from column.
void TstTestHttpServer::fileReplyAnswersRanges_data()
{
    QTest::addColumn<bool>("honourRange");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");

    QTest::newRow("no range") << true << QByteArray() << 200 << QByteArray() << 0 << 5000;
    QTest::newRow("open range") << true << QByteArray("bytes=1000-") << 206
                                << QByteArray("bytes 1000-4999/5000") << 1000 << 4000;
    // Both ends of a range are inclusive, so 10-19 is 10 bytes. The open range above runs to the
    // last index, 4999, and so gives 4000.
    QTest::newRow("closed range") << true << QByteArray("bytes=10-19") << 206
                                  << QByteArray("bytes 10-19/5000") << 10 << 10;
    // Index 5000 is one past the last byte of a 5000-byte file, the smallest start that cannot be
    // met. The body is then empty, with a Content-Length of 0.
    QTest::newRow("start at end") << true << QByteArray("bytes=5000-") << 416
                                  << QByteArray("bytes */5000") << 0 << 0;
    QTest::newRow("range ignored") << false << QByteArray("bytes=1000-") << 200 << QByteArray() << 0
                                   << 5000;
}

void TstTestHttpServer::fileReplyAnswersRanges()
{
    QFETCH(bool, honourRange);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, from);
    QFETCH(int, length);

    const QByteArray content = pattern(5000);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.honourRange = honourRange;
    server->setReply("/f.zip", reply);

    TestHttpServer::HeaderList headers;
    if (!range.isEmpty())
        headers.append(qMakePair(QByteArray("Range"), range));
    const Result r = exchange(*manager, server->url(QStringLiteral("/f.zip")), "GET", {}, headers);
    QCOMPARE(r.status, status);
    // Rows answered with 200 expect an empty value here, which an absent header also gives.
    QCOMPARE(r.header("Content-Range"), contentRange);
    QCOMPARE(r.header("Content-Length"), QByteArray::number(length));
    QCOMPARE(r.body, content.mid(from, length));
}

void TstTestHttpServer::fileReplyAnswersRangesOnlyForItsOwnValidator_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<bool>("honourIfRange");
    QTest::addColumn<int>("status");

    const QByteArray date = "Wed, 21 Oct 2015 07:28:00 GMT";
    QTest::newRow("same ETag") << QByteArray("\"v1\"") << QByteArray("\"v1\"") << true << 206;
    // The server's tag is now v2 while the client still holds v1, so a partial answer would join
    // pieces of two different files.
    QTest::newRow("other ETag") << QByteArray("\"v2\"") << QByteArray("\"v1\"") << true << 200;
    // The two tags are equal byte for byte, yet the whole body is due: If-Range calls for a strong
    // comparison, which a weak tag cannot pass.
    QTest::newRow("weak ETag never matches") << QByteArray("W/\"v1\"") << QByteArray("W/\"v1\"") << true << 200;
    QTest::newRow("same date") << QByteArray() << date << true << 206;
    QTest::newRow("other date") << QByteArray() << QByteArray("Thu, 22 Oct 2015 07:28:00 GMT") << true << 200;
    // The same mismatched tags as in the "other ETag" row, but with the check switched off the
    // range is served regardless.
    QTest::newRow("If-Range ignored") << QByteArray("\"v2\"") << QByteArray("\"v1\"") << false << 206;
}

void TstTestHttpServer::fileReplyAnswersRangesOnlyForItsOwnValidator()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, honourIfRange);
    QFETCH(int, status);

    const QByteArray content = pattern(5000);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(content);
    reply.setHeader("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
    // An empty tag leaves the header out, so the date rows have only Last-Modified to match
    // against.
    if (!etag.isEmpty())
        reply.setHeader("ETag", etag);
    reply.honourIfRange = honourIfRange;
    server->setReply("/f.zip", reply);

    const TestHttpServer::HeaderList headers{qMakePair(QByteArray("Range"), QByteArray("bytes=1000-")),
                                             qMakePair(QByteArray("If-Range"), ifRange)};
    const Result r = exchange(*manager, server->url(QStringLiteral("/f.zip")), "GET", {}, headers);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, status == 206 ? content.mid(1000) : content);
}

void TstTestHttpServer::stallSendsNothingAfterItsByteUntilReleased()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(pattern(100000));
    reply.stallAfterBytes = 30000;
    reply.chunkSize = 8192;
    server->setReply("/stall", reply);

    QNetworkReply *network = manager->get(QNetworkRequest(QUrl(server->url(QStringLiteral("/stall")))));
    QByteArray received;
    // Bytes are collected as they arrive, because the test has to count them while the reply is
    // still open. The lambda refers to local variables, which is why the reply is deleted before
    // they go out of scope.
    connect(network, &QNetworkReply::readyRead, this, [&] { received += network->readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 30000, 10000);
    // The wait above ends as soon as 30000 bytes are in. This pause gives surplus bytes or an
    // early close time to show up before the next two checks.
    QTest::qWait(300);
    QVERIFY(!network->isFinished());
    QCOMPARE(received.size(), 30000);
    server->releaseDelayedReplies();
    QTRY_VERIFY_WITH_TIMEOUT(network->isFinished(), 10000);
    QVERIFY2(endedShortOfItsLength(network->error(), received.size(), 100000), qPrintable(network->errorString()));
    QCOMPARE(received, pattern(100000).left(30000));
    delete network;
}

void TstTestHttpServer::freshEtagNamesEveryAnswerAnew()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(pattern(5000));
    reply.freshEtag = true;
    server->setReply("/f.zip", reply);

    const Result first = exchange(*manager, server->url(QStringLiteral("/f.zip")), "GET", {}, {});
    QCOMPARE(first.status, 200);
    const QByteArray etag = first.header("ETag");
    // A weak tag would start with W and fail here; it could not be used for the If-Range request
    // that follows.
    QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
    // The tag of the first answer no longer names the file: the whole of it comes back.
    const TestHttpServer::HeaderList headers{qMakePair(QByteArray("Range"), QByteArray("bytes=1000-")),
                                             qMakePair(QByteArray("If-Range"), etag)};
    const Result second = exchange(*manager, server->url(QStringLiteral("/f.zip")), "GET", {}, headers);
    QCOMPARE(second.status, 200);
    QCOMPARE(second.body.size(), 5000);
    QVERIFY(!second.header("ETag").isEmpty());
    QVERIFY(second.header("ETag") != etag);
}

void TstTestHttpServer::dropAfterBytesCutsTheBodyShort()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(pattern(100000));
    // The cut falls inside a piece: three pieces of 8192 make 24576 bytes, so only 5424 bytes of
    // the fourth may be sent. A server that stopped at piece boundaries would fail the body check.
    reply.dropAfterBytes = 30000;
    reply.chunkSize = 8192;
    server->setReply("/big", reply);

    const Result r = exchange(*manager, server->url(QStringLiteral("/big")));
    QVERIFY(endedShortOfItsLength(r.error, r.body.size(), 100000));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, pattern(100000).left(30000));
}

void TstTestHttpServer::chunkedReplyCarriesNoContentLength()
{
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(pattern(3000));
    reply.chunked = true;
    // The 3000 bytes go out as three chunks, and the client must join them again without the chunk
    // framing.
    reply.chunkSize = 1000;
    server->setReply("/c", reply);

    const Result r = exchange(*manager, server->url(QStringLiteral("/c")));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QVERIFY(!r.hasHeader("Content-Length"));
    QCOMPARE(r.body, pattern(3000));
}

void TstTestHttpServer::redirectCarriesLocation()
{
    server->setReply("/old", TestHttpServer::Reply::redirect(302, "/new"));
    const Result r = exchange(*manager, server->url(QStringLiteral("/old")));
    QCOMPARE(r.status, 302);
    QCOMPARE(r.header("Location"), QByteArray("/new"));
    // No request for the target means the client did not follow the redirect, so the status and
    // Location checked above come from the first answer.
    QCOMPARE(server->requestsFor("/new").size(), 0);
}

void TstTestHttpServer::stopEndsASilentReplyPromptly()
{
    server->setReply("/never", TestHttpServer::Reply::silent(120000));
    QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(server->url(QStringLiteral("/never")))));
    // The request is recorded before its delay is over, so the count shows that the server has it
    // in hand. Stopping earlier could test a server with nothing to interrupt.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(), 1, 10000);

    QElapsedTimer clock;
    clock.start();
    server->stop();
    // The limit is half the scripted 120 seconds: wide enough for a slow machine, yet out of reach
    // if the delay were waited out.
    QVERIFY2(clock.elapsed() < 60000, "stop() waited for the scripted delay");
    QVERIFY(!server->isRunning());
    // stop() blocks this thread, so the client can notice the closed connection only once events
    // are processed again here.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    delete reply;
}

void TstTestHttpServer::releasedDelayEndsInADrop()
{
    server->setReply("/never", TestHttpServer::Reply::silent(120000));
    QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(server->url(QStringLiteral("/never")))));
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(), 1, 10000);
    server->releaseDelayedReplies();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
    QVERIFY(server->isRunning());
    delete reply;

    // Delays that start afterwards are waited as scripted.
    server->setReply("/late", [] {
        TestHttpServer::Reply r = TestHttpServer::Reply::text("late");
        r.delayMs = 200;
        return r;
    }());
    // A complete body shows that the earlier release did not carry over; a released answer would
    // have been dropped after its headers.
    QCOMPARE(exchange(*manager, server->url(QStringLiteral("/late"))).body, QByteArray("late"));
}

void TstTestHttpServer::httpsServerIsTrustedOnceItsCertificateIs()
{
    TestHttpServer tls(TestHttpServer::Scheme::Https);
    QVERIFY(tls.start());
    QVERIFY(tls.url(QStringLiteral("/")).startsWith(QLatin1String("https://127.0.0.1:")));
    tls.setReply("/secure", TestHttpServer::Reply::text("over tls"));

    // The default SSL configuration belongs to the whole process, so it is saved before the
    // certificate is added and put back afterwards.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QCOMPARE(exchange(*manager, tls.url(QStringLiteral("/secure"))).error,
             QNetworkReply::SslHandshakeFailedError);

    tls.trustCertificateInDefaultSslConfiguration();
    QNetworkAccessManager trusting;
    const Result r = exchange(trusting, tls.url(QStringLiteral("/secure")));
    // Restored ahead of the checks, since a failing QCOMPARE returns at once and would leave the
    // certificate trusted for later tests.
    QSslConfiguration::setDefaultConfiguration(before);
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.body, QByteArray("over tls"));
}

void TstTestHttpServer::bothSchemesShareOnePortAndAreRecorded()
{
    TestHttpServer dual(TestHttpServer::Scheme::HttpAndHttps);
    QVERIFY(dual.start());
    const QString host = dual.host();
    TestHttpServer::Reply cut = TestHttpServer::Reply::file(pattern(50000));
    // This path is requested over TLS below, so the cut is also tested on an encrypted connection.
    cut.dropAfterBytes = 20000;
    dual.setReply("/cut", cut);
    dual.setReply("/s", TestHttpServer::Reply::text("same"));

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    dual.trustCertificateInDefaultSslConfiguration();
    QNetworkAccessManager trusting;
    const Result overTls = exchange(trusting, QStringLiteral("https://") + host + QStringLiteral("/s"));
    const Result overPlain = exchange(trusting, QStringLiteral("http://") + host + QStringLiteral("/s"));
    const Result dropped = exchange(trusting, QStringLiteral("https://") + host + QStringLiteral("/cut"));
    QSslConfiguration::setDefaultConfiguration(before);

    QCOMPARE(overTls.error, QNetworkReply::NoError);
    QCOMPARE(overTls.body, QByteArray("same"));
    QCOMPARE(overPlain.error, QNetworkReply::NoError);
    QCOMPARE(overPlain.body, QByteArray("same"));
    QVERIFY(endedShortOfItsLength(dropped.error, dropped.body.size(), 50000));
    QCOMPARE(dropped.body, pattern(20000));

    const QList<TestHttpServer::Request> recorded = dual.requestsFor("/s");
    QCOMPARE(recorded.size(), 2);
    // exchange() waits for each reply to end before the next request is sent, so the records
    // follow the order of the calls: TLS first, then plain.
    QCOMPARE(recorded[0].scheme, QByteArray("https"));
    QCOMPARE(recorded[1].scheme, QByteArray("http"));
}

// Provides a main() with a QCoreApplication, which the event loops and network classes need, and
// no GUI. The moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstTestHttpServer)
#include "tst_testhttpserver.moc"
