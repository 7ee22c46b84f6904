// Two storefront processes on one PostgreSQL database, each with a data folder of its own, as behind a
// load balancer: started together on an empty database, creates split across both, a payment made
// through one seen through the other, and the same download bytes from either.

#include "concurrentcreates.h"
#include "postgresdatabase.h"
#include "storefrontprocess.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <array>
#include <atomic>
#include <thread>

namespace {

const QString version = QStringLiteral("20240111140552");

struct Instance
{
    QTemporaryDir dataDir;
    StorefrontProcess server{QStringLiteral(STOREFRONT_EXE)};
};

httplib::Result postForm(int port, const std::string &path, const QString &body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    return client.Post(path.c_str(), body.toStdString(), "application/x-www-form-urlencoded");
}

QJsonValue dataOf(const httplib::Result &result)
{
    if (!result)
        return QJsonValue::Undefined;
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object().value(QStringLiteral("data"));
}

// Everything the instance has logged so far, read from its pipe.
QByteArray logOf(Instance &instance)
{
    while (instance.server.process.waitForReadyRead(300))
        instance.server.output += instance.server.process.readAllStandardOutput();
    instance.server.output += instance.server.process.readAllStandardOutput();
    return instance.server.output;
}

QString orderSnOf(const httplib::Result &result)
{
    return dataOf(result)
        .toObject()
        .value(QStringLiteral("orders"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("order_sn"))
        .toString();
}

} // namespace

class StorefrontInstancesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void instancesStartedTogetherSeedTheCatalogueOnce();
    void createsSplitAcrossBothGiveUniqueNumbersAndAllAreCounted();
    void anOrderPaidThroughOneIsPaidThroughTheOther();
    void paymentsPressedOnBothAtOnceKeepOnlyTheFirst();
    void bothServeTheSameArchiveBytesAndDigest();

private:
    int command(const QStringList &arguments, QByteArray *output);
    QString createOn(int port, const QString &phone);

    PostgresDatabase database{QStringLiteral(POSTGRES_STATE_FILE), QStringLiteral(POSTGRES_BIN_DIR)};
    QStringList databaseArguments;
    std::array<Instance, 2> instances;
};

void StorefrontInstancesTest::initTestCase()
{
    QString error;
    QVERIFY2(database.create(QStringLiteral("storefront_instances"), &error), qPrintable(error));
    databaseArguments = QStringList{QStringLiteral("--database"), database.address()};
    // Both at once on the empty database: the schema and the catalogue race unless the store serialises them.
    for (Instance &instance : instances) {
        QVERIFY(instance.dataDir.isValid());
        instance.server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        instance.server.process.start(QStringLiteral(STOREFRONT_EXE),
            QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                instance.dataDir.path(), QStringLiteral("--demo-size"), QStringLiteral("64"),
                QStringLiteral("--threads"), QStringLiteral("16")}
                + databaseArguments);
    }
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    for (Instance &instance : instances) {
        QElapsedTimer clock;
        clock.start();
        while (instance.server.port == 0 && clock.elapsed() < 30000
               && instance.server.process.state() != QProcess::NotRunning) {
            instance.server.process.waitForReadyRead(200);
            instance.server.output += instance.server.process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(instance.server.output));
            if (match.hasMatch())
                instance.server.port = match.captured(1).toInt();
        }
        QVERIFY2(instance.server.port != 0, instance.server.output.constData());
        QVERIFY2(instance.server.waitUntilServing(30000), instance.server.output.constData());
    }
}

void StorefrontInstancesTest::cleanupTestCase()
{
    for (Instance &instance : instances)
        if (instance.server.process.state() == QProcess::Running)
            QVERIFY(instance.server.stop());
}

int StorefrontInstancesTest::command(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(QStringLiteral(STOREFRONT_EXE), databaseArguments + arguments);
    if (!process.waitForFinished(30000))
        return -1;
    *output = process.readAllStandardOutput().trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString StorefrontInstancesTest::createOn(int port, const QString &phone)
{
    return orderSnOf(postForm(
        port, "/api/soft/create", QStringLiteral("version=%1&id=4&phone=%2&channel=id").arg(version, phone)));
}

void StorefrontInstancesTest::instancesStartedTogetherSeedTheCatalogueOnce()
{
    int seeded = 0;
    for (const Instance &instance : instances)
        seeded += instance.server.output.count("catalogue of 7 products seeded");
    QCOMPARE(seeded, 1);
    for (const Instance &instance : instances) {
        const QJsonArray products = dataOf(postForm(instance.server.port, "/api/soft/products",
                                               QStringLiteral("version=%1&channel=id").arg(version)))
                                        .toObject()
                                        .value(QStringLiteral("products"))
                                        .toArray();
        QCOMPARE(products.size(), 7);
    }
}

void StorefrontInstancesTest::createsSplitAcrossBothGiveUniqueNumbersAndAllAreCounted()
{
    QByteArray output;
    QCOMPARE(command({QStringLiteral("--count-orders")}, &output), 0);
    const qint64 before = output.toLongLong();

    constexpr int threadCount = 16;
    constexpr int perThread = 25;
    const std::vector<QStringList> numbers = createOrdersAtOnce(
        {instances[0].server.port, instances[1].server.port}, threadCount, perThread, version, QStringLiteral("1590000"));

    QSet<QString> unique;
    for (const QStringList &list : numbers) {
        for (const QString &orderSn : list) {
            QVERIFY2(!orderSn.isEmpty(), "a create was answered without an order");
            unique.insert(orderSn);
        }
    }
    QCOMPARE(unique.size(), threadCount * perThread);
    QCOMPARE(command({QStringLiteral("--count-orders")}, &output), 0);
    QCOMPARE(output.toLongLong(), before + threadCount * perThread);

    // Each instance knows the orders the other one created.
    int checked = 0;
    for (const QStringList &list : numbers) {
        const QString orderSn = list.first();
        for (const Instance &instance : instances) {
            httplib::Client client("127.0.0.1", instance.server.port);
            const auto page = client.Get(("/pay/" + orderSn.toStdString() + "?type=1").c_str());
            QVERIFY(page);
            QCOMPARE(page->status, 200);
            QVERIFY(QByteArray::fromStdString(page->body).contains(orderSn.toLatin1()));
            ++checked;
        }
    }
    QCOMPARE(checked, threadCount * 2);
}

void StorefrontInstancesTest::anOrderPaidThroughOneIsPaidThroughTheOther()
{
    const int first = instances[0].server.port;
    const int second = instances[1].server.port;
    const QString orderSn = createOn(first, QStringLiteral("13300000009"));
    QVERIFY(!orderSn.isEmpty());
    QVERIFY(dataOf(postForm(second, "/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, orderSn)))
                .isNull());

    const auto pressed = postForm(second, "/pay/" + orderSn.toStdString(), QStringLiteral("type=1"));
    QVERIFY(pressed);
    QCOMPARE(pressed->status, 303);

    const QJsonObject check
        = dataOf(postForm(first, "/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, orderSn)))
              .toObject();
    QCOMPARE(check.value(QStringLiteral("order_sn")).toString(), orderSn);
    QCOMPARE(check.value(QStringLiteral("payby")).toInt(), 1);
    const QJsonArray paid
        = dataOf(postForm(first, "/api/soft/orders", QStringLiteral("version=%1&phone=13300000009").arg(version)))
              .toObject()
              .value(QStringLiteral("orders"))
              .toArray();
    QCOMPARE(paid.size(), 1);
    QCOMPARE(paid.at(0).toObject().value(QStringLiteral("order_sn")).toString(), orderSn);

    // Paying again through the first, or by the command, keeps the first payment.
    QCOMPARE(postForm(first, "/pay/" + orderSn.toStdString(), QStringLiteral("type=2"))->status, 303);
    QByteArray output;
    QCOMPARE(command({QStringLiteral("--mark-paid"), orderSn, QStringLiteral("--payby"), QStringLiteral("2")}, &output),
        0);
    QCOMPARE(output, QStringLiteral("order %1 was already paid").arg(orderSn).toUtf8());
    QCOMPARE(dataOf(postForm(second, "/api/soft/check", QStringLiteral("version=%1&id=%2").arg(version, orderSn)))
                 .toObject()
                 .value(QStringLiteral("payby"))
                 .toInt(),
        1);
}

void StorefrontInstancesTest::paymentsPressedOnBothAtOnceKeepOnlyTheFirst()
{
    constexpr int orderCount = 20;
    QStringList orderSns;
    for (int i = 0; i < orderCount; ++i)
        orderSns << createOn(instances[i % 2].server.port, QStringLiteral("1330000%1").arg(1000 + i));
    const std::array<QByteArray, 2> logBefore{logOf(instances[0]), logOf(instances[1])};

    // Each order pressed through both instances at the same moment, WeChat on one and Alipay on the other.
    std::atomic<int> redirected{0};
    std::vector<std::thread> threads;
    for (int side = 0; side < 2; ++side) {
        threads.emplace_back([port = instances[side].server.port, side, &orderSns, &redirected] {
            httplib::Client client("127.0.0.1", port);
            for (const QString &orderSn : orderSns) {
                const auto result = client.Post(("/pay/" + orderSn.toStdString()).c_str(),
                    side == 0 ? "type=1" : "type=2", "application/x-www-form-urlencoded");
                if (result && result->status == 303)
                    ++redirected;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(redirected.load(), orderCount * 2);

    // The log says "marked paid" once per order over both instances, and both report the same method.
    int marked = 0;
    for (int side = 0; side < 2; ++side)
        marked += logOf(instances[side]).mid(logBefore[side].size()).count("marked paid on its payment page");
    QCOMPARE(marked, orderCount);
    for (const QString &orderSn : orderSns) {
        const QString body = QStringLiteral("version=%1&id=%2").arg(version, orderSn);
        const int payby = dataOf(postForm(instances[0].server.port, "/api/soft/check", body))
                              .toObject()
                              .value(QStringLiteral("payby"))
                              .toInt();
        QVERIFY(payby == 1 || payby == 2);
        QCOMPARE(dataOf(postForm(instances[1].server.port, "/api/soft/check", body))
                     .toObject()
                     .value(QStringLiteral("payby"))
                     .toInt(),
            payby);
    }
}

void StorefrontInstancesTest::bothServeTheSameArchiveBytesAndDigest()
{
    const QJsonArray products = dataOf(postForm(instances[0].server.port, "/api/soft/products",
                                           QStringLiteral("version=%1&channel=id").arg(version)))
                                    .toObject()
                                    .value(QStringLiteral("products"))
                                    .toArray();
    QVERIFY(!products.isEmpty());
    // The file names come from a paid order's answer; any order of the phone will do.
    const QJsonArray paid = dataOf(postForm(instances[0].server.port, "/api/soft/orders",
                                       QStringLiteral("version=%1&phone=13300000009").arg(version)))
                                .toObject()
                                .value(QStringLiteral("orders"))
                                .toArray();
    QVERIFY(!paid.isEmpty());
    const QString file
        = paid.at(0).toObject().value(QStringLiteral("product")).toObject().value(QStringLiteral("file")).toString();
    QVERIFY(!file.isEmpty());
    for (const QString &name : {file, QStringLiteral("Tessara_2015_Setup.zip"), QStringLiteral("Tessara_2026_Setup.zip")}) {
        std::array<QByteArray, 2> bodies;
        std::array<QByteArray, 2> digests;
        for (int side = 0; side < 2; ++side) {
            httplib::Client client("127.0.0.1", instances[side].server.port);
            const auto answer = client.Get(("/downloads/" + name.toStdString()).c_str());
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
            bodies[side] = QByteArray::fromStdString(answer->body);
            digests[side] = QByteArray::fromStdString(answer->get_header_value("Repr-Digest"));
        }
        QVERIFY(bodies[0].size() > 64 * 1024);
        QCOMPARE(bodies[0], bodies[1]);
        QCOMPARE(digests[0], digests[1]);
        QCOMPARE(digests[0],
            "sha-256=:" + QCryptographicHash::hash(bodies[0], QCryptographicHash::Sha256).toBase64() + ':');
    }
}

QTEST_GUILESS_MAIN(StorefrontInstancesTest)
#include "tst_storefrontinstances.moc"
