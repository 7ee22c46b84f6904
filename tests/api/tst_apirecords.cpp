// How backend answers become records and lists, end to end through a real server.
#include "apitestsupport.h"

#include "api/apiclient.h"

#include <QtTest>

#include <memory>

namespace {

using Reply = TestHttpServer::Reply;

QByteArray dataWithList(const QByteArray &member, const QByteArray &elements)
{
    return "{\"data\":{\"" + member + "\":[" + elements + "]}}";
}

} // namespace

class TstApiRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructorRegistersTheRecordTypes();
    void productFieldsFollowTheirConversionRules_data();
    void productFieldsFollowTheirConversionRules();
    void createdOrderFieldsFollowTheirConversionRules_data();
    void createdOrderFieldsFollowTheirConversionRules();
    void paidOrderFieldsFollowTheirConversionRules_data();
    void paidOrderFieldsFollowTheirConversionRules();
    void listAnswersOfEveryShapeGiveOneSignal_data();
    void listAnswersOfEveryShapeGiveOneSignal();
    void ordersAnswerReadsTheArrayInBothShapes_data();
    void ordersAnswerReadsTheArrayInBothShapes();
    void initAnswerFillsAdviceAndServiceOnlyFromAnObject_data();
    void initAnswerFillsAdviceAndServiceOnlyFromAnObject();

private:
    // Answers path with body, runs call and returns the one emission of signal.
    template <typename Signal, typename Call>
    QList<QVariant> answerOnce(const QByteArray &path, const Reply &reply, Signal signal, Call call);

    TestHttpServer server{TestHttpServer::Scheme::HttpAndHttps};
    std::unique_ptr<ApiClient> client;
};

void TstApiRecords::initTestCase()
{
    startTrustedDualServer(server);
}

void TstApiRecords::init()
{
    server.clearReplies();
    server.clearRequests();
    client = std::make_unique<ApiClient>(nullptr, server.host(), 10000, 10000);
}

void TstApiRecords::cleanup()
{
    client.reset();
}

template <typename Signal, typename Call>
QList<QVariant> TstApiRecords::answerOnce(const QByteArray &path, const Reply &reply, Signal signal, Call call)
{
    server.setReply(path, reply);
    QSignalSpy spy(client.get(), signal);
    call();
    if (!waitForExactlyOne(spy, 0))
        return {};
    return spy.takeFirst();
}

void TstApiRecords::constructorRegistersTheRecordTypes()
{
    QVERIFY(QMetaType::type("ApiClient::InitInfo") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QVector<ApiClient::ProductItem>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QVector<ApiClient::CreateOrderItem>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QVector<ApiClient::PaidOrderInfo>") != QMetaType::UnknownType);

    // The records survive a queued connection, which copies them through the meta-type system.
    server.setReply("/api/soft/products",
                    Reply::json(dataWithList("products", R"({"id":3,"name":"Tessara 2022","price":9.5})")));
    QVector<ApiClient::ProductItem> received;
    connect(
        client.get(), &ApiClient::productsFetched, this,
        [&received](QVector<ApiClient::ProductItem> items, bool) { received = items; }, Qt::QueuedConnection);
    client->fetchProducts();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    QCOMPARE(received[0].id, 3);
    QCOMPARE(received[0].name, QStringLiteral("Tessara 2022"));
    QCOMPARE(received[0].price, 9.5);
}

void TstApiRecords::productFieldsFollowTheirConversionRules_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("brief");
    QTest::addColumn<double>("price");

    const QString n = QStringLiteral("Tessara 2024");
    QTest::newRow("well typed") << QByteArray(R"({"id":7,"name":"Tessara 2024","version":"24.1","brief":"2.1 GB","price":199})")
                                << 7 << n << QStringLiteral("24.1") << QStringLiteral("2.1 GB") << 199.0;
    QTest::newRow("empty object") << QByteArray("{}") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("id as digit string") << QByteArray(R"({"id":"12"})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("id 12.0") << QByteArray(R"({"id":12.0})") << 12 << QString() << QString() << QString() << 0.0;
    QTest::newRow("id 12.5") << QByteArray(R"({"id":12.5})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("id negative") << QByteArray(R"({"id":-4})") << -4 << QString() << QString() << QString() << 0.0;
    QTest::newRow("id past 32 bits") << QByteArray(R"({"id":3000000000})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("id true") << QByteArray(R"({"id":true})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price string 199.00") << QByteArray(R"({"price":"199.00"})") << 0 << QString() << QString() << QString() << 199.0;
    QTest::newRow("price string with blanks") << QByteArray(R"({"price":" 99.5 "})") << 0 << QString() << QString() << QString() << 99.5;
    QTest::newRow("price with currency sign") << QByteArray(R"({"price":"¥199"})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price decimal comma") << QByteArray(R"({"price":"199,00"})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price string nan") << QByteArray(R"({"price":"nan"})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price string inf") << QByteArray(R"({"price":"-inf"})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price string exponent") << QByteArray(R"({"price":"1e3"})") << 0 << QString() << QString() << QString() << 1000.0;
    QTest::newRow("price true") << QByteArray(R"({"price":true})") << 0 << QString() << QString() << QString() << 1.0;
    QTest::newRow("price false") << QByteArray(R"({"price":false})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price null") << QByteArray(R"({"price":null})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("price array") << QByteArray(R"({"price":[5]})") << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("texts of other types") << QByteArray(R"({"name":2024,"version":null,"brief":{"a":"b"}})")
                                          << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("text keeps non-ASCII") << QByteArray(R"({"name":"Tessara 2024 简体中文版"})") << 0
                                          << QStringLiteral("Tessara 2024 简体中文版") << QString() << QString() << 0.0;
}

void TstApiRecords::productFieldsFollowTheirConversionRules()
{
    QFETCH(QByteArray, object);
    const QList<QVariant> args = answerOnce("/api/soft/products", Reply::json(dataWithList("products", object)),
                                            &ApiClient::productsFetched, [this] { client->fetchProducts(); });
    QCOMPARE(args.size(), 2);
    QCOMPARE(args[1].toBool(), true);
    const auto items = args[0].value<QVector<ApiClient::ProductItem>>();
    QCOMPARE(items.size(), 1);
    QTEST(items[0].id, "id");
    QTEST(items[0].name, "name");
    QTEST(items[0].version, "version");
    QTEST(items[0].brief, "brief");
    QTEST(items[0].price, "price");
}

void TstApiRecords::createdOrderFieldsFollowTheirConversionRules_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("orderSn");
    QTest::addColumn<double>("price");

    QTest::newRow("well typed")
        << QByteArray(R"({"type":2,"image":"iVBORw0KGgo=","check":"/check","order_sn":"T2024001","price":"199.00"})")
        << 2 << QStringLiteral("iVBORw0KGgo=") << QStringLiteral("/check") << QStringLiteral("T2024001") << 199.0;
    QTest::newRow("order number as a number") << QByteArray(R"({"type":1,"order_sn":2024001})") << 1 << QString()
                                              << QString() << QString() << 0.0;
    QTest::newRow("type as string") << QByteArray(R"({"type":"1","price":88})") << 0 << QString() << QString()
                                    << QString() << 88.0;
    QTest::newRow("type fractional") << QByteArray(R"({"type":1.5})") << 0 << QString() << QString() << QString() << 0.0;
}

void TstApiRecords::createdOrderFieldsFollowTheirConversionRules()
{
    QFETCH(QByteArray, object);
    const QList<QVariant> args = answerOnce("/api/soft/create", Reply::json(dataWithList("orders", object)),
                                            &ApiClient::orderCreated,
                                            [this] { client->createOrder(5, QStringLiteral("13812345678")); });
    QCOMPARE(args.size(), 2);
    QCOMPARE(args[1].toBool(), true);
    const auto items = args[0].value<QVector<ApiClient::CreateOrderItem>>();
    QCOMPARE(items.size(), 1);
    QTEST(items[0].type, "type");
    QTEST(items[0].image, "image");
    QTEST(items[0].check, "check");
    QTEST(items[0].orderSn, "orderSn");
    QTEST(items[0].price, "price");
}

void TstApiRecords::paidOrderFieldsFollowTheirConversionRules_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<QString>("orderSn");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("time");
    QTest::addColumn<double>("price");
    QTest::addColumn<int>("payby");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("desc");

    const QByteArray head = R"("order_sn":"T1","name":"Tessara 2023","time":"2024-01-11 14:05","price":"99.00","payby":2)";
    const QString sn = QStringLiteral("T1"), name = QStringLiteral("Tessara 2023"), time = QStringLiteral("2024-01-11 14:05");
    QTest::newRow("complete")
        << QByteArray("{" + head + R"(,"product":{"url":"http://dl/x.zip","file":"x.zip","desc":"http://help"}})")
        << sn << name << time << 99.0 << 2 << QStringLiteral("http://dl/x.zip") << QStringLiteral("x.zip")
        << QStringLiteral("http://help");
    QTest::newRow("no product") << QByteArray("{" + head + "}") << sn << name << time << 99.0 << 2 << QString()
                                << QString() << QString();
    QTest::newRow("product not an object") << QByteArray("{" + head + R"(,"product":"x.zip"})") << sn << name << time
                                           << 99.0 << 2 << QString() << QString() << QString();
    QTest::newRow("product an array") << QByteArray("{" + head + R"(,"product":[{"url":"u"}]})") << sn << name << time
                                      << 99.0 << 2 << QString() << QString() << QString();
    QTest::newRow("product fields of other types")
        << QByteArray(R"({"product":{"url":1,"file":null,"desc":"d"}})") << QString() << QString() << QString() << 0.0
        << 0 << QString() << QString() << QStringLiteral("d");
    QTest::newRow("numbers where texts belong") << QByteArray(R"({"order_sn":42,"time":20240111,"payby":"2"})")
                                                << QString() << QString() << QString() << 0.0 << 0 << QString()
                                                << QString() << QString();
    QTest::newRow("time kept as sent") << QByteArray(R"({"time":"昨天 下午3点"})") << QString() << QString()
                                       << QStringLiteral("昨天 下午3点") << 0.0 << 0 << QString() << QString() << QString();
}

void TstApiRecords::paidOrderFieldsFollowTheirConversionRules()
{
    QFETCH(QByteArray, object);
    const QList<QVariant> args = answerOnce("/api/soft/orders", Reply::json(dataWithList("orders", object)),
                                            &ApiClient::ordersFetched,
                                            [this] { client->fetchOrders(QStringLiteral("13812345678")); });
    QCOMPARE(args.size(), 2);
    QCOMPARE(args[1].toBool(), true);
    const auto items = args[0].value<QVector<ApiClient::PaidOrderInfo>>();
    QCOMPARE(items.size(), 1);
    QTEST(items[0].orderSn, "orderSn");
    QTEST(items[0].name, "name");
    QTEST(items[0].time, "time");
    QTEST(items[0].price, "price");
    QTEST(items[0].payby, "payby");
    QTEST(items[0].url, "url");
    QTEST(items[0].file, "file");
    QTEST(items[0].desc, "desc");
}

void TstApiRecords::listAnswersOfEveryShapeGiveOneSignal_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<int>>("ids");  // product ids or order types, in order

    const QList<int> none;
    for (const QByteArray &op : {QByteArray("products"), QByteArray("create")}) {
        const QByteArray member = op == "products" ? "products" : "orders";
        const QByteArray key = op == "products" ? "id" : "type";
        auto row = [&](const char *what) -> QTestData & { return QTest::newRow(QByteArray(op + ": " + what).constData()); };
        row("plain text body") << op << 200 << QByteArray("<html>busy</html>") << true << none;
        row("top-level array") << op << 200 << QByteArray("[{\"" + key + "\":1}]") << true << none;
        row("object without data") << op << 200 << QByteArray(R"({"code":0,"msg":"ok"})") << true << none;
        row("data null") << op << 200 << QByteArray(R"({"data":null})") << true << none;
        row("data without the member") << op << 200 << QByteArray(R"({"data":{}})") << true << none;
        row("member not an array") << op << 200 << QByteArray("{\"data\":{\"" + member + "\":{\"" + key + "\":1}}}")
                                   << true << none;
        row("data is the array itself") << op << 200 << QByteArray("{\"data\":[{\"" + key + "\":1}]}") << true << none;
        row("empty array") << op << 200 << dataWithList(member, "") << true << none;
        row("non-objects skipped, order kept")
            << op << 200 << dataWithList(member, "\"x\",5,{\"" + key + "\":2},null,[],{\"" + key + "\":1}") << true
            << QList<int>{2, 1};
        row("http 404") << op << 404 << dataWithList(member, "{\"" + key + "\":1}") << false << none;
        row("http 500") << op << 500 << dataWithList(member, "{\"" + key + "\":1}") << false << none;
    }
}

void TstApiRecords::listAnswersOfEveryShapeGiveOneSignal()
{
    QFETCH(QByteArray, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QList<int>, ids);

    const StartupLogWatch log;
    QList<int> got;
    QList<QVariant> args;
    if (operation == "products") {
        args = answerOnce("/api/soft/products", Reply::json(body, status), &ApiClient::productsFetched,
                          [this] { client->fetchProducts(); });
        QCOMPARE(args.size(), 2);
        for (const auto &item : args[0].value<QVector<ApiClient::ProductItem>>())
            got.append(item.id);
    } else {
        args = answerOnce("/api/soft/create", Reply::json(body, status), &ApiClient::orderCreated,
                          [this] { client->createOrder(1, QStringLiteral("13812345678")); });
        QCOMPARE(args.size(), 2);
        for (const auto &item : args[0].value<QVector<ApiClient::CreateOrderItem>>())
            got.append(item.type);
    }
    QCOMPARE(args[1].toBool(), ok);
    QCOMPARE(got, ids);
    // These two operations leave logging of failures to their caller.
    QCOMPARE(log.newLines(), QStringList());
}

void TstApiRecords::ordersAnswerReadsTheArrayInBothShapes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("orderSns");

    const QByteArray two = R"({"order_sn":"A"},7,{"order_sn":"B"})";
    const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
    QTest::newRow("data holds the array under orders") << 200 << dataWithList("orders", two) << true << ab;
    QTest::newRow("data is the array") << 200 << QByteArray("{\"data\":[" + two + "]}") << true << ab;
    QTest::newRow("orders not an array") << 200 << QByteArray(R"({"data":{"orders":"A"}})") << true << QStringList();
    QTest::newRow("data a string") << 200 << QByteArray(R"({"data":"A"})") << true << QStringList();
    QTest::newRow("not json") << 200 << QByteArray("orders: A, B") << true << QStringList();
    QTest::newRow("http 404") << 404 << dataWithList("orders", two) << false << QStringList();
}

void TstApiRecords::ordersAnswerReadsTheArrayInBothShapes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QStringList, orderSns);

    const StartupLogWatch log;
    const QList<QVariant> args = answerOnce("/api/soft/orders", Reply::json(body, status), &ApiClient::ordersFetched,
                                            [this] { client->fetchOrders(QStringLiteral("13812345678")); });
    QCOMPARE(args.size(), 2);
    QStringList got;
    for (const auto &item : args[0].value<QVector<ApiClient::PaidOrderInfo>>())
        got.append(item.orderSn);
    QCOMPARE(got, orderSns);
    QCOMPARE(args[1].toBool(), ok);
    QCOMPARE(log.newLines(), ok ? QStringList() : QStringList{QStringLiteral("orders 接口失败")});
}

void TstApiRecords::initAnswerFillsAdviceAndServiceOnlyFromAnObject_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("object") << 200 << QByteArray(R"({"data":{"advice":"建议使用 2024 版","service":"http://kf"}})")
                            << QStringLiteral("建议使用 2024 版") << QStringLiteral("http://kf") << QStringList();
    QTest::newRow("fields of other types") << 200 << QByteArray(R"({"data":{"advice":1,"service":["http://kf"]}})")
                                           << QString() << QString() << QStringList();
    QTest::newRow("data an array") << 200 << QByteArray(R"({"data":[{"advice":"a"}]})") << QString() << QString()
                                   << QStringList();
    QTest::newRow("no data") << 200 << QByteArray(R"({"advice":"a","service":"s"})") << QString() << QString()
                             << QStringList();
    QTest::newRow("http 404") << 404 << QByteArray(R"({"data":{"advice":"a","service":"s"}})") << QString()
                              << QString() << QStringList{QStringLiteral("init 接口获取失败")};
}

void TstApiRecords::initAnswerFillsAdviceAndServiceOnlyFromAnObject()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    const StartupLogWatch log;
    const QList<QVariant> args = answerOnce("/api/soft/init", Reply::json(body, status), &ApiClient::initFetched,
                                            [this] { client->fetchInit(); });
    QCOMPARE(args.size(), 1);
    const auto info = args[0].value<ApiClient::InitInfo>();
    QTEST(info.advice, "advice");
    QTEST(info.service, "service");
    QTEST(log.newLines(), "logged");
}

QTEST_GUILESS_MAIN(TstApiRecords)
#include "tst_apirecords.moc"
