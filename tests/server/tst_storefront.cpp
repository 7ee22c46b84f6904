// The storefront as a real process on 127.0.0.1: answer shapes, the payment flow, persistence across a
// restart, byte ranges, traversal attempts and a table of bad inputs.

#include "storefrontprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>
#include <unzip.h>

#include <memory>
#include <thread>

namespace {

const QStringList kStorefrontArguments = {QStringLiteral("--demo-size"), QStringLiteral("64"),
                                          QStringLiteral("--threads"), QStringLiteral("8")};

const QString version = QStringLiteral("20240111140552");

struct Answer
{
    int status = 0;
    QByteArray body;
    httplib::Headers headers;

    QByteArray header(const char *name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : QByteArray::fromStdString(it->second);
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonValue data() const
    {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        return document.isObject() ? document.object().value(QStringLiteral("data")) : QJsonValue::Undefined;
    }
};

int runCommand(const QStringList &arguments, QByteArray *output)
{
    QProcess command;
    command.start(QStringLiteral(STOREFRONT_EXE), arguments);
    if (!command.waitForFinished(30000))
        return -1;
    *output = command.readAllStandardOutput().trimmed();
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
}

// The text of the QR code in a PNG, read by a scanner as a phone would.
QString scanQr(const QByteArray &png, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("qr.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return {};
    file.close();
    QProcess scanner;
    scanner.start(QStringLiteral(ZBARIMG_EXE), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    scanner.waitForFinished(30000);
    return QString::fromUtf8(scanner.readAllStandardOutput()).trimmed();
}

QStringList zipEntryNames(const QString &path)
{
    QStringList names;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return names;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        names.append((info.flag & 0x800) ? QString::fromUtf8(name) : QString::fromLatin1(name));
    }
    unzClose(zip);
    return names;
}

} // namespace

class StorefrontTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyEndpointAnswersInItsShape();
    void qrCodesLeadToThePaymentPageOfTheOrder();
    void payingOnThePageReportsTheOrderPaidAndListsIt();
    void markPaidCommandPaysBesideTheRunningServer();
    void concurrentCreatesGiveUniqueOrderNumbers();
    void sqlMetacharactersAreStoredNotRun();
    void badInputsAnswerNullData_data();
    void badInputsAnswerNullData();
    void downloadsServeByteRanges_data();
    void downloadsServeByteRanges();
    void downloadIsARealZipArchive();
    void downloadsAnnounceTheWholeFilesSha256AndFollowAReplacedFile();
    void downloadsRefuseTraversal_data();
    void downloadsRefuseTraversal();
    void ordersAndPaymentsSurviveARestart();
    void interruptStopsTheServerCleanly();

private:
    Answer post(
        const std::string &path, const QString &body, const char *contentType = "application/x-www-form-urlencoded");
    Answer get(const std::string &path, const httplib::Headers &headers = {});
    QJsonArray createOrder(int productId, const QString &phone);
    QJsonArray paidOrders(const QString &phone);
    QByteArray downloadedFile(const QString &name) const;

    QTemporaryDir dataDir;
    QTemporaryDir scratch;
    StorefrontProcess server{QStringLiteral(STOREFRONT_EXE)};
};

void StorefrontTest::initTestCase()
{
    QVERIFY(dataDir.isValid());
    QVERIFY(scratch.isValid());
    QVERIFY2(server.start(dataDir.path(), kStorefrontArguments), server.output.constData());
}

void StorefrontTest::cleanupTestCase()
{
    if (server.process.state() == QProcess::Running)
        QVERIFY(server.stop());
}

Answer StorefrontTest::post(const std::string &path, const QString &body, const char *contentType)
{
    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(20);
    Answer answer;
    const auto result = client.Post(path.c_str(), body.toStdString(), contentType);
    if (result) {
        answer.status = result->status;
        answer.body = QByteArray::fromStdString(result->body);
        answer.headers = result->headers;
    }
    return answer;
}

Answer StorefrontTest::get(const std::string &path, const httplib::Headers &headers)
{
    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(20);
    client.set_url_encode(false);
    Answer answer;
    const auto result = client.Get(path.c_str(), headers);
    if (result) {
        answer.status = result->status;
        answer.body = QByteArray::fromStdString(result->body);
        answer.headers = result->headers;
    }
    return answer;
}

QJsonArray StorefrontTest::createOrder(int productId, const QString &phone)
{
    const Answer answer = post("/api/soft/create",
        QStringLiteral("version=%1&id=%2&phone=%3&channel=id1024").arg(version).arg(productId).arg(phone));
    return answer.data().toObject().value(QStringLiteral("orders")).toArray();
}

QJsonArray StorefrontTest::paidOrders(const QString &phone)
{
    const Answer answer = post("/api/soft/orders", QStringLiteral("version=%1&phone=%2").arg(version, phone));
    return answer.data().toObject().value(QStringLiteral("orders")).toArray();
}

QByteArray StorefrontTest::downloadedFile(const QString &name) const
{
    QFile file(QDir(dataDir.path()).filePath(QStringLiteral("downloads/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void StorefrontTest::everyEndpointAnswersInItsShape()
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port);

    const Answer init = post("/api/soft/init", QStringLiteral("version=") + version);
    QCOMPARE(init.status, 200);
    QVERIFY(init.header("Content-Type").startsWith("application/json"));
    const QJsonObject info = init.data().toObject();
    QCOMPARE(info.value(QStringLiteral("advice")).toString(), base + QStringLiteral("/service"));
    const QByteArray servicePng = QByteArray::fromBase64(info.value(QStringLiteral("service")).toString().toLatin1());
    QVERIFY(!QImage::fromData(servicePng).isNull());
    QCOMPARE(scanQr(servicePng, scratch.path()), base + QStringLiteral("/service"));
    QCOMPARE(get("/service").status, 200);

    const Answer products = post("/api/soft/products", QStringLiteral("version=%1&channel=id").arg(version));
    QCOMPARE(products.status, 200);
    const QJsonArray list = products.data().toObject().value(QStringLiteral("products")).toArray();
    QStringList tessaraNames;
    int others = 0;
    static const QRegularExpression size(QStringLiteral("\\d+(\\.\\d+)?\\s*(GB|MB)"));
    for (const QJsonValue &value : list) {
        const QJsonObject p = value.toObject();
        QVERIFY(p.value(QStringLiteral("id")).isDouble());
        QVERIFY(p.value(QStringLiteral("name")).isString());
        QVERIFY(p.value(QStringLiteral("version")).isString());
        QVERIFY(size.match(p.value(QStringLiteral("brief")).toString()).hasMatch());
        QVERIFY(p.value(QStringLiteral("price")).toDouble() > 0);
        const QString name = p.value(QStringLiteral("name")).toString();
        if (name.contains(QStringLiteral("Tessara"), Qt::CaseInsensitive))
            tessaraNames.append(name);
        else
            ++others;
    }
    for (const char *year : {"2015", "2018", "2021", "2022", "2024", "2026"})
        QVERIFY2(tessaraNames.contains(QStringLiteral("Tessara ") + QLatin1String(year)), year);
    QCOMPARE(others, 1);

    const QJsonArray orders = createOrder(5, QStringLiteral("13800000001"));
    QCOMPARE(orders.size(), 2);
    QCOMPARE(orders.at(0).toObject().value(QStringLiteral("type")).toInt(), 1);
    QCOMPARE(orders.at(1).toObject().value(QStringLiteral("type")).toInt(), 2);
    const QString orderSn = orders.at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QVERIFY(!orderSn.isEmpty());
    for (const QJsonValue &value : orders) {
        const QJsonObject order = value.toObject();
        QCOMPARE(order.value(QStringLiteral("order_sn")).toString(), orderSn);
        QCOMPARE(order.value(QStringLiteral("check")).toString(), QStringLiteral("/check"));
        QCOMPARE(order.value(QStringLiteral("price")).toDouble(), 129.0);
        QVERIFY(!QImage::fromData(QByteArray::fromBase64(order.value(QStringLiteral("image")).toString().toLatin1()))
                     .isNull());
    }

    const Answer check = post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, orderSn));
    QCOMPARE(check.status, 200);
    QVERIFY(check.data().isNull());
    QCOMPARE(paidOrders(QStringLiteral("13800000001")).size(), 0);
}

void StorefrontTest::qrCodesLeadToThePaymentPageOfTheOrder()
{
    const QJsonArray orders = createOrder(2, QStringLiteral("13800000002"));
    QCOMPARE(orders.size(), 2);
    for (const QJsonValue &value : orders) {
        const QJsonObject order = value.toObject();
        const QString orderSn = order.value(QStringLiteral("order_sn")).toString();
        const QString text = scanQr(
            QByteArray::fromBase64(order.value(QStringLiteral("image")).toString().toLatin1()), scratch.path());
        QCOMPARE(text,
            QStringLiteral("http://127.0.0.1:%1/pay/%2?type=%3")
                .arg(server.port)
                .arg(orderSn)
                .arg(order.value(QStringLiteral("type")).toInt()));

        const Answer page = get(QUrl(text).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        QVERIFY(html.contains(orderSn));
        QVERIFY(html.contains(QStringLiteral("Tessara 2018")));
        QVERIFY(html.contains(QStringLiteral("这是模拟支付，不会产生任何真实扣款。")));
        QVERIFY(html.contains(QStringLiteral("138****0002")));
    }
    QCOMPARE(get("/pay/TS0000").status, 404);
}

void StorefrontTest::payingOnThePageReportsTheOrderPaidAndListsIt()
{
    const QString phone = QStringLiteral("13900000003");
    const QString paidSn = createOrder(4, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    const QString unpaidSn = createOrder(6, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QVERIFY(!paidSn.isEmpty() && !unpaidSn.isEmpty() && paidSn != unpaidSn);

    const Answer pressed = post("/pay/" + paidSn.toStdString(), QStringLiteral("type=1"));
    QCOMPARE(pressed.status, 303);
    QCOMPARE(pressed.header("Location"), QByteArray("/pay/") + paidSn.toLatin1() + "?type=1");
    QVERIFY(QString::fromUtf8(get("/pay/" + paidSn.toStdString()).body).contains(QStringLiteral("已支付")));

    const Answer check = post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, paidSn));
    QVERIFY(check.data().isObject());
    QVERIFY(post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, unpaidSn)).data().isNull());

    const QJsonArray orders = paidOrders(phone);
    QCOMPARE(orders.size(), 1);
    const QJsonObject order = orders.at(0).toObject();
    QCOMPARE(order.value(QStringLiteral("order_sn")).toString(), paidSn);
    QCOMPARE(order.value(QStringLiteral("name")).toString(), QStringLiteral("Tessara 2022"));
    QCOMPARE(order.value(QStringLiteral("price")).toDouble(), 99.0);
    QCOMPARE(order.value(QStringLiteral("payby")).toInt(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                .match(order.value(QStringLiteral("time")).toString())
                .hasMatch());
    const QJsonObject product = order.value(QStringLiteral("product")).toObject();
    QCOMPARE(product.value(QStringLiteral("file")).toString(), QStringLiteral("Tessara_2022_Setup.zip"));
    QCOMPARE(product.value(QStringLiteral("url")).toString(),
        QStringLiteral("http://127.0.0.1:%1/downloads/Tessara_2022_Setup.zip").arg(server.port));
    const QUrl desc(product.value(QStringLiteral("desc")).toString());
    QCOMPARE(get(desc.path().toStdString()).status, 200);

    // Paying twice keeps the first payment; another number sees nothing.
    QCOMPARE(post("/pay/" + paidSn.toStdString(), QStringLiteral("type=2")).status, 303);
    QCOMPARE(paidOrders(phone).at(0).toObject().value(QStringLiteral("payby")).toInt(), 1);
    QCOMPARE(paidOrders(QStringLiteral("13900000004")).size(), 0);
    QCOMPARE(post("/pay/TS404", QStringLiteral("type=1")).status, 404);
}

void StorefrontTest::markPaidCommandPaysBesideTheRunningServer()
{
    const QString phone = QStringLiteral("15000000005");
    const QString orderSn = createOrder(1, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QByteArray output;
    QCOMPARE(runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--latest-order")}, &output), 0);
    QCOMPARE(QString::fromUtf8(output), orderSn);
    QCOMPARE(runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--mark-paid"), orderSn,
                            QStringLiteral("--payby"), QStringLiteral("2")},
                 &output),
        0);
    QVERIFY(post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, orderSn)).data().isObject());
    QCOMPARE(paidOrders(phone).at(0).toObject().value(QStringLiteral("payby")).toInt(), 2);

    QCOMPARE(runCommand(
                 {QStringLiteral("--data"), dataDir.path(), QStringLiteral("--mark-paid"), QStringLiteral("TS000000")},
                 &output),
        1);
}

void StorefrontTest::concurrentCreatesGiveUniqueOrderNumbers()
{
    QByteArray output;
    QCOMPARE(runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--count-orders")}, &output), 0);
    const qint64 before = output.toLongLong();

    constexpr int threadCount = 8;
    constexpr int perThread = 25;
    std::vector<QStringList> numbers(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([this, t, &numbers] {
            httplib::Client client("127.0.0.1", server.port);
            for (int i = 0; i < perThread; ++i) {
                const auto result = client.Post("/api/soft/create",
                    QStringLiteral("version=%1&id=3&phone=1860000%2&channel=id")
                        .arg(version)
                        .arg(t * 100 + i, 4, 10, QLatin1Char('0'))
                        .toStdString(),
                    "application/x-www-form-urlencoded");
                if (!result)
                    continue;
                const QJsonObject data = QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                                             .object()
                                             .value(QStringLiteral("data"))
                                             .toObject();
                numbers[t].append(data.value(QStringLiteral("orders"))
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value(QStringLiteral("order_sn"))
                                      .toString());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    QSet<QString> unique;
    for (const QStringList &list : numbers) {
        QCOMPARE(list.size(), perThread);
        for (const QString &orderSn : list) {
            QVERIFY(!orderSn.isEmpty());
            unique.insert(orderSn);
        }
    }
    QCOMPARE(unique.size(), threadCount * perThread);
    QCOMPARE(runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--count-orders")}, &output), 0);
    QCOMPARE(output.toLongLong(), before + threadCount * perThread);
}

void StorefrontTest::sqlMetacharactersAreStoredNotRun()
{
    // The channel tag is free text after "id"; quotes and statements in it are data.
    const Answer created = post("/api/soft/create",
        QStringLiteral("version=%1&id=2&phone=13700000006&channel=%2")
            .arg(version, QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("id'); DROP TABLE orders;--")))));
    const QString orderSn = created.data()
                                .toObject()
                                .value(QStringLiteral("orders"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("order_sn"))
                                .toString();
    QVERIFY(!orderSn.isEmpty());
    QByteArray output;
    QCOMPARE(
        runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--mark-paid"), orderSn}, &output), 0);
    QCOMPARE(paidOrders(QStringLiteral("13700000006")).size(), 1);
}

void StorefrontTest::badInputsAnswerNullData_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("contentType");

    const QByteArray form = "application/x-www-form-urlencoded";
    const QString v = QStringLiteral("version=") + version;
    const auto encoded
        = [](const char *text) { return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(text))); };

    QTest::newRow("init without version") << QByteArray("/api/soft/init") << QString() << form;
    QTest::newRow("init with a word for version")
        << QByteArray("/api/soft/init") << QStringLiteral("version=abc") << form;
    QTest::newRow("products without channel") << QByteArray("/api/soft/products") << v << form;
    QTest::newRow("products with a foreign channel")
        << QByteArray("/api/soft/products") << v + QStringLiteral("&channel=web") << form;
    QTest::newRow("create without id") << QByteArray("/api/soft/create")
                                       << v + QStringLiteral("&phone=13812345678&channel=id") << form;
    QTest::newRow("create without phone")
        << QByteArray("/api/soft/create") << v + QStringLiteral("&id=1&channel=id") << form;
    QTest::newRow("create without channel")
        << QByteArray("/api/soft/create") << v + QStringLiteral("&id=1&phone=13812345678") << form;
    QTest::newRow("create without version")
        << QByteArray("/api/soft/create") << QStringLiteral("id=1&phone=13812345678&channel=id") << form;
    for (const char *id :
        {"abc", "1.5", "-1", "0", "1e2", "0x10", "99999999999", "999", "%201", "1;DROP%20TABLE%20orders"})
        QTest::addRow("create with id %s", id)
            << QByteArray("/api/soft/create")
            << v + QStringLiteral("&id=%1&phone=13812345678&channel=id").arg(QLatin1String(id)) << form;
    QTest::newRow("create with the id twice")
        << QByteArray("/api/soft/create") << v + QStringLiteral("&id=1&id=2&phone=13812345678&channel=id") << form;
    for (const char *phone :
        {"1381234567", "138123456789", "12812345678", "23812345678", "1381234567a", "13８12345678", "１３８１２３４５６７８",
            "13812345678' OR '1'='1", "13812345678; DROP TABLE orders;--", "' OR ''='", "13812345678\"--", ""})
        QTest::addRow("create with phone %s", phone)
            << QByteArray("/api/soft/create") << v + QStringLiteral("&id=1&phone=%1&channel=id").arg(encoded(phone))
            << form;
    QTest::newRow("orders without phone") << QByteArray("/api/soft/orders") << v << form;
    QTest::newRow("orders with SQL in phone")
        << QByteArray("/api/soft/orders") << v + QStringLiteral("&phone=%1").arg(encoded("1' OR '1'='1")) << form;
    QTest::newRow("orders with phone as a list")
        << QByteArray("/api/soft/orders") << v + QStringLiteral("&phone[]=13812345678") << form;
    QTest::newRow("check without id") << QByteArray("/api/soft/check") << v << form;
    QTest::newRow("check with SQL in id")
        << QByteArray("/api/soft/check") << v + QStringLiteral("&id=%1").arg(encoded("x' OR 1=1 --")) << form;
    QTest::newRow("check of an unknown order")
        << QByteArray("/api/soft/check") << v + QStringLiteral("&id=TS00000000") << form;
    QTest::newRow("a JSON body instead of a form")
        << QByteArray("/api/soft/create")
        << QStringLiteral("{\"version\":\"%1\",\"id\":1,\"phone\":\"13812345678\",\"channel\":\"id\"}").arg(version)
        << QByteArray("application/json");
    QTest::newRow("an oversized body") << QByteArray(
        "/api/soft/orders") << v + QStringLiteral("&phone=13812345678&pad=") + QString(200000, QLatin1Char('x'))
                                       << form;
    QTest::newRow("an overlong field") << QByteArray("/api/soft/orders")
                                       << v + QStringLiteral("&phone=13812345678") + QString(1000, QLatin1Char('0'))
                                       << form;
    QTest::newRow("an unknown endpoint") << QByteArray("/api/soft/refund") << v << form;
}

void StorefrontTest::badInputsAnswerNullData()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, body);
    QFETCH(QByteArray, contentType);

    const Answer answer = post(path.toStdString(), body, contentType.constData());
    QVERIFY2(answer.status != 0, "no answer");
    QVERIFY(answer.status < 500);
    QVERIFY2(answer.json().contains(QStringLiteral("data")), answer.body.constData());
    QVERIFY2(answer.data().isNull(), answer.body.constData());

    // The server is still there and its tables intact.
    const Answer products = post("/api/soft/products", QStringLiteral("version=%1&channel=id").arg(version));
    QCOMPARE(products.data().toObject().value(QStringLiteral("products")).toArray().size(), 7);
}

void StorefrontTest::downloadsServeByteRanges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length");

    const qint64 size = downloadedFile(QStringLiteral("Tessara_2024_Setup.zip")).size();
    QVERIFY(size > 1000);
    QTest::newRow("no range") << QByteArray() << 200 << qint64(0) << size;
    QTest::newRow("resume from 1000") << QByteArray("bytes=1000-") << 206 << qint64(1000) << size - 1000;
    QTest::newRow("first ten bytes") << QByteArray("bytes=0-9") << 206 << qint64(0) << qint64(10);
    QTest::newRow("last ten bytes") << QByteArray("bytes=-10") << 206 << size - 10 << qint64(10);
    QTest::newRow("end past the file") << QByteArray("bytes=100-99999999") << 206 << qint64(100) << size - 100;
    QTest::newRow("suffix longer than the file") << QByteArray("bytes=-99999999") << 206 << qint64(0) << size;
    QTest::newRow("last byte only") << QByteArray("bytes=") + QByteArray::number(size - 1) + "-" << 206 << size - 1
                                    << qint64(1);
    QTest::newRow("start at the end") << QByteArray("bytes=") + QByteArray::number(size) + "-" << 416 << qint64(0)
                                      << qint64(0);
    QTest::newRow("start past the end") << QByteArray("bytes=99999999-") << 416 << qint64(0) << qint64(0);
    QTest::newRow("end before start") << QByteArray("bytes=20-10") << 416 << qint64(0) << qint64(0);
    QTest::newRow("not a range") << QByteArray("bytes=abc") << 416 << qint64(0) << qint64(0);
}

void StorefrontTest::downloadsServeByteRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, length);

    const QByteArray file = downloadedFile(QStringLiteral("Tessara_2024_Setup.zip"));
    httplib::Headers headers;
    if (!range.isEmpty())
        headers.emplace("Range", range.toStdString());
    const Answer answer = get("/downloads/Tessara_2024_Setup.zip", headers);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("Content-Length").toLongLong(), length);
    QCOMPARE(answer.body, file.mid(static_cast<int>(first), static_cast<int>(length)));
    if (status == 200) {
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/zip"));
        QVERIFY(answer.header("Content-Range").isEmpty());
    } else if (status == 206) {
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/zip"));
        QCOMPARE(answer.header("Content-Range"),
            QByteArray("bytes %1-%2/%3")
                .replace("%1", QByteArray::number(first))
                .replace("%2", QByteArray::number(first + length - 1))
                .replace("%3", QByteArray::number(file.size())));
    } else {
        QCOMPARE(answer.header("Content-Range"), QByteArray("bytes */") + QByteArray::number(file.size()));
    }
}

void StorefrontTest::downloadsAnnounceTheWholeFilesSha256AndFollowAReplacedFile()
{
    const QString name = QStringLiteral("Tessara_2021_Setup.zip");
    auto expected = [](const QByteArray &content) -> QByteArray {
        return "sha-256=:" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64() + ':';
    };
    const QByteArray file = downloadedFile(name);
    QVERIFY(file.size() > 1000);
    const std::string path = "/downloads/" + name.toStdString();
    for (const char *range : {"", "bytes=1000-", "bytes=0-9"}) {
        httplib::Headers headers;
        if (*range)
            headers.emplace("Range", range);
        const Answer answer = get(path, headers);
        QVERIFY(answer.status == 200 || answer.status == 206);
        QCOMPARE(answer.header("Repr-Digest"), expected(file));
    }

    // A file replaced on disk is hashed again; the original is put back for the other tests.
    QFile stored(QDir(dataDir.path()).filePath(QStringLiteral("downloads/") + name));
    const QByteArray replacement = file + "appended";
    QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(stored.write(replacement), qint64(replacement.size()));
    stored.close();
    const Answer replaced = get(path);
    QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(stored.write(file), qint64(file.size()));
    stored.close();
    QCOMPARE(replaced.body, replacement);
    QCOMPARE(replaced.header("Repr-Digest"), expected(replacement));
}

void StorefrontTest::downloadIsARealZipArchive()
{
    const Answer answer = get("/downloads/Tessara_2026_Setup.zip");
    QCOMPARE(answer.status, 200);
    const QString path = QDir(scratch.path()).filePath(QStringLiteral("download.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(answer.body);
    file.close();
    const QStringList names = zipEntryNames(path);
    QCOMPARE(names,
        QStringList({QStringLiteral("README.txt"), QStringLiteral("安装说明.txt"), QStringLiteral("Setup/setup.ini"),
            QStringLiteral("Setup/payload.bin")}));
}

void StorefrontTest::downloadsRefuseTraversal_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("dot-dot") << QByteArray("/downloads/../storefront.db");
    QTest::newRow("encoded slash") << QByteArray("/downloads/..%2fstorefront.db");
    QTest::newRow("encoded dots") << QByteArray("/downloads/%2e%2e/storefront.db");
    QTest::newRow("fully encoded") << QByteArray("/downloads/%2e%2e%2fstorefront.db");
    QTest::newRow("backslash") << QByteArray("/downloads/..%5cstorefront.db");
    QTest::newRow("absolute path") << QByteArray("/downloads/%2fetc%2fpasswd");
    QTest::newRow("nested") << QByteArray("/downloads/x/../../storefront.db");
    QTest::newRow("hidden name") << QByteArray("/downloads/.storefront.db");
    QTest::newRow("nul byte") << QByteArray("/downloads/Tessara_2024_Setup.zip%00.txt");
    QTest::newRow("the folder itself") << QByteArray("/downloads/");
    QTest::newRow("database beside") << QByteArray("/downloads/storefront.db");
}

void StorefrontTest::downloadsRefuseTraversal()
{
    QFETCH(QByteArray, path);
    const Answer answer = get(path.toStdString());
    QCOMPARE(answer.status, 404);
    QVERIFY(!answer.body.contains("SQLite format"));
    QVERIFY(!answer.body.contains("root:"));
}

void StorefrontTest::ordersAndPaymentsSurviveARestart()
{
    const QString phone = QStringLiteral("17700000007");
    const QString orderSn = createOrder(5, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QCOMPARE(post("/pay/" + orderSn.toStdString(), QStringLiteral("type=2")).status, 303);
    const QString pendingSn = createOrder(6, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QByteArray before;
    QCOMPARE(runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--count-orders")}, &before), 0);

    QVERIFY(server.stop());
    QVERIFY(server.output.contains("stopped"));
    QVERIFY2(server.start(dataDir.path(), kStorefrontArguments), server.output.constData());
    QVERIFY2(!server.output.contains("seeded"), "the catalogue was seeded a second time");

    const QJsonArray orders = paidOrders(phone);
    QCOMPARE(orders.size(), 1);
    QCOMPARE(orders.at(0).toObject().value(QStringLiteral("order_sn")).toString(), orderSn);
    QCOMPARE(orders.at(0).toObject().value(QStringLiteral("payby")).toInt(), 2);
    QVERIFY(post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, pendingSn)).data().isNull());
    QCOMPARE(post("/pay/" + pendingSn.toStdString(), QStringLiteral("type=1")).status, 303);
    QCOMPARE(paidOrders(phone).size(), 2);
    QByteArray after;
    QCOMPARE(runCommand({QStringLiteral("--data"), dataDir.path(), QStringLiteral("--count-orders")}, &after), 0);
    QCOMPARE(after, before);
    const Answer products = post("/api/soft/products", QStringLiteral("version=%1&channel=id").arg(version));
    QCOMPARE(products.data().toObject().value(QStringLiteral("products")).toArray().size(), 7);
}

void StorefrontTest::interruptStopsTheServerCleanly()
{
    QVERIFY(server.stop(QStringLiteral("INT")));
    QVERIFY(server.output.contains("stopped"));
}

QTEST_GUILESS_MAIN(StorefrontTest)
#include "storefrontprocess.h"
#include "tst_storefront.moc"
