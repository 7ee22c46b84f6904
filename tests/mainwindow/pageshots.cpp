// Pictures of the window in its main states, for comparing the look before and after a change:
//   tessara-page-shots FOLDER            writes one PNG per state into FOLDER
//   tessara-page-shots --compare A B     says which pictures differ, and where
// Run it under an X server (tools/with-xvfb) or offscreen; QT_SCALE_FACTOR=1.5 gives the 150 % look.

#include "flowtestsupport.h"
#include "windowparts.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <functional>

using Reply = TestHttpServer::Reply;

namespace {

// The server answers both numbers alike; what makes the second one an owner is the order list set
// in its block.
const QString kPhone = QStringLiteral("13812345678");
const QString kOwner = QStringLiteral("13900000001");

bool waitFor(const std::function<bool()> &done)
{
    // Events are processed while waiting, so timers and replies go on. The 15 seconds outlast the
    // fixture's request timeout of 10 seconds, which leaves a timed-out request time to show its
    // effect.
    return QTest::qWaitFor(done, 15000);
}

// The state settled: the side bar slid in, focus handed over, rings and layouts done.
void settle()
{
    // Keeps the event loop running, which a plain sleep would not. Each picture pays this wait
    // once.
    QTest::qWait(1200);
}

// The same folder in every run, so that the pictures show the same path.
QString saveFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/tessara-page-shots");
    QDir().mkpath(folder);
    return folder;
}

bool save(MainWindow &window, const QString &folder, const QString &name)
{
    // Waits here so that callers need only wait for the state itself, not for its animations to
    // end.
    settle();
    const QImage image = window.grab().toImage();
    const bool saved = image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    std::printf("%s %s\n", qPrintable(name), saved ? "written" : "NOT WRITTEN");
    return saved;
}

void typePhone(MainWindow &window, const QString &phone)
{
    // Emptied first, because the typed keys would otherwise be added to a number already there.
    // Key events are sent instead of setting the text, so the field reacts as it does to a user.
    parts(window).phoneEdit->clear();
    QTest::keyClicks(parts(window).phoneEdit, phone);
}

QByteArray paidOrders(const QString &sn, const QString &url)
{
    // Name, time and file name are fixed, so the order looks the same in every run.
    return ordersAnswer({paidOrderJson(sn, QStringLiteral("Tessara 2022"), QStringLiteral("2024-06-01 10:00:00"), url,
                                       QStringLiteral("Tessara2022.zip"))});
}

// Each block resets the fixture, sets its replies and only then builds its window. Returns 0 when
// every state was reached and written, 1 when one was not, 2 when the server did not start.
int shoot(const QString &folder)
{
    QDir().mkpath(folder);
    FlowWindowFixture fixture;
    if (!fixture.start())
        return 2;
    TestHttpServer &server = fixture.server;
    const QByteArray products = R"({"data":{"products":[)"
                                R"({"id":20,"name":"Tessara 2020","version":"2020","brief":"约 850 MB","price":49},)"
                                R"({"id":22,"name":"Tessara 2022","version":"2022","brief":"约 2.1 GB","price":99}]}})";
    // Collected with &=, which does not short-circuit: after a failed wait the remaining pictures
    // are still taken.
    bool ok = true;

    {
        // The product list could not be loaded: the banner with its retry button.
        fixture.reset(products);
        // Replaces the good list from reset() before the window exists, so its first request
        // already fails.
        server.setReply("/api/soft/products", Reply::json("{}", 500));
        MainWindow window(fixture.options());
        window.show();
        ok &= waitFor([&] { return parts(window).bannerBox->isVisible() && parts(window).retryButton->isVisible(); });
        ok &= save(window, folder, QStringLiteral("selection-failed"));
    }
    {
        fixture.reset(products);
        // Nothing kept from an earlier run: the button offers a download, not its continuation.
        QDir(saveFolder()).removeRecursively();
        const QString archive = server.url(QStringLiteral("/files/Tessara2022.zip"));
        // 8 MiB in pieces of 16 KiB are 512 pieces; at 1000 ms apiece the download takes over
        // eight minutes and is still running when its pictures are taken.
        fixture.serveFile("/files/Tessara2022.zip", QByteArray(8 * 1024 * 1024, 'x'), 16 * 1024, 1000);
        server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-SHOT"))));
        // Unpaid for now, which holds the window on the payment page for both of its pictures.
        server.setReply(checkPath, Reply::json(checkAnswer(false)));
        MainWindow window(fixture.options());
        window.show();
        ok &= waitFor([&] { return window.purchaseFlow().productsLoaded() && window.purchaseFlow().initReceived(); });
        // Calling saveFolder() again also recreates the folder removed above.
        parts(window).savePathEdit->setText(saveFolder());
        ok &= save(window, folder, QStringLiteral("selection"));

        typePhone(window, kPhone);
        // isHidden() asks about the label's own state, whereas isVisible() would also depend on
        // its parents.
        ok &= waitFor([&] { return !parts(window).mainButtonSubLabel->isHidden(); });
        ok &= save(window, folder, QStringLiteral("selection-phone"));

        QTest::mouseClick(parts(window).mainButton, Qt::LeftButton);
        // Pages of the stack by index: 0 is the selection, 1 the payment, 2 the paid order.
        ok &= waitFor([&] { return parts(window).pageStack->currentIndex() == 1; });
        // The dots turn: their frame may differ from one run to the next.
        ok &= save(window, folder, QStringLiteral("payment"));
        // The slot is named by a string, so the compiler does not notice when it is renamed.
        invoke(window, "onSwitchToWechat");
        ok &= save(window, folder, QStringLiteral("payment-wechat"));

        // The order list changes before the check does, so the paid order is already listed when a
        // check reports the payment. Its number matches the one from the create answer.
        server.setReply("/api/soft/orders", Reply::json(paidOrders(QStringLiteral("SN-SHOT"), archive)));
        server.setReply(checkPath, Reply::json(checkAnswer(true)));
        // Nothing is clicked here: the window has to find out about the payment through its own
        // checks.
        ok &= waitFor([&] { return parts(window).pageStack->currentIndex() == 2; });
        ok &= save(window, folder, QStringLiteral("paid"));

        QTest::mouseClick(parts(window).downloadButton, Qt::LeftButton);
        ok &= waitFor([&] { return parts(window).paidProgressPanel->isVisible(); });
        ok &= save(window, folder, QStringLiteral("paid-downloading"));
        invoke(window, "onBackToSelection");
        ok &= waitFor([&] { return parts(window).pageStack->currentIndex() == 0; });
        ok &= save(window, folder, QStringLiteral("selection-downloading"));
        window.close();
        // The slow archive is still under way; what the server holds back is released only once
        // the window is closed and all pictures of this block are taken.
        server.releaseDelayedReplies();
    }
    {
        // A returning customer: the card of the number's paid order.
        fixture.reset(products);
        // Nothing is downloaded in this block, so the address needs no file behind it.
        server.setReply("/api/soft/orders",
                        Reply::json(paidOrders(QStringLiteral("SN-OWNED"), server.url(QStringLiteral("/files/x.zip")))));
        MainWindow window(fixture.options());
        window.show();
        ok &= waitFor([&] { return window.purchaseFlow().productsLoaded() && window.purchaseFlow().initReceived(); });
        parts(window).savePathEdit->setText(saveFolder());
        typePhone(window, kOwner);
        ok &= waitFor([&] { return parts(window).returningCard->isVisible(); });
        ok &= save(window, folder, QStringLiteral("selection-card"));
    }
    fixture.finish();
    return ok ? 0 : 1;
}

int compare(const QString &before, const QString &after)
{
    int differing = 0;
    // The names come from the first folder. A picture missing in the second loads as a null image
    // of size 0x0 and is reported as differing in size.
    for (const QString &name : QDir(before).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        // Brought to one format, so that pixels are compared by color and not by how each file
        // stored them.
        const QImage a = QImage(QDir(before).filePath(name)).convertToFormat(QImage::Format_ARGB32);
        const QImage b = QImage(QDir(after).filePath(name)).convertToFormat(QImage::Format_ARGB32);
        // Must be ruled out before the loop, which reads both images at the same coordinates.
        // Pictures taken at different scale factors end here.
        if (a.size() != b.size()) {
            std::printf("%s: sizes differ\n", qPrintable(name));
            ++differing;
            continue;
        }
        // Grows into the one rectangle around all differing pixels: (10,20) and (14,22) give
        // "10,20 5x3". It stays null when none differ.
        QRect changed;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (a.pixel(x, y) != b.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
            }
        }
        if (changed.isNull()) {
            std::printf("%s: same\n", qPrintable(name));
        } else {
            std::printf("%s: differs in %d,%d %dx%d\n", qPrintable(name), changed.x(), changed.y(), changed.width(),
                        changed.height());
            ++differing;
        }
    }
    // The exit code lets a script tell equal sets (0) from differing ones (1).
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Read from the application and not from argv, after Qt has taken out the options meant for
    // itself, such as -platform.
    const QStringList arguments = app.arguments();
    // The program's own name counts too: four arguments are the name, the switch and two folders.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--compare"))
        return compare(arguments.at(2), arguments.at(3));
    if (arguments.size() != 2) {
        std::fputs("usage: tessara-page-shots FOLDER | --compare BEFORE AFTER\n", stderr);
        return 2;
    }
    return shoot(arguments.at(1));
}
