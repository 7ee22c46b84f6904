// The real window against a scripted backend on 127.0.0.1, for a screen reader to walk over the
// accessibility bus. It prints "ready" once the product list is shown, and then takes one word a
// line on its standard input: "paid" (the order is paid from now on) and "quit".

#include "flowtestsupport.h"
#include "mainwindow/mainwindow.h"
#include "testhttpserver.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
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

void scriptShop(TestHttpServer &server)
{
    // The online service cannot be opened (see the opener), so the service dialog shows.
    server.setReply("/api/soft/init",
                    Reply::json("{\"data\":{\"advice\":\"http://127.0.0.1:9/service\",\"service\":\"" + kServicePicture
                                + "\"}}"));
    server.setReply("/api/soft/products",
                    Reply::json(R"({"data":{"products":[)"
                                R"({"id":25,"name":"Tessara 2025","version":"2025","brief":"约 3.6 GB","price":99}]}})"));
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer()));
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-READER"))));
    server.setReply(checkPath, Reply::json(checkAnswer(false)));
    // A download that keeps running while the reader looks: a trickle, then nothing.
    Reply archive = Reply::file(QByteArray(4 * 1024 * 1024, 'x'));
    archive.chunkSize = 16 * 1024;
    archive.chunkDelayMs = 200;
    archive.stallAfterBytes = 1024 * 1024;
    archive.stallMs = 120000;
    server.setReply("/files/a.zip", archive);
}

void payOrder(TestHttpServer &server)
{
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-READER"), QStringLiteral("Tessara 2025"),
                                                            QStringLiteral("t"), server.url(QStringLiteral("/files/a.zip")),
                                                            QStringLiteral("a.zip"))})));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestHttpServer server;
    if (!server.start())
        return 2;
    scriptShop(server);
    QTemporaryDir saveDir;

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
        if (word == "paid")
            payOrder(server);
        else if (word == "quit")
            app.quit();
    });
    const int status = app.exec();
    server.releaseDelayedReplies();
    return status;
}
