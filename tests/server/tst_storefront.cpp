// The storefront as a real process on 127.0.0.1: answer shapes, the payment flow, persistence across a
// restart, byte ranges, traversal attempts and links, a table of bad inputs, and a database that stops
// answering. Every test runs once on the SQLite file and once on a PostgreSQL database.

#include "api/apiclient.h"
#include "concurrentcreates.h"
#include "downloadvalidators.h"
#include "linkswap.h"
#include "postgresdatabase.h"
#include "replacedfile.h"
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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>
#include <sqlite3.h>
#include <unzip.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Lasts as long as the database stays unreachable.
struct Outage
{
    std::function<void()> end;
    ~Outage() { end(); }
};

// One storefront under test with the database it runs on.
struct Backend
{
    QStringList databaseArguments;
    QTemporaryDir dataDir;
    StorefrontProcess server{QStringLiteral(STOREFRONT_EXE)};

    QStringList arguments() const { return kStorefrontArguments + databaseArguments; }
    bool start() { return server.start(dataDir.path(), arguments()); }
};

} // namespace

class StorefrontTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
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
    void downloadsCarryTheFilesValidatorsAndHonourIfRange_data();
    void downloadsCarryTheFilesValidatorsAndHonourIfRange();
    void disjointPiecesComeInOneMultipartAnswer();
    void downloadIsARealZipArchive();
    void downloadsAnnounceTheWholeFilesSha256AndFollowAReplacedFile();
    void aReplacementOfTheSameSizeAndSecondGetsANewTagAndIfRangeTheWholeNewFile();
    void requestValuesAreQuotedInTheLog_data();
    void requestValuesAreQuotedInTheLog();
    void downloadsRefuseTraversal_data();
    void downloadsRefuseTraversal();
    void downloadsServeRegularFilesOnlyNeverThroughALink_data();
    void downloadsServeRegularFilesOnlyNeverThroughALink();
    void aLinkSwappedInDuringRequestsNeverServesTheOutsideFile();
    void readsDuringADatabaseOutageAnswer503NeverAnEmptyResult_data();
    void readsDuringADatabaseOutageAnswer503NeverAnEmptyResult();
    void theClientReportsAFailureWhileTheDatabaseIsDown();
    void ordersAndPaymentsSurviveARestart();
    void aDatabaseOfAnEarlierRevisionIsUpgradedKeepingItsOrders();
    void thePasswordNeverShowsInTheLogOrInErrors();
    void interruptStopsTheServerCleanly();

private:
    Answer post(
        const std::string &path, const QString &body, const char *contentType = "application/x-www-form-urlencoded");
    Answer get(const std::string &path, const httplib::Headers &headers = {});
    QJsonArray createOrder(int productId, const QString &phone);
    QJsonArray paidOrders(const QString &phone);
    QByteArray downloadedFile(const QString &name);
    // The storefront program's commands on the current backend's database.
    int command(const QStringList &arguments, QByteArray *output);
    // The first line of the current storefront's log after `from` that holds `text`, waited for a while.
    QByteArray logLine(const QByteArray &text, int from);
    Backend &current();
    // Makes the current backend's database unreachable until the returned object is destroyed.
    std::unique_ptr<Outage> databaseOutage();

    Backend sqlite;
    Backend postgres;
    PostgresDatabase database{QStringLiteral(POSTGRES_STATE_FILE), QStringLiteral(POSTGRES_BIN_DIR)};
    QTemporaryDir scratch;
};

void StorefrontTest::initTestCase_data()
{
    QTest::addColumn<QString>("store");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void StorefrontTest::initTestCase()
{
    QVERIFY(sqlite.dataDir.isValid() && postgres.dataDir.isValid());
    QVERIFY(scratch.isValid());
    QString error;
    QVERIFY2(database.create(QStringLiteral("storefront"), &error), qPrintable(error));
    postgres.databaseArguments = QStringList{QStringLiteral("--database"), database.keyValue()};
    QVERIFY2(sqlite.start(), sqlite.server.output.constData());
    QVERIFY2(postgres.start(), postgres.server.output.constData());
    QVERIFY(postgres.server.output.contains("database postgresql://postgres@"));
}

void StorefrontTest::cleanupTestCase()
{
    for (Backend *backend : {&sqlite, &postgres})
        if (backend->server.process.state() == QProcess::Running)
            QVERIFY(backend->server.stop());
}

Backend &StorefrontTest::current()
{
    QFETCH_GLOBAL(QString, store);
    return store == QLatin1String("postgresql") ? postgres : sqlite;
}

int StorefrontTest::command(const QStringList &arguments, QByteArray *output)
{
    const Backend &backend = current();
    return runCommand(
        QStringList{QStringLiteral("--data"), backend.dataDir.path()} + backend.databaseArguments + arguments, output);
}

Answer StorefrontTest::post(const std::string &path, const QString &body, const char *contentType)
{
    httplib::Client client("127.0.0.1", current().server.port);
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
    httplib::Client client("127.0.0.1", current().server.port);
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

QByteArray StorefrontTest::logLine(const QByteArray &text, int from)
{
    StorefrontProcess &server = current().server;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        server.output += server.process.readAllStandardOutput();
        const int at = server.output.indexOf(text, from);
        const int end = at < 0 ? -1 : server.output.indexOf('\n', at);
        if (end >= 0) {
            const int start = server.output.lastIndexOf('\n', at) + 1;
            return server.output.mid(start, end - start);
        }
        server.process.waitForReadyRead(200);
    }
    return {};
}

QByteArray StorefrontTest::downloadedFile(const QString &name)
{
    QFile file(QDir(current().dataDir.path()).filePath(QStringLiteral("downloads/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void StorefrontTest::everyEndpointAnswersInItsShape()
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(current().server.port);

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
                .arg(current().server.port)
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
        QStringLiteral("http://127.0.0.1:%1/downloads/Tessara_2022_Setup.zip").arg(current().server.port));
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
    QCOMPARE(command({QStringLiteral("--latest-order")}, &output), 0);
    QCOMPARE(QString::fromUtf8(output), orderSn);
    QCOMPARE(command({QStringLiteral("--mark-paid"), orderSn,
                            QStringLiteral("--payby"), QStringLiteral("2")},
                 &output),
        0);
    QVERIFY(post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, orderSn)).data().isObject());
    QCOMPARE(paidOrders(phone).at(0).toObject().value(QStringLiteral("payby")).toInt(), 2);

    QCOMPARE(command({QStringLiteral("--mark-paid"), QStringLiteral("TS000000")},
                 &output),
        1);
}

void StorefrontTest::concurrentCreatesGiveUniqueOrderNumbers()
{
    QByteArray output;
    QCOMPARE(command({QStringLiteral("--count-orders")}, &output), 0);
    const qint64 before = output.toLongLong();

    constexpr int threadCount = 8;
    constexpr int perThread = 25;
    const std::vector<QStringList> numbers
        = createOrdersAtOnce({current().server.port}, threadCount, perThread, version, QStringLiteral("1860000"));

    QSet<QString> unique;
    for (const QStringList &list : numbers) {
        QCOMPARE(list.size(), perThread);
        for (const QString &orderSn : list) {
            QVERIFY(!orderSn.isEmpty());
            unique.insert(orderSn);
        }
    }
    QCOMPARE(unique.size(), threadCount * perThread);
    QCOMPARE(command({QStringLiteral("--count-orders")}, &output), 0);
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
        command({QStringLiteral("--mark-paid"), orderSn}, &output), 0);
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
    QTest::newRow("600 copies of the whole file are sent once")
        << QByteArray("bytes=") + QByteArray("0-,").repeated(599) + "0-" << 206 << qint64(0) << size;
    QTest::newRow("overlapping pieces are merged") << QByteArray("bytes=0-99,50-199,10-20") << 206 << qint64(0)
                                                   << qint64(200);
    QTest::newRow("adjacent pieces are joined") << QByteArray("bytes=100-109,110-119,90-99") << 206 << qint64(90)
                                                << qint64(30);
    QByteArray seventeen = "bytes=0-0";
    for (int i = 1; i < 17; ++i)
        seventeen += ',' + QByteArray::number(i * 10) + '-' + QByteArray::number(i * 10);
    QTest::newRow("more than 16 pieces get the whole file") << seventeen << 200 << qint64(0) << size;
    QTest::newRow("start at the end") << QByteArray("bytes=") + QByteArray::number(size) + "-" << 416 << qint64(0)
                                      << qint64(0);
    QTest::newRow("start past the end") << QByteArray("bytes=99999999-") << 416 << qint64(0) << qint64(0);
    QTest::newRow("end before start") << QByteArray("bytes=20-10") << 416 << qint64(0) << qint64(0);
    QTest::newRow("not a range") << QByteArray("bytes=abc") << 416 << qint64(0) << qint64(0);
    QTest::newRow("a unit the server does not know is ignored") << QByteArray("items=0-1") << 200 << qint64(0) << size;
    QTest::newRow("the unit is read without regard to case") << QByteArray("Bytes=0-9") << 206 << qint64(0)
                                                            << qint64(10);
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

void StorefrontTest::downloadsCarryTheFilesValidatorsAndHonourIfRange_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("ifRange");  // TAG: the file's entity tag, DATE: its date, LATER: a second later
    QTest::addColumn<int>("status");
    QTest::newRow("the file's own tag lets the range through") << QByteArray("bytes=1000-") << QByteArray("TAG") << 206;
    QTest::newRow("another tag gets the whole file") << QByteArray("bytes=1000-") << QByteArray("\"0-0\"") << 200;
    QTest::newRow("the weak form of the file's tag gets the whole file")
        << QByteArray("bytes=1000-") << QByteArray("W/TAG") << 200;
    QTest::newRow("the file's own date lets the range through") << QByteArray("bytes=1000-") << QByteArray("DATE") << 206;
    QTest::newRow("a date a second later gets the whole file") << QByteArray("bytes=1000-") << QByteArray("LATER") << 200;
    QTest::newRow("what is no date gets the whole file") << QByteArray("bytes=1000-") << QByteArray("yesterday") << 200;
    QTest::newRow("a condition without a range is the whole file") << QByteArray() << QByteArray("TAG") << 200;
    QTest::newRow("no condition, the range alone") << QByteArray("bytes=1000-") << QByteArray() << 206;
}

void StorefrontTest::downloadsCarryTheFilesValidatorsAndHonourIfRange()
{
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRange);
    QFETCH(int, status);
    const QString name = QStringLiteral("Tessara_2022_Setup.zip");
    const QString path = QDir(current().dataDir.path()).filePath(QStringLiteral("downloads/") + name);
    const QByteArray file = downloadedFile(name);
    QVERIFY(file.size() > 1000);
    ifRange.replace("TAG", expectedEntityTag(path));
    ifRange.replace("DATE", expectedLastModified(path));
    ifRange.replace("LATER", shiftedLastModified(path, 1));
    httplib::Headers headers;
    if (!range.isEmpty())
        headers.emplace("Range", range.toStdString());
    if (!ifRange.isEmpty())
        headers.emplace("If-Range", ifRange.toStdString());
    const Answer answer = get("/downloads/" + name.toStdString(), headers);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("ETag"), expectedEntityTag(path));
    QCOMPARE(answer.header("Last-Modified"), expectedLastModified(path));
    QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(answer.body, status == 206 ? file.mid(1000) : file);
}

void StorefrontTest::disjointPiecesComeInOneMultipartAnswer()
{
    const QByteArray file = downloadedFile(QStringLiteral("Tessara_2024_Setup.zip"));
    const QByteArray size = QByteArray::number(file.size());
    const Answer answer = get("/downloads/Tessara_2024_Setup.zip", {{"Range", "bytes=-5,0-9,100-109"}});
    QCOMPARE(answer.status, 206);
    const QByteArray type = answer.header("Content-Type");
    QVERIFY2(type.startsWith("multipart/byteranges; boundary="), type.constData());
    const QByteArray boundary = type.mid(31);
    QVERIFY(!boundary.isEmpty());
    // In the file's order, whatever the order asked.
    const QByteArray expected = "--" + boundary + "\r\nContent-Type: application/zip\r\nContent-Range: bytes 0-9/" + size
        + "\r\n\r\n" + file.left(10) + "\r\n--" + boundary
        + "\r\nContent-Type: application/zip\r\nContent-Range: bytes 100-109/" + size + "\r\n\r\n" + file.mid(100, 10)
        + "\r\n--" + boundary + "\r\nContent-Type: application/zip\r\nContent-Range: bytes "
        + QByteArray::number(file.size() - 5) + '-' + QByteArray::number(file.size() - 1) + '/' + size + "\r\n\r\n"
        + file.right(5) + "\r\n--" + boundary + "--\r\n";
    QCOMPARE(answer.body, expected);
    QCOMPARE(answer.header("Content-Length").toLongLong(), qint64(expected.size()));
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
    QFile stored(QDir(current().dataDir.path()).filePath(QStringLiteral("downloads/") + name));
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

void StorefrontTest::aReplacementOfTheSameSizeAndSecondGetsANewTagAndIfRangeTheWholeNewFile()
{
    const QString path = QDir(current().dataDir.path()).filePath(QStringLiteral("downloads/Replaced_Setup.bin"));
    const QByteArray first = versionContent(1, 64 * 1024);
    const QByteArray second = versionContent(2, 64 * 1024);
    // The same second and the same size: a tag of the time and the size cannot tell them apart.
    const qint64 second0 = 1767225600;
    QVERIFY(replaceFile(path, first, second0, 100));
    const Answer before = get("/downloads/Replaced_Setup.bin");
    QCOMPARE(before.status, 200);
    QCOMPARE(before.body, first);
    QCOMPARE(before.header("ETag"), contentTag(first));

    QVERIFY(replaceFile(path, second, second0, 200));
    const Answer stale = get("/downloads/Replaced_Setup.bin", {{"Range", "bytes=1000-"}, {"If-Range", before.header("ETag").toStdString()}});
    QCOMPARE(stale.status, 200);
    QCOMPARE(stale.header("ETag"), contentTag(second));
    QCOMPARE(stale.body, second);
    const Answer fresh = get("/downloads/Replaced_Setup.bin", {{"Range", "bytes=1000-"}, {"If-Range", stale.header("ETag").toStdString()}});
    QCOMPARE(fresh.status, 206);
    QCOMPARE(fresh.body, second.mid(1000));
    // Last-Modified stays the file's second, the same for both.
    QCOMPARE(fresh.header("Last-Modified"), before.header("Last-Modified"));
    QVERIFY(QFile::remove(path));
}

void StorefrontTest::requestValuesAreQuotedInTheLog_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QByteArray>("loggedChannel");
    QTest::addColumn<QByteArray>("loggedPhone");
    const QString number = QStringLiteral("13700000012");
    int row = 0;
    // Not QString::fromUcs4, which takes a U+FEFF for a byte order mark and drops it.
    const auto character = [](uint c) {
        return QChar::requiresSurrogates(c) ? QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c))
                                            : QString(QChar(c));
    };
    // A character in the channel, which the storefront keeps as it came.
    const auto inChannel = [&](const char *name, uint c, const char *quoted) {
        const QString tail = QStringLiteral("x%1").arg(++row);
        QTest::newRow(name) << QStringLiteral("id") + character(c) + tail << number
                            << "id" + QByteArray(quoted) + tail.toLatin1() << number.toLatin1();
    };
    inChannel("a line separator in the channel", 0x2028, "\\u2028");
    inChannel("a paragraph separator in the channel", 0x2029, "\\u2029");
    inChannel("a left-to-right embedding in the channel", 0x202A, "\\u202A");
    inChannel("a right-to-left embedding in the channel", 0x202B, "\\u202B");
    inChannel("a pop of the direction in the channel", 0x202C, "\\u202C");
    inChannel("a left-to-right override in the channel", 0x202D, "\\u202D");
    inChannel("a right-to-left override in the channel", 0x202E, "\\u202E");
    inChannel("a left-to-right isolate in the channel", 0x2066, "\\u2066");
    inChannel("a right-to-left isolate in the channel", 0x2067, "\\u2067");
    inChannel("a first-strong isolate in the channel", 0x2068, "\\u2068");
    inChannel("a pop of the isolate in the channel", 0x2069, "\\u2069");
    inChannel("a zero-width space in the channel", 0x200B, "\\u200B");
    inChannel("a byte order mark in the channel", 0xFEFF, "\\uFEFF");
    inChannel("a soft hyphen in the channel", 0x00AD, "\\u00AD");
    inChannel("a format character past the first plane in the channel", 0xE0001, "\\uDB40\\uDC01");
    inChannel("a backslash in the channel, so that no text reads as a quoted character", '\\', "\\u005C");
    // The phone number's white space around it is taken off, so control characters can come that way.
    const auto inPhone = [&](const char *name, uint c, const char *quoted) {
        QTest::newRow(name) << QStringLiteral("id") << character(c) + number << QByteArray("id")
                            << QByteArray(quoted) + number.toLatin1();
    };
    inPhone("a line feed before the phone number", '\n', "\\u000A");
    inPhone("a carriage return before the phone number", '\r', "\\u000D");
    inPhone("a next line before the phone number", 0x85, "\\u0085");
    inPhone("a line separator before the phone number", 0x2028, "\\u2028");
    inPhone("a paragraph separator before the phone number", 0x2029, "\\u2029");
}

void StorefrontTest::requestValuesAreQuotedInTheLog()
{
    QFETCH(QString, channel);
    QFETCH(QString, phone);
    QFETCH(QByteArray, loggedChannel);
    QFETCH(QByteArray, loggedPhone);
    const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    current().server.output += current().server.process.readAllStandardOutput();
    const int from = current().server.output.size();

    const Answer products = post("/api/soft/products",
        QStringLiteral("version=%1&channel=%2").arg(version, encoded(channel)));
    QVERIFY(products.data().isObject());
    const Answer created = post("/api/soft/create",
        QStringLiteral("version=%1&id=2&phone=%2&channel=%3").arg(version, encoded(phone), encoded(channel)));
    const QString orderSn = created.data().toObject().value(QStringLiteral("orders")).toArray().at(0).toObject()
                                .value(QStringLiteral("order_sn")).toString();
    QVERIFY2(!orderSn.isEmpty(), created.body.constData());

    const QByteArray listed = logLine("products listed for channel " + loggedChannel, from);
    QVERIFY2(listed.endsWith("  products listed for channel " + loggedChannel), listed.constData());
    const QByteArray order = logLine("order " + orderSn.toLatin1() + " created", from);
    QVERIFY2(order.contains(" for phone " + loggedPhone + " on channel " + loggedChannel + ": pay at "),
        order.constData());
    // Every line is printable text: nothing that a viewer would break, hide or turn around.
    for (const QByteArray &line : {listed, order})
        for (const uint c : QString::fromUtf8(line).toUcs4())
            QVERIFY2(QChar::isPrint(c), qPrintable(QStringLiteral("U+%1 in the log").arg(c, 4, 16, QLatin1Char('0'))));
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

void StorefrontTest::downloadsServeRegularFilesOnlyNeverThroughALink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file outside the folder") << QStringLiteral("outside link");
    QTest::newRow("a link to an archive in the folder") << QStringLiteral("inside link");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a named pipe") << QStringLiteral("fifo");
}

void StorefrontTest::downloadsServeRegularFilesOnlyNeverThroughALink()
{
    QFETCH(QString, kind);
    const QDir downloads(QDir(current().dataDir.path()).filePath(QStringLiteral("downloads")));
    const QString outside = QDir(scratch.path()).filePath(QStringLiteral("secret.txt"));
    QFile secret(outside);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("outside the downloads folder");
    secret.close();
    const QString name = QStringLiteral("Planted_Setup.zip");
    const QString path = downloads.filePath(name);
    if (kind == QLatin1String("outside link"))
        QVERIFY(QFile::link(outside, path));
    else if (kind == QLatin1String("inside link"))
        QVERIFY(QFile::link(downloads.filePath(QStringLiteral("Tessara_2024_Setup.zip")), path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(downloads.mkdir(name));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    const Answer answer = get("/downloads/" + name.toStdString());
    const Answer ranged = get("/downloads/" + name.toStdString(), {{"Range", "bytes=0-9"}});
    QVERIFY(QFile::remove(path) || downloads.rmdir(name));
    QCOMPARE(answer.status, 404);
    QCOMPARE(ranged.status, 404);
    QVERIFY(!answer.body.contains("outside the downloads folder"));
}

void StorefrontTest::aLinkSwappedInDuringRequestsNeverServesTheOutsideFile()
{
    // Each answer is the inside file's bytes or a 404, never the outside's.
    const SwapAnswers answers = requestWhileALinkIsSwappedIn(current().server.port,
        QDir(current().dataDir.path()).filePath(QStringLiteral("downloads")), scratch.path(), 3000);
    QVERIFY(answers.prepared);
    QCOMPARE(answers.outside, 0);
    QVERIFY2(answers.inside > 0, "the swap left the inside file no time to be served at all");
}

void StorefrontTest::readsDuringADatabaseOutageAnswer503NeverAnEmptyResult_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("body");  // %1: a paid order's number, %2: its phone number
    QTest::addColumn<bool>("post");
    const QString v = QStringLiteral("version=") + version;
    QTest::newRow("the product list") << QByteArray("/api/soft/products") << v + QStringLiteral("&channel=id") << true;
    QTest::newRow("the paid orders of a number that has one")
        << QByteArray("/api/soft/orders") << v + QStringLiteral("&phone=%2") << true;
    QTest::newRow("the payment check of a paid order")
        << QByteArray("/api/soft/check") << v + QStringLiteral("&id=%1") << true;
    QTest::newRow("the payment page of an existing order") << QByteArray("/pay/%1") << QString() << false;
    QTest::newRow("a create") << QByteArray("/api/soft/create") << v + QStringLiteral("&id=2&phone=%2&channel=id")
                              << true;
}

void StorefrontTest::readsDuringADatabaseOutageAnswer503NeverAnEmptyResult()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, body);
    QFETCH(bool, post);
    const QString phone = QStringLiteral("13500000009");
    const QString orderSn = createOrder(3, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QCOMPARE(this->post("/pay/" + orderSn.toStdString(), QStringLiteral("type=1")).status, 303);
    const auto filled = [&](QString text) {
        return text.replace(QStringLiteral("%1"), orderSn).replace(QStringLiteral("%2"), phone);
    };
    const std::string target = filled(QString::fromLatin1(path)).toStdString();
    const QString form = filled(body);
    const auto ask = [&] { return post ? this->post(target, form) : get(target); };

    Answer during;
    {
        const auto outage = databaseOutage();
        QVERIFY(outage);
        during = ask();
    }
    QCOMPARE(during.status, 503);
    QVERIFY(during.header("Content-Type").startsWith("application/json"));
    QVERIFY(during.json().value(QStringLiteral("data")).isNull());
    QCOMPARE(during.json().value(QStringLiteral("error")).toString(), QStringLiteral("database unavailable"));

    // Once the database is back, the same request finds what is there.
    const Answer after = ask();
    QCOMPARE(after.status, 200);
    if (post)
        QVERIFY(!after.data().isNull());
}

void StorefrontTest::theClientReportsAFailureWhileTheDatabaseIsDown()
{
    // The assistant's own client: a failure flag, which its window turns into the network banner and
    // "重试", rather than an empty shop or a customer without orders.
    const QString phone = QStringLiteral("13500000010");
    const QString orderSn = createOrder(4, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QCOMPARE(post("/pay/" + orderSn.toStdString(), QStringLiteral("type=2")).status, 303);
    ApiClient client(nullptr, current().server.host(), 20000, 20000);
    QSignalSpy products(&client, &ApiClient::productsFetched);
    QSignalSpy orders(&client, &ApiClient::ordersFetched);
    {
        const auto outage = databaseOutage();
        QVERIFY(outage);
        client.fetchProducts();
        client.fetchOrders(phone);
        QTRY_VERIFY_WITH_TIMEOUT(products.size() == 1 && orders.size() == 1, 60000);
    }
    QCOMPARE(products.at(0).at(1).toBool(), false);
    QCOMPARE(orders.at(0).at(1).toBool(), false);

    client.fetchProducts();
    client.fetchOrders(phone);
    QTRY_VERIFY_WITH_TIMEOUT(products.size() == 2 && orders.size() == 2, 30000);
    QCOMPARE(products.at(1).at(1).toBool(), true);
    QVERIFY(!products.at(1).at(0).value<QVector<ApiClient::ProductItem>>().isEmpty());
    QCOMPARE(orders.at(1).at(1).toBool(), true);
    QCOMPARE(orders.at(1).at(0).value<QVector<ApiClient::PaidOrderInfo>>().size(), 1);
}

std::unique_ptr<Outage> StorefrontTest::databaseOutage()
{
    if (!current().databaseArguments.isEmpty()) {
        // The storefront's database refuses connections and loses the ones it had.
        QString error;
        const QString name = QLatin1Char('"') + database.name + QLatin1Char('"');
        if (!database.psql({QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(name),
                               QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                              "WHERE datname = '%1'")
                                   .arg(database.name)},
                QStringLiteral("postgres"), nullptr, &error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return std::unique_ptr<Outage>(new Outage {[this, name] {
            database.psql({QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(name)},
                QStringLiteral("postgres"), nullptr, nullptr);
        }});
    }
    // SQLite: another process holds every lock of the write-ahead log's index, as a crashed writer's
    // recovery would; readers give up after SQLite's own retries.
    const QByteArray index = QFile::encodeName(QDir(current().dataDir.path()).filePath(QStringLiteral("storefront.db-shm")));
    const int fd = ::open(index.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        qWarning("cannot open %s", index.constData());
        return nullptr;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 120;
    lock.l_len = 8;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        qWarning("cannot lock %s: %s", index.constData(), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Outage>(new Outage {[fd] { ::close(fd); }});
}

void StorefrontTest::ordersAndPaymentsSurviveARestart()
{
    const QString phone = QStringLiteral("17700000007");
    const QString orderSn = createOrder(5, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QCOMPARE(post("/pay/" + orderSn.toStdString(), QStringLiteral("type=2")).status, 303);
    const QString pendingSn = createOrder(6, phone).at(0).toObject().value(QStringLiteral("order_sn")).toString();
    QByteArray before;
    QCOMPARE(command({QStringLiteral("--count-orders")}, &before), 0);

    Backend &backend = current();
    QVERIFY(backend.server.stop());
    QVERIFY(backend.server.output.contains("stopped"));
    QVERIFY2(backend.start(), backend.server.output.constData());
    QVERIFY2(!backend.server.output.contains("seeded"), "the catalogue was seeded a second time");

    const QJsonArray orders = paidOrders(phone);
    QCOMPARE(orders.size(), 1);
    QCOMPARE(orders.at(0).toObject().value(QStringLiteral("order_sn")).toString(), orderSn);
    QCOMPARE(orders.at(0).toObject().value(QStringLiteral("payby")).toInt(), 2);
    QVERIFY(post("/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, pendingSn)).data().isNull());
    QCOMPARE(post("/pay/" + pendingSn.toStdString(), QStringLiteral("type=1")).status, 303);
    QCOMPARE(paidOrders(phone).size(), 2);
    QByteArray after;
    QCOMPARE(command({QStringLiteral("--count-orders")}, &after), 0);
    QCOMPARE(after, before);
    const Answer products = post("/api/soft/products", QStringLiteral("version=%1&channel=id").arg(version));
    QCOMPARE(products.data().toObject().value(QStringLiteral("products")).toArray().size(), 7);
}

void StorefrontTest::aDatabaseOfAnEarlierRevisionIsUpgradedKeepingItsOrders()
{
    // An earlier build's database with one product and one paid order: SQLite files from before the
    // revision number, PostgreSQL at its first revision (no index by creation time).
    const bool onPostgres = !current().databaseArguments.isEmpty();
    const QString oldData = QDir(scratch.path()).filePath(onPostgres ? QStringLiteral("earlier-postgresql") : QStringLiteral("earlier-sqlite"));
    QVERIFY(QDir().mkpath(oldData));
    PostgresDatabase old(QStringLiteral(POSTGRES_STATE_FILE), QStringLiteral(POSTGRES_BIN_DIR));
    QStringList databaseArguments;
    QString error;
    const auto revision = [&]() -> QString {
        QByteArray output;
        if (onPostgres) {
            if (!old.psql({QStringLiteral("SELECT version FROM storefront_schema")}, QString(), &output, &error))
                return error;
            return QString::fromUtf8(output);
        }
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(QDir(oldData).filePath(QStringLiteral("storefront.db"))).constData(), &db);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
        const QString found = sqlite3_step(statement) == SQLITE_ROW ? QString::number(sqlite3_column_int(statement, 0))
                                                                    : QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return found;
    };
    const QString product = QStringLiteral(
        "INSERT INTO products (id, position, name, version, brief, price_cents, file) "
        "VALUES (3, 0, 'Tessara 2018', '2018', '1.2 GB', 6900, 'Tessara_2018_Setup.zip')");
    const QString order = QStringLiteral(
        "INSERT INTO orders (order_sn, product_id, phone, channel, price_cents, created_at, paid_at, payby) "
        "VALUES ('TS240101000001', 3, '13600000008', 'id', 6900, 1704067200, 1704067260, 1)");
    if (onPostgres) {
        QVERIFY2(old.create(QStringLiteral("storefront_earlier"), &error), qPrintable(error));
        QVERIFY2(old.psql({QStringLiteral("CREATE TABLE storefront_schema (version integer NOT NULL)"),
                              QStringLiteral("INSERT INTO storefront_schema VALUES (1)"),
                              QStringLiteral("CREATE TABLE products (id integer PRIMARY KEY, position integer NOT NULL, "
                                             "name text NOT NULL, version text NOT NULL, brief text NOT NULL, "
                                             "price_cents integer NOT NULL, file text NOT NULL)"),
                              QStringLiteral("CREATE TABLE orders (seq bigint GENERATED ALWAYS AS IDENTITY, "
                                             "order_sn text PRIMARY KEY, product_id integer NOT NULL REFERENCES "
                                             "products(id), phone text NOT NULL, channel text NOT NULL, price_cents "
                                             "integer NOT NULL, created_at bigint NOT NULL, paid_at bigint, payby "
                                             "integer)"),
                              QStringLiteral("CREATE INDEX orders_by_phone ON orders (phone, paid_at)"), product,
                              order},
                     QString(), nullptr, &error),
            qPrintable(error));
        databaseArguments = QStringList{QStringLiteral("--database"), old.address()};
    } else {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(QDir(oldData).filePath(QStringLiteral("storefront.db"))).constData(), &db),
            SQLITE_OK);
        const QByteArray script = "CREATE TABLE products (id INTEGER PRIMARY KEY, position INTEGER NOT NULL, "
                                  "name TEXT NOT NULL, version TEXT NOT NULL, brief TEXT NOT NULL, "
                                  "price_cents INTEGER NOT NULL, file TEXT NOT NULL);"
                                  "CREATE TABLE orders (order_sn TEXT PRIMARY KEY, product_id INTEGER NOT NULL "
                                  "REFERENCES products(id), phone TEXT NOT NULL, channel TEXT NOT NULL, "
                                  "price_cents INTEGER NOT NULL, created_at INTEGER NOT NULL, paid_at INTEGER, "
                                  "payby INTEGER);"
                                  "CREATE INDEX orders_by_phone ON orders(phone, paid_at);"
            + product.toUtf8() + ';' + order.toUtf8() + ';';
        const int rc = sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
        QCOMPARE(revision(), QStringLiteral("0"));
    }
    const QStringList base = QStringList{QStringLiteral("--data"), oldData} + databaseArguments;

    QByteArray output;
    QCOMPARE(runCommand(base + QStringList{QStringLiteral("--count-orders")}, &output), 0);
    QCOMPARE(output, QByteArray("1"));
    QCOMPARE(revision(), QStringLiteral("2"));

    StorefrontProcess upgraded{QStringLiteral(STOREFRONT_EXE)};
    QVERIFY2(upgraded.start(oldData, kStorefrontArguments + databaseArguments), upgraded.output.constData());
    QVERIFY2(!upgraded.output.contains("seeded"), "a catalogue was seeded over the products there");
    httplib::Client client("127.0.0.1", upgraded.port);
    const auto orders = client.Post("/api/soft/orders",
        QStringLiteral("version=%1&phone=13600000008").arg(version).toStdString(), "application/x-www-form-urlencoded");
    QVERIFY(upgraded.stop());
    QVERIFY(orders);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(orders->body))
                                .object()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("orders"))
                                .toArray();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).toObject().value(QStringLiteral("order_sn")).toString(), QStringLiteral("TS240101000001"));

    // A revision from a later build is refused, not written over.
    if (onPostgres) {
        QVERIFY(old.psql({QStringLiteral("UPDATE storefront_schema SET version = 3")}, QString(), nullptr, &error));
    } else {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(QDir(oldData).filePath(QStringLiteral("storefront.db"))).constData(), &db);
        QCOMPARE(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QProcess refused;
    refused.start(QStringLiteral(STOREFRONT_EXE), base + QStringList{QStringLiteral("--count-orders")});
    QVERIFY(refused.waitForFinished(30000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(refused.readAllStandardError().contains("newer than this storefront"));
    QCOMPARE(revision(), QStringLiteral("3"));
}

void StorefrontTest::thePasswordNeverShowsInTheLogOrInErrors()
{
    if (current().databaseArguments.isEmpty())
        QSKIP("an SQLite file has no password");
    // The test server trusts its socket, so a password given is ignored there but still must not leak.
    const QString password = QStringLiteral("Pw-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString address = database.address().replace(
        QStringLiteral("postgresql://postgres@"), QStringLiteral("postgresql://postgres:%1@").arg(password));
    QTemporaryDir data;
    StorefrontProcess withPassword{QStringLiteral(STOREFRONT_EXE)};
    QVERIFY2(withPassword.start(data.path(), kStorefrontArguments + QStringList{QStringLiteral("--database"), address}),
        withPassword.output.constData());
    QVERIFY(withPassword.stop());
    QVERIFY(withPassword.output.contains("database postgresql://postgres@"));
    QVERIFY2(!withPassword.output.contains(password.toUtf8()), withPassword.output.constData());

    for (const QString &wrong :
        {QStringLiteral("host=%1 user=postgres dbname=no_such_shop password=%2").arg(database.folder, password),
            QStringLiteral("postgresql://postgres:%1@%2/no_such_shop")
                .arg(password, QString::fromLatin1(QUrl::toPercentEncoding(database.folder))),
            QStringLiteral("postgresql://postgres:%1%zz@nowhere/no_such_shop").arg(password)}) {
        QProcess failing;
        failing.start(QStringLiteral(STOREFRONT_EXE), {QStringLiteral("--database"), wrong, QStringLiteral("--count-orders")});
        QVERIFY(failing.waitForFinished(30000));
        QCOMPARE(failing.exitCode(), 1);
        const QByteArray said = failing.readAllStandardOutput() + failing.readAllStandardError();
        QVERIFY2(said.contains("cannot open the database"), said.constData());
        QVERIFY2(!said.contains(password.toUtf8()), said.constData());
    }
}

void StorefrontTest::interruptStopsTheServerCleanly()
{
    QVERIFY(current().server.stop(QStringLiteral("INT")));
    QVERIFY(current().server.output.contains("stopped"));
}

QTEST_GUILESS_MAIN(StorefrontTest)
#include "storefrontprocess.h"
#include "tst_storefront.moc"
