// The real window against a scripted backend on 127.0.0.1, for a screen reader to walk over the
// accessibility bus. It prints "ready" once the product list is shown, and then takes one word a
// line on its standard input: "paid" (the order is paid from now on), "clock" (prints "clock" and
// the program's own steady time in milliseconds), "slow-orders" (the order list answers 0.25 s
// late, as over a real network), "fast" (the archive is served at full speed from now on, to a
// download that resumes) and "quit".

#include "flowtestsupport.h"
#include "mainwindow/mainwindow.h"
#include "testhttpserver.h"
#include "zipbuilder.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

using Reply = TestHttpServer::Reply;

namespace {

// A one-pixel PNG, so that the service dialog shows its QR label.
const QByteArray kServicePicture = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The installer archive: thousands of small files, so that its extraction reports progress many
// times a second, and a large part that does not compress, so that its download lasts.
QByteArray makeArchive(const QString &folder)
{
    ZipBuilder zip;
    QByteArray noise(40 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(38);
    generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / int(sizeof(quint32)));
    zip.addStored("Tessara/data.bin", noise);
    for (int i = 0; i < 20000; ++i)
        zip.add(QByteArray("Tessara/files/part") + QByteArray::number(i) + ".txt", QByteArray(2 * 1024, char('a' + i % 26)));
    const QString path = folder + QStringLiteral("/archive.zip");
    if (!zip.write(path))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A download that keeps running while the reader looks: about 640 KB/s, then nothing.
TestHttpServer::Reply throttledArchive(const QByteArray &archive)
{
    Reply reply = Reply::file(archive);
    reply.chunkSize = 32 * 1024;
    reply.chunkDelayMs = 50;
    reply.stallAfterBytes = 12 * 1024 * 1024;
    reply.stallMs = 120000;
    return reply;
}

void scriptShop(TestHttpServer &server, const QByteArray &archive)
{
    // The online service cannot be opened (see the opener), so the service dialog shows.
    server.setReply("/api/soft/init",
                    Reply::json("{\"data\":{\"advice\":\"http://127.0.0.1:9/service\",\"service\":\"" + kServicePicture
                                + "\"}}"));
    server.setReply("/api/soft/products",
                    Reply::json(R"({"data":{"products":[)"
                                R"({"id":25,"name":"Tessara 2025","version":"2025","brief":"约 3.6 GB","price":99},)"
                                R"({"id":24,"name":"Tessara 2024","version":"2024","brief":"约 3.2 GB","price":89}]}})"));
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer()));
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-READER"))));
    // Any data at all means paid, 0 included: unpaid is null.
    server.setReply(checkPath, Reply::json(R"({"data":null})"));
    server.setReply("/files/a.zip", throttledArchive(archive));
}

QByteArray paidOrders(TestHttpServer &server)
{
    return ordersAnswer({paidOrderJson(QStringLiteral("SN-READER"), QStringLiteral("Tessara 2025"), QStringLiteral("t"),
                                       server.url(QStringLiteral("/files/a.zip")), QStringLiteral("a.zip"),
                                       server.url(QStringLiteral("/tutorial")))});
}

void payOrder(TestHttpServer &server)
{
    server.setReply("/api/soft/orders", Reply::json(paidOrders(server)));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestHttpServer server;
    if (!server.start())
        return 2;
    QTemporaryDir saveDir;
    QTemporaryDir archiveDir;
    const QByteArray archive = makeArchive(archiveDir.path());
    if (archive.isEmpty())
        return 2;
    scriptShop(server, archive);
    QElapsedTimer programClock;
    programClock.start();

    MainWindowOptions options;
    options.backendHost = server.host();
    options.requestTimeoutMs = 10000;
    // Too little memory for the version sold: the requirement box shows its warning too.
    options.machine = MachineFacts {19044, 4, true};
    auto opener = std::make_shared<RecordingOpener>();
    opener->addressesWork = false;
    options.opener = opener;
    MainWindow window(options);
    window.show();
    window.activateWindow();
    if (auto *folder = window.findChild<QLineEdit *>(QStringLiteral("savePathEdit")))
        folder->setText(saveDir.path());

    auto *combo = window.findChild<QComboBox *>();
    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, &window, [&] {
        if (combo && combo->isEnabled()) {
            readiness.stop();
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    });
    readiness.start(50);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        const QByteArray word = QByteArray(line).trimmed();
        if (word == "paid") {
            payOrder(server);
        } else if (word == "clock") {
            std::printf("clock %lld\n", static_cast<long long>(programClock.elapsed()));
            std::fflush(stdout);
        } else if (word == "slow-orders") {
            Reply late = Reply::json(paidOrders(server));
            late.delayMs = 250;
            server.setReply("/api/soft/orders", late);
        } else if (word == "fast") {
            server.setReply("/files/a.zip", Reply::file(archive));
        } else if (word == "quit") {
            app.quit();
        }
    });
    const int status = app.exec();
    server.releaseDelayedReplies();
    return status;
}
