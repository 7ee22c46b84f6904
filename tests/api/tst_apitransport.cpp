// Requests as the backend receives them: form bodies, the https-to-http fall-back, time limits,
// the payment check's addresses, and one signal per call whatever happens.
#include "apitestsupport.h"

#include "api/apiclient.h"
#include "api/buildsettings.h"
#include "diag/channeltag.h"

#include <QTcpServer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Reply = TestHttpServer::Reply;

// Logged once for each downgrade. The tests compare it whole against StartupLogWatch::newLines(),
// so a change to the client's wording, even of one character, fails each test that expects a
// downgrade.
const QString downgradeLine = QStringLiteral("https 不可用，已降级 http（C3）");

// The id marks which reply the client used: with productsAnswer(1) queued before
// productsAnswer(2), a parsed id of 2 proves that the answer to the resend was taken.
QByteArray productsAnswer(int id)
{
    return "{\"data\":{\"products\":[{\"id\":" + QByteArray::number(id) + "}]}}";
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port, so no fixed number can collide with a service on
    // the machine.
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Test tables keep their cells as QVariant, and a function type has to be declared before it can
// be a column. The commas of the second signature stand inside parentheses, so the macro still
// sees one argument.
Q_DECLARE_METATYPE(std::function<void(ApiClient &)>)
Q_DECLARE_METATYPE(std::function<void(ApiClient &, const QString &, QStringList &)>)

class TstApiTransport : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test.
    void initTestCase();
    // Runs before each test and also before each row of a data-driven one, so rows cannot see one
    // another's replies or requests.
    void init();

    void formBodiesAreExact_data();
    void formBodiesAreExact();
    void refusedHttpsDowngradesOnceAndLaterCallsUseHttp();
    void httpsFailuresInFlightTogetherEachDowngradeOnce();
    void httpStatusDecidesAboutTheDowngrade_data();
    void httpStatusDecidesAboutTheDowngrade();
    void resendThatFailsAgainEndsWithoutAThirdAttempt();
    void unreachableBackendEndsInOneEmptyInitSignal();
    void silentBackendEndsByEitherTimeout_data();
    void silentBackendEndsByEitherTimeout();
    void createThatMayHaveArrivedIsNeverSentAgain();
    void createRefusedAtTheHandshakeIsSentOverHttp();
    void overlappingCallsEachGetTheirOwnSignalInAnswerOrder();
    void eachHandlerGetsTheAnswerOfItsOwnRequest_data();
    void eachHandlerGetsTheAnswerOfItsOwnRequest();
    void destroyedClientCallsNoHandler();
    void paymentCheckAddress_data();
    void paymentCheckAddress();
    void paymentCheckAnswer_data();
    void paymentCheckAnswer();
    void paymentCheckFailureIsLoggedWithItsAddressAndNotResent();

private:
    // Both limits are in milliseconds. The defaults are long enough not to interfere; a test about
    // time limits shortens one of them.
    std::unique_ptr<ApiClient> makeClient(int transferMs = 10000, int abortMs = 10000);
    // Puts a fresh client into its http state by one downgraded call.
    void downgrade(ApiClient &client);

    // Shared by the tests and started once, which is why init() has to clear it. Tests that need
    // the https handshake to fail start a plain http server of their own instead.
    TestHttpServer server{TestHttpServer::Scheme::HttpAndHttps};
};

void TstApiTransport::initTestCase()
{
    // Must come before the first client is made, since the certificate is trusted through the
    // process-wide default SSL configuration. A QVERIFY that fails inside the helper leaves only
    // the helper, but the failure is recorded against initTestCase and Qt Test then runs none of
    // the tests.
    startTrustedDualServer(server);
}

void TstApiTransport::init()
{
    // Ends replies that an earlier test left waiting, some of them for up to 30 seconds.
    server.releaseDelayedReplies();
    // A test may leave queued replies unused: the 404 row queues two and takes one. Left in place,
    // the second would answer the first request of the 500 row with a 200.
    server.clearReplies();
    // Many tests compare the complete list of requests, so it has to start empty.
    server.clearRequests();
}

std::unique_ptr<ApiClient> TstApiTransport::makeClient(int transferMs, int abortMs)
{
    // No QObject parent, so the unique_ptr is the sole owner. Each call gives a new client that
    // has not been downgraded yet.
    return std::make_unique<ApiClient>(nullptr, server.host(), transferMs, abortMs);
}

void TstApiTransport::downgrade(ApiClient &client)
{
    // Queued replies are used up in order: the 400 answers the https request and sends the client
    // to http, and the plain answer below meets the resend.
    server.queueReply("/api/soft/init", Reply::json("{}", 400));
    server.queueReply("/api/soft/init", Reply::json("{}"));
    QSignalSpy spy(&client, &ApiClient::initFetched);
    client.fetchInit();
    QVERIFY(waitForExactlyOne(spy, 0));
    // Confirms that the downgrade took place; otherwise the calling test would examine a client
    // still in its https state.
    QCOMPARE(schemesOf(server.requestsFor("/api/soft/init")), (QList<QByteArray>{"https", "http"}));
    // Removes the two requests made here, so that the caller counts only its own.
    server.clearRequests();
}

void TstApiTransport::formBodiesAreExact_data()
{
    // The call itself is a column, so a single test body can drive each endpoint with its own
    // arguments.
    QTest::addColumn<std::function<void(ApiClient &)>>("call");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");

    // Each expected body starts with this pair. Bodies are compared byte for byte, so the order of
    // the fields counts as well as their values.
    const QByteArray version = "version=20240111140552";
    // Encoded here as well, so the expected body holds whatever characters the channel tag
    // contains.
    const QByteArray channel = "channel=" + QUrl::toPercentEncoding(channelTag());
    using Call = std::function<void(ApiClient &)>;
    // The init request carries the version and nothing else, not even the channel.
    QTest::newRow("init") << Call([](ApiClient &c) { c.fetchInit(); }) << QByteArray("/api/soft/init") << version;
    QTest::newRow("products") << Call([](ApiClient &c) { c.fetchProducts(); }) << QByteArray("/api/soft/products")
                              << QByteArray(version + "&" + channel);
    // Fields are expected in the order version, id, phone, channel.
    QTest::newRow("create") << Call([](ApiClient &c) { c.createOrder(5, QStringLiteral("13812345678")); })
                            << QByteArray("/api/soft/create")
                            << QByteArray(version + "&id=5&phone=13812345678&" + channel);
    // Unlike products and create, the order list is asked for without a channel.
    QTest::newRow("orders") << Call([](ApiClient &c) { c.fetchOrders(QStringLiteral("13812345678")); })
                            << QByteArray("/api/soft/orders") << QByteArray("version=20240111140552&phone=13812345678");
    // A literal "+" would read as a space on the server; "&" and "=" must not split the pair.
    QTest::newRow("phone with reserved characters")
        << Call([](ApiClient &c) { c.fetchOrders(QStringLiteral("+86 138&x=1%中")); }) << QByteArray("/api/soft/orders")
        << QByteArray(version + "&phone=%2B86%20138%26x%3D1%25%E4%B8%AD");
    // An empty address selects the default check path, and the order number travels as the id
    // field.
    QTest::newRow("payment check") << Call([](ApiClient &c) { c.checkPayment(QString(), QStringLiteral("T2024-001")); })
                                   << QByteArray("/api/soft/check") << QByteArray(version + "&id=T2024-001");
    // Text that merely looks like an escape is sent as the text it is.
    const auto orders = [](const char *phone) {
        // Only the pointer is captured. That is enough because the rows pass string literals,
        // which live as long as the program, while the call runs later, when the row is executed.
        return Call([phone](ApiClient &c) { c.fetchOrders(QString::fromUtf8(phone)); });
    };
    // The percent sign is itself encoded as %25, so id%41 goes out as id%2541 and decodes back to
    // id%41. Sent unchanged, it would reach the server as idA.
    QTest::newRow("a %41 in a value stays %41") << orders("id%41") << QByteArray("/api/soft/orders")
                                                << QByteArray(version + "&phone=id%2541");
    // Sent unchanged, %2B86 would be decoded to +86, a different value; as %252B86 it survives.
    QTest::newRow("a %2B in a value stays %2B, not a plus") << orders("%2B86") << QByteArray("/api/soft/orders")
                                                            << QByteArray(version + "&phone=%252B86");
    QTest::newRow("a plus stays a plus") << orders("+86") << QByteArray("/api/soft/orders")
                                         << QByteArray(version + "&phone=%2B86");
    QTest::newRow("an ampersand does not split the pair") << orders("a&b") << QByteArray("/api/soft/orders")
                                                          << QByteArray(version + "&phone=a%26b");
    QTest::newRow("an equals sign does not split the pair") << orders("a=b") << QByteArray("/api/soft/orders")
                                                            << QByteArray(version + "&phone=a%3Db");
    QTest::newRow("a space") << orders("a b") << QByteArray("/api/soft/orders") << QByteArray(version + "&phone=a%20b");
    // The same rule for order numbers: without the extra encoding TS%30001 would be read as
    // TS0001, and the payment of another order would be checked.
    QTest::newRow("an order number with %30 is checked as written")
        << Call([](ApiClient &c) { c.checkPayment(QString(), QStringLiteral("TS%30001")); })
        << QByteArray("/api/soft/check") << QByteArray(version + "&id=TS%2530001");
}

void TstApiTransport::formBodiesAreExact()
{
    QFETCH(std::function<void(ApiClient &)>, call);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);

    // An answer with null data is enough to finish any of the calls. The test looks at the
    // request, not at what the client makes of the answer.
    server.setReply(path, Reply::json(R"({"data":null})"));
    auto client = makeClient();
    // The row decides which signal will come, so all five are watched and their counts added up.
    QSignalSpy init(client.get(), &ApiClient::initFetched);
    QSignalSpy products(client.get(), &ApiClient::productsFetched);
    QSignalSpy created(client.get(), &ApiClient::orderCreated);
    QSignalSpy checked(client.get(), &ApiClient::paymentChecked);
    QSignalSpy orders(client.get(), &ApiClient::ordersFetched);
    call(*client);
    // The sum must be one: the call's own signal has arrived, and no other signal has come with
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(init.size() + products.size() + created.size() + checked.size() + orders.size(), 1,
                              10000);

    const QList<TestHttpServer::Request> requests = server.requests();
    // One request also shows that the https attempt was accepted and nothing was resent.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].path, path);
    QCOMPARE(requests[0].body, body);
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

void TstApiTransport::refusedHttpsDowngradesOnceAndLaterCallsUseHttp()
{
    // A port that speaks only plain http: the https handshake fails there.
    TestHttpServer plain(TestHttpServer::Scheme::Http);
    QVERIFY(plain.start());
    plain.setReply("/api/soft/products", Reply::json(productsAnswer(41)));
    plain.setReply("/api/soft/orders", Reply::json(R"({"data":[{"order_sn":"A"}]})"));
    // Created before the client, because the watch reports only lines added after its own
    // construction.
    const StartupLogWatch log;
    ApiClient client(nullptr, plain.host(), 10000, 10000);

    QSignalSpy products(&client, &ApiClient::productsFetched);
    client.fetchProducts();
    QVERIFY(waitForExactlyOne(products));
    QCOMPARE(products[0][1].toBool(), true);
    const auto items = products[0][0].value<QVector<ApiClient::ProductItem>>();
    QCOMPARE(items.size(), 1);
    // The id comes from the plain server's answer, so the list was filled by the resend.
    QCOMPARE(items[0].id, 41);
    QCOMPARE(log.newLines(), QStringList{downgradeLine});

    QSignalSpy orders(&client, &ApiClient::ordersFetched);
    client.fetchOrders(QStringLiteral("13812345678"));
    QVERIFY(waitForExactlyOne(orders));
    QCOMPARE(orders[0][1].toBool(), true);
    QCOMPARE(orders[0][0].value<QVector<ApiClient::PaidOrderInfo>>().size(), 1);

    // The resend carried the same body; the later call went to http at once, without a new log line.
    const QList<TestHttpServer::Request> requests = plain.requests();
    // The failed handshake never became an http request, so the server counts two: the resent
    // products call and the orders call.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].body, "version=20240111140552&channel=" + QUrl::toPercentEncoding(channelTag()));
    QCOMPARE(requests[1].path, QByteArray("/api/soft/orders"));
    // The watch still covers the whole test, so one line in total means that the second call added
    // none.
    QCOMPARE(log.newLines(), QStringList{downgradeLine});
}

void TstApiTransport::httpsFailuresInFlightTogetherEachDowngradeOnce()
{
    TestHttpServer plain(TestHttpServer::Scheme::Http);
    QVERIFY(plain.start());
    plain.setReply("/api/soft/products", Reply::json(productsAnswer(1)));
    plain.setReply("/api/soft/init", Reply::json(R"({"data":{"service":"s"}})"));
    const StartupLogWatch log;
    ApiClient client(nullptr, plain.host(), 10000, 10000);
    QSignalSpy products(&client, &ApiClient::productsFetched);
    QSignalSpy init(&client, &ApiClient::initFetched);
    // Both calls are made before the event loop runs again, so both https attempts are under way
    // before either failure can be noticed. The second call therefore cannot profit from the first
    // one's downgrade.
    client.fetchProducts();
    client.fetchInit();
    QVERIFY(waitForExactlyOne(products));
    QVERIFY(waitForExactlyOne(init));
    QCOMPARE(products[0][1].toBool(), true);
    QCOMPARE(init[0][0].value<ApiClient::InitInfo>().service, QStringLiteral("s"));
    // One line for each failed attempt, not one for each client: two calls in flight give two
    // lines, while calls made one after the other, as in the test above, give one.
    QCOMPARE(log.newLines(), (QStringList{downgradeLine, downgradeLine}));
    // Each call was resent once; the failed handshakes do not count as requests.
    QCOMPARE(plain.requestCount(), 2);
}

void TstApiTransport::httpStatusDecidesAboutTheDowngrade_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QByteArray>>("schemes");
    QTest::addColumn<bool>("ok");
    // Tells which answer was used: 1 for the first reply, 2 for the second, -1 for an empty list.
    QTest::addColumn<int>("firstId");

    // The https answer carries a readable product with id 1, but its status is 400, so it is
    // dropped and id 2 from the http answer counts.
    QTest::newRow("400 downgrades, the http answer counts") << 400 << QList<QByteArray>{"https", "http"} << true << 2;
    // Of the statuses tried here only 400 leads to http; 404 and 500 are final, and the list stays
    // empty although the body holds a product.
    QTest::newRow("404 fails without downgrade") << 404 << QList<QByteArray>{"https"} << false << -1;
    QTest::newRow("500 fails without downgrade") << 500 << QList<QByteArray>{"https"} << false << -1;
    QTest::newRow("200 is used as it is") << 200 << QList<QByteArray>{"https"} << true << 1;
}

void TstApiTransport::httpStatusDecidesAboutTheDowngrade()
{
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, schemes);
    QFETCH(bool, ok);
    QFETCH(int, firstId);

    server.queueReply("/api/soft/products", Reply::json(productsAnswer(1), status));
    // Queued for each row, but used only if the client sends a second request. A wrong resend
    // would succeed and show up as id 2.
    server.queueReply("/api/soft/products", Reply::json(productsAnswer(2)));
    const StartupLogWatch log;
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ApiClient::productsFetched);
    client->fetchProducts();
    QVERIFY(waitForExactlyOne(spy));

    QCOMPARE(spy[0][1].toBool(), ok);
    const auto items = spy[0][0].value<QVector<ApiClient::ProductItem>>();
    QCOMPARE(items.isEmpty() ? -1 : items[0].id, firstId);
    const QList<TestHttpServer::Request> requests = server.requestsFor("/api/soft/products");
    QCOMPARE(schemesOf(requests), schemes);
    QCOMPARE(requests.last().body, requests.first().body);  // the version field is not added twice
    // Two schemes mean one downgrade and so one line. The rows that fail without a downgrade
    // expect an empty log: a failed products call writes no line of its own, unlike init and
    // orders.
    QCOMPARE(log.newLines(), schemes.size() == 2 ? QStringList{downgradeLine} : QStringList());
}

void TstApiTransport::resendThatFailsAgainEndsWithoutAThirdAttempt()
{
    // A standing reply rather than a queued one, so the https request and its http resend both get
    // the 400.
    server.setReply("/api/soft/create", Reply::json("{}", 400));
    const StartupLogWatch log;
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ApiClient::orderCreated);
    client->createOrder(9, QStringLiteral("13812345678"));
    // The longer settling time gives a wrong third attempt the chance to reach the server before
    // the requests are compared.
    QVERIFY(waitForExactlyOne(spy, 300));
    QCOMPARE(spy[0][1].toBool(), false);
    QCOMPARE(schemesOf(server.requests()), (QList<QByteArray>{"https", "http"}));

    // Over http a 400 is a plain failure: no further downgrade, no resend.
    server.clearRequests();
    // waitForExactlyOne returns from its first wait at once if the spy already holds an emission,
    // so the old one has to go before the next call.
    spy.clear();
    client->createOrder(9, QStringLiteral("13812345678"));
    QVERIFY(waitForExactlyOne(spy, 300));
    QCOMPARE(spy[0][1].toBool(), false);
    QCOMPARE(schemesOf(server.requests()), QList<QByteArray>{"http"});
    // Covers both calls: the downgrade of the first is the only line, and the failed create orders
    // add none.
    QCOMPARE(log.newLines(), QStringList{downgradeLine});
}

void TstApiTransport::unreachableBackendEndsInOneEmptyInitSignal()
{
    const StartupLogWatch log;
    // Nothing listens on the port, so the https attempt and the http resend are both refused.
    ApiClient client(nullptr, QStringLiteral("127.0.0.1:") + QString::number(closedPort()), 10000, 10000);
    QSignalSpy spy(&client, &ApiClient::initFetched);
    client.fetchInit();
    QVERIFY(waitForExactlyOne(spy));
    const auto info = spy[0][0].value<ApiClient::InitInfo>();
    // The failure is seen here only as empty fields; the signal must still come, so that whoever
    // waits for it is not left hanging.
    QVERIFY(info.advice.isEmpty());
    QVERIFY(info.service.isEmpty());
    // The order matters: first the downgrade after https failed, then the failure of the whole
    // call after http failed too.
    QCOMPARE(log.newLines(), (QStringList{downgradeLine, QStringLiteral("init 接口获取失败")}));
}

void TstApiTransport::silentBackendEndsByEitherTimeout_data()
{
    QTest::addColumn<int>("transferMs");
    QTest::addColumn<int>("abortMs");

    // Each row sets one limit to 300 ms and the other to 60 seconds. The long one lies beyond the
    // test's 20-second wait, so only the short one can end the call in time.
    QTest::newRow("abort timer") << 60000 << 300;
    QTest::newRow("transfer timeout") << 300 << 60000;
}

void TstApiTransport::silentBackendEndsByEitherTimeout()
{
    QFETCH(int, transferMs);
    QFETCH(int, abortMs);

    // Silent for 30 seconds, longer than the test waits, so the server cannot be what ends the
    // call.
    server.setReply("/api/soft/orders", Reply::silent(30000));
    const StartupLogWatch log;
    auto client = makeClient(transferMs, abortMs);
    QSignalSpy spy(client.get(), &ApiClient::ordersFetched);
    client->fetchOrders(QStringLiteral("13812345678"));
    // Two attempts of about 300 ms each have to run out before the signal comes, and the wait
    // leaves ample room for a slow machine.
    QVERIFY(waitForExactlyOne(spy, 300, 20000));
    QCOMPARE(spy[0][1].toBool(), false);
    QVERIFY(spy[0][0].value<QVector<ApiClient::PaidOrderInfo>>().isEmpty());
    // The https attempt ran out, so the call was resent once over http, which ran out too. (On a busy
    // machine the https attempt may run out before the server has read it.)
    const QList<QByteArray> schemes = schemesOf(server.requests());
    QVERIFY2(schemes == (QList<QByteArray>{"https", "http"}) || schemes == QList<QByteArray>{"http"},
             server.requests().isEmpty() ? "no request" : schemes.join(',').constData());
    // Unlike create below, orders only reads, so a timeout may be followed by a resend: one
    // downgrade line, then the failure of the call.
    QCOMPARE(log.newLines(), (QStringList{downgradeLine, QStringLiteral("orders 接口失败")}));
}

void TstApiTransport::createThatMayHaveArrivedIsNeverSentAgain()
{
    // The server may hold the order already: one click, one order.
    server.setReply("/api/soft/create", Reply::silent(30000));
    const StartupLogWatch log;
    // The transfer timeout is the short limit here, so the attempt ends while the server stays
    // silent, with the order possibly received.
    auto client = makeClient(300, 60000);
    QSignalSpy spy(client.get(), &ApiClient::orderCreated);
    client->createOrder(5, QStringLiteral("13812345678"));
    QVERIFY(waitForExactlyOne(spy, 300, 20000));
    QCOMPARE(spy[0][1].toBool(), false);
    // Comes on top of the 300 ms settling time, so a late resend has about 800 ms after the signal
    // to show itself.
    QTest::qWait(500);
    // Never over http. (On a busy machine the https attempt may run out before the server has read
    // it; the client cannot tell, so it is not sent again either way.)
    const QList<QByteArray> schemes = schemesOf(server.requests());
    QVERIFY2(schemes == QList<QByteArray>{"https"} || schemes.isEmpty(), schemes.join(',').constData());
    // With no resend there is no downgrade to log, and the failed create is reported through its
    // signal alone.
    QCOMPARE(log.newLines(), QStringList());
}

void TstApiTransport::createRefusedAtTheHandshakeIsSentOverHttp()
{
    // Nothing reached the server over https: the order is asked for once, over http.
    TestHttpServer plain(TestHttpServer::Scheme::Http);
    QVERIFY(plain.start());
    // A usable order in the answer lets the call succeed, so the flag checked below speaks for the
    // resend.
    plain.setReply("/api/soft/create", Reply::json(R"({"data":{"orders":[{"type":1,"order_sn":"SN1"}]}})"));
    const StartupLogWatch log;
    ApiClient client(nullptr, plain.host(), 10000, 10000);
    QSignalSpy spy(&client, &ApiClient::orderCreated);
    client.createOrder(5, QStringLiteral("13812345678"));
    QVERIFY(waitForExactlyOne(spy));
    QCOMPARE(spy[0][1].toBool(), true);
    // The refused https attempt is not counted, so exactly one create request reached the server.
    QCOMPARE(plain.requestsFor("/api/soft/create").size(), 1);
    QCOMPARE(log.newLines(), QStringList{downgradeLine});
}

void TstApiTransport::overlappingCallsEachGetTheirOwnSignalInAnswerOrder()
{
    // Holds back the answer to the first call, so that the later ones overtake it.
    server.setReply("/api/soft/products", Reply::silent(30000));
    server.setReply("/api/soft/orders", Reply::json(R"({"data":[]})"));
    server.setReply("/api/soft/init", Reply::json(R"({"data":{"advice":"a"}})"));
    auto client = makeClient();

    // One list for all three signals records the order in which they arrive, which separate spies
    // could not show.
    QStringList order;
    connect(client.get(), &ApiClient::productsFetched, this, [&order] { order.append(QStringLiteral("products")); });
    connect(client.get(), &ApiClient::ordersFetched, this, [&order] { order.append(QStringLiteral("orders")); });
    connect(client.get(), &ApiClient::initFetched, this, [&order] { order.append(QStringLiteral("init")); });
    client->fetchProducts();
    client->fetchOrders(QStringLiteral("13812345678"));
    client->fetchOrders(QStringLiteral("13812345679"));
    // Both order lists are in while products is still waiting, so a slow call does not hold up the
    // others.
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 10000);
    // The products answer ends only now, as a dropped connection: a failure, but its own signal.
    server.releaseDelayedReplies();
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 10000);
    client->fetchInit();
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 10000);
    // Leaves time for a surplus signal, which would lengthen the list and fail the comparison
    // below.
    QTest::qWait(200);
    QCOMPARE(order, (QStringList{QStringLiteral("orders"), QStringLiteral("orders"), QStringLiteral("products"),
                                 QStringLiteral("init")}));
}

void TstApiTransport::eachHandlerGetsTheAnswerOfItsOwnRequest_data()
{
    // Two requests of one kind; the first one's answer is held back, so the second answers first.
    QTest::addColumn<QByteArray>("path");
    // The first answer carries the mark A and the second B, matching the tags given to the calls,
    // so a handler that got its own answer records the same letter twice.
    QTest::addColumn<QByteArray>("firstAnswer");
    QTest::addColumn<QByteArray>("secondAnswer");
    QTest::addColumn<std::function<void(ApiClient &, const QString &, QStringList &)>>("call");
    using Call = std::function<void(ApiClient &, const QString &, QStringList &)>;
    QTest::newRow("order lists") << QByteArray("/api/soft/orders") << QByteArray(R"({"data":[{"order_sn":"A"}]})")
                                 << QByteArray(R"({"data":[{"order_sn":"B"}]})")
                                 << Call([](ApiClient &c, const QString &tag, QStringList &seen) {
                                        // The tag is captured by value because the handler runs
                                        // after this function has returned. The list is captured
                                        // by reference and belongs to the test, which waits for
                                        // both entries.
                                        c.fetchOrders(QStringLiteral("13812345678"),
                                                      [tag, &seen](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
                                                          seen << tag + QLatin1Char(':')
                                                                      + (ok ? items.value(0).orderSn : QStringLiteral("failed"));
                                                      });
                                    });
    // This answer has no text to carry a mark, so the result stands in for it: data 1 reads as
    // paid and is noted as A, null reads as unpaid and is noted as B.
    QTest::newRow("payment checks") << QByteArray("/api/soft/check") << QByteArray(R"({"data":1})")
                                    << QByteArray(R"({"data":null})")
                                    << Call([](ApiClient &c, const QString &tag, QStringList &seen) {
                                           c.checkPayment(QString(), tag, [tag, &seen](bool paid, bool networkError) {
                                               // The network error is looked at first, since a
                                               // failed check also reports unpaid and would
                                               // otherwise pass for B.
                                               seen << tag + QLatin1Char(':')
                                                           + (networkError ? QStringLiteral("failed")
                                                                           : paid ? QStringLiteral("A") : QStringLiteral("B"));
                                           });
                                       });
    // The marks are in the order numbers, as with the order lists.
    QTest::newRow("orders created") << QByteArray("/api/soft/create")
                                    << QByteArray(R"({"data":{"orders":[{"type":2,"order_sn":"A"}]}})")
                                    << QByteArray(R"({"data":{"orders":[{"type":2,"order_sn":"B"}]}})")
                                    << Call([](ApiClient &c, const QString &tag, QStringList &seen) {
                                           c.createOrder(5, QStringLiteral("13812345678"),
                                                         [tag, &seen](const QVector<ApiClient::CreateOrderItem> &items, bool ok) {
                                                             seen << tag + QLatin1Char(':')
                                                                         + (ok ? items.value(0).orderSn : QStringLiteral("failed"));
                                                         });
                                       });
}

void TstApiTransport::eachHandlerGetsTheAnswerOfItsOwnRequest()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, firstAnswer);
    QFETCH(QByteArray, secondAnswer);
    using Call = std::function<void(ApiClient &, const QString &, QStringList &)>;
    QFETCH(Call, call);

    Reply held = Reply::json(firstAnswer);
    // Long enough for the second call to be sent and answered first, short enough to keep the test
    // quick.
    held.delayMs = 800;
    server.queueReply(path, held);
    server.queueReply(path, Reply::json(secondAnswer));
    auto client = makeClient();
    QStringList seen;
    call(*client, QStringLiteral("A"), seen);
    // Queued replies go to requests in order of arrival. Without this wait the second request
    // could arrive first and take the held answer meant for the first.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 10000);
    call(*client, QStringLiteral("B"), seen);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    // B answers first, and each tag stands beside its own mark. Handlers mixed up between the
    // requests would give B:A or A:B.
    QCOMPARE(seen, (QStringList {QStringLiteral("B:B"), QStringLiteral("A:A")}));
}

void TstApiTransport::destroyedClientCallsNoHandler()
{
    server.setReply("/api/soft/products", Reply::silent(30000));
    const StartupLogWatch log;
    int emitted = 0;
    {
        auto client = makeClient();
        // The test object is the context, and it outlives the client, so the connection cannot be
        // what keeps the counter at zero.
        connect(client.get(), &ApiClient::productsFetched, this, [&emitted] { ++emitted; });
        client->fetchProducts();
        // The request has to be at the server before the scope ends, so that the client is
        // destroyed in the middle of a call and not before it began.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 10000);
    }
    // Runs the event loop, so that anything still pending from the destroyed client would be
    // delivered now.
    QTest::qWait(300);
    QCOMPARE(emitted, 0);
    // Giving up the request by destruction is neither a failed call nor a reason to downgrade, so
    // nothing is logged.
    QCOMPARE(log.newLines(), QStringList());
}

void TstApiTransport::paymentCheckAddress_data()
{
    QTest::addColumn<QString>("checkUrl");  // %1 stands for the server's host
    // Whether the client is first put into its http state, to show that the check's address does
    // not depend on it.
    QTest::addColumn<bool>("downgradedFirst");
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<QByteArray>("path");

    // The check goes over http even from a new client, whereas the other calls try https first.
    QTest::newRow("empty") << QString() << false << QByteArray("http") << QByteArray("/api/soft/check");
    // Relative addresses are placed below /api/soft, with exactly one slash between, whether or
    // not they bring their own.
    QTest::newRow("relative with slash") << QStringLiteral("/pay/check") << false << QByteArray("http")
                                         << QByteArray("/api/soft/pay/check");
    QTest::newRow("relative without slash") << QStringLiteral("pay/check") << false << QByteArray("http")
                                            << QByteArray("/api/soft/pay/check");
    // An absolute address is used as given; /api/soft is not put in front.
    QTest::newRow("absolute http") << QStringLiteral("http://%1/elsewhere/check") << false << QByteArray("http")
                                   << QByteArray("/elsewhere/check");
    // The downgrade concerns the client's other calls: an address that names https keeps it.
    QTest::newRow("https, also after the downgrade") << QStringLiteral("https://%1/secure/check") << true
                                                     << QByteArray("https") << QByteArray("/secure/check");
    // Kept in its original case, too: the path received is /api/soft/HTTP/check.
    QTest::newRow("upper-case HTTP is a relative path") << QStringLiteral("HTTP/check") << false << QByteArray("http")
                                                        << QByteArray("/api/soft/HTTP/check");
}

void TstApiTransport::paymentCheckAddress()
{
    QFETCH(QString, checkUrl);
    QFETCH(bool, downgradedFirst);
    QFETCH(QByteArray, scheme);
    QFETCH(QByteArray, path);

    server.setReply(path, Reply::json(R"({"data":1})"));
    auto client = makeClient();
    if (downgradedFirst)
        downgrade(*client);
    QSignalSpy spy(client.get(), &ApiClient::paymentChecked);
    // Filled in only where %1 occurs, because arg() prints a warning for a string without a
    // placeholder.
    client->checkPayment(checkUrl.contains(QLatin1String("%1")) ? checkUrl.arg(server.host()) : checkUrl,
                         QStringLiteral("T1"));
    QVERIFY(waitForExactlyOne(spy, 0));
    QCOMPARE(spy[0][0].toBool(), true);
    const QList<TestHttpServer::Request> requests = server.requests();
    // Also holds for the downgraded row, since downgrade() clears the two requests it made.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].scheme, scheme);
    QCOMPARE(requests[0].path, path);
    QCOMPARE(requests[0].body, QByteArray("version=20240111140552&id=T1"));
}

void TstApiTransport::paymentCheckAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("paid");

    // What counts is that data is present and not null, not what it holds: false, 0, an empty
    // string and an object all mean paid.
    QTest::newRow("data false") << QByteArray(R"({"data":false})") << true;
    QTest::newRow("data 0") << QByteArray(R"({"data":0})") << true;
    QTest::newRow("data empty string") << QByteArray(R"({"data":""})") << true;
    QTest::newRow("data object") << QByteArray(R"({"data":{"paid":1}})") << true;
    // From here on the answers mean unpaid: data is null or missing, the top level is an array, or
    // the body is not JSON at all.
    QTest::newRow("data null") << QByteArray(R"({"data":null})") << false;
    QTest::newRow("no data") << QByteArray(R"({"paid":true})") << false;
    QTest::newRow("array") << QByteArray(R"([{"data":1}])") << false;
    QTest::newRow("not json") << QByteArray("paid") << false;
    QTest::newRow("empty body") << QByteArray() << false;
}

void TstApiTransport::paymentCheckAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, paid);

    server.setReply("/api/soft/check", Reply::json(body));
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ApiClient::paymentChecked);
    client->checkPayment(QString(), QStringLiteral("T1"));
    QVERIFY(waitForExactlyOne(spy, 0));
    QCOMPARE(spy[0][0].toBool(), paid);
    // An answer that cannot be read is still an answer: the check reports unpaid, not a network
    // error.
    QCOMPARE(spy[0][1].toBool(), false);
}

void TstApiTransport::paymentCheckFailureIsLoggedWithItsAddressAndNotResent()
{
    // A 400 would downgrade any other request; the check has no fall-back and no resend.
    for (const Reply &reply : {Reply::json(R"({"data":1})", 400), Reply::silent(30000)}) {
        // init() runs once for the whole function, so the second pass has to drop the first one's
        // request itself.
        server.clearRequests();
        server.setReply("/api/soft/pay/check", reply);
        // A new watch for each pass, so the line logged in the first is not counted in the second.
        const StartupLogWatch log;
        // The abort limit of 300 ms ends the silent pass; the 400 is expected to arrive well
        // before it.
        auto client = makeClient(10000, 300);
        QSignalSpy spy(client.get(), &ApiClient::paymentChecked);
        client->checkPayment(QStringLiteral("pay/check"), QStringLiteral("T1"));
        QVERIFY(waitForExactlyOne(spy, 300));
        // The body of the 400 says data 1, which would mean paid, but a failed request must not be
        // read as a payment.
        QCOMPARE(spy[0][0].toBool(), false);
        QCOMPARE(spy[0][1].toBool(), true);
        QVERIFY(server.requestCount() <= 1);  // a silent one may be aborted before the server reads it
        // The only line expected: it names the full address the check was sent to, and there is no
        // downgrade line beside it.
        QCOMPARE(log.newLines(), QStringList{QStringLiteral("check 接口失败：http://") + server.host()
                                             + QStringLiteral("/api/soft/pay/check")});
    }
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TstApiTransport)
#include "tst_apitransport.moc"
