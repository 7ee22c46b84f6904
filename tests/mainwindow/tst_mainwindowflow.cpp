// The purchase flow of the main window against a scripted backend on 127.0.0.1: the product list,
// the main button, the inputs, order creation, the QR code, the payment poll and the hand-over to
// the paid page. Message boxes and the folder dialog are answered by the test.

#include "api/buildsettings.h"
#include "compat/systemprobe.h"
#include "diag/logging.h"
#include "mainwindow/compactcombo.h"
#include "mainwindow/mainwindow.h"
#include "windowparts.h"
#include "mainwindow/selectionhelpers.h"
#include "testhttpserver.h"
#include "widgets/qrpixmap.h"
#include "widgets/waitingdots.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

// The server keeps its replies and its record of requests by path, so these constants serve both
// for scripting and for counting.
const QByteArray kProductsPath = "/api/soft/products";
const QByteArray kCreatePath = "/api/soft/create";
const QByteArray kCheckPath = "/api/soft/check";
const QByteArray kOrdersPath = "/api/soft/orders";
const QByteArray kInitPath = "/api/soft/init";

// A valid number. An order or a silent lookup goes out only for one that passes isValidPhone().
const QString kPhone = QStringLiteral("13812345678");
const QString kMalformedPhoneText = QStringLiteral("您输入的手机号格式不正确，请检查后重新输入。\n\n"
                                                   "手机号格式：11位数字，以1开头（例如：13812345678）");

// A row of the products answer. The size line is read out of the brief, so an empty brief means no
// size is shown.
struct Product
{
    int id;
    QString name;
    double price;
    QString brief;
};

// Wraps the rows as data.products, the shape the window reads. The version field is the same for
// all rows, since the year is taken from the name.
QByteArray productsJson(const QList<Product> &products)
{
    QJsonArray array;
    for (const Product &p : products)
        array.append(QJsonObject{{QStringLiteral("id"), p.id},
                                 {QStringLiteral("name"), p.name},
                                 {QStringLiteral("version"), QStringLiteral("v1")},
                                 {QStringLiteral("brief"), p.brief},
                                 {QStringLiteral("price"), p.price}});
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("products"), array}}}})
        .toJson(QJsonDocument::Compact);
}

// One payment method of a created order. Type 1 is WeChat and type 2 is Alipay; the image is
// Base64 text, with or without a data address in front. A price of 0 makes the window fall back to
// the product's price.
struct OrderEntry
{
    int type;
    QString image;
    QString orderSn;
    double price;
};

// Wraps the entries as data.orders. An empty list gives an answer that is well formed but holds no
// order, which failedOrderCreationShowsItsBox() uses.
QByteArray createJson(const QList<OrderEntry> &entries)
{
    QJsonArray array;
    for (const OrderEntry &e : entries)
        array.append(QJsonObject{{QStringLiteral("type"), e.type},
                                 {QStringLiteral("image"), e.image},
                                 {QStringLiteral("check"), QStringLiteral("/check")},
                                 {QStringLiteral("order_sn"), e.orderSn},
                                 {QStringLiteral("price"), e.price}});
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("orders"), array}}}})
        .toJson(QJsonDocument::Compact);
}

// One order already paid for. The window matches it by order number after a payment, and by its
// name when it looks for versions the number owns.
struct PaidOrder
{
    QString orderSn;
    QString name;
    QString time;
    QString file;
};

QByteArray ordersJson(const QList<PaidOrder> &orders)
{
    QJsonArray array;
    for (const PaidOrder &o : orders)
        array.append(QJsonObject{
            {QStringLiteral("order_sn"), o.orderSn},
            {QStringLiteral("name"), o.name},
            {QStringLiteral("time"), o.time},
            {QStringLiteral("price"), 99},
            {QStringLiteral("payby"), 2},
            {QStringLiteral("product"),
             QJsonObject{{QStringLiteral("url"), QString(QStringLiteral("http://127.0.0.1:9/") + o.file)},
                         {QStringLiteral("file"), o.file},
                         {QStringLiteral("desc"), QStringLiteral("http://127.0.0.1:9/tutorial")}}}});
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), array}}).toJson(QJsonDocument::Compact);
}

// What the fixture's backend sells unless a test says otherwise.
QByteArray defaultProductsJson()
{
    // The numbers come back in many checks: Tessara 2021 at 99.5 is the recommended entry, at
    // index 1, and shows as ￥99.50. The 2019 entry's brief gives the size line of 1.2 GB, and the
    // Plus entry has no brief.
    return productsJson({
        {19, QStringLiteral("Tessara 2019"), 59, QStringLiteral("约 1.2 GB")},
        {21, QStringLiteral("Tessara 2021"), 99.5, QStringLiteral("约 2.1 GB")},
        {22, QStringLiteral("Tessara 2021 Plus"), 129, QString()},
    });
}

// What a check answers while nobody has paid. Data is null here and an object with paid set to 1
// below.
const QByteArray kUnpaid = R"({"data":null})";
const QByteArray kPaid = R"({"data":{"paid":1}})";

// A square PNG of one colour as Base64 text.
QString pngBase64(const QColor &colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    // Writes into the byte array above, which has to outlive the buffer. The format is named in
    // save() because there is no file name to tell it from.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

// The picture as the QR label shows it at 100 %: fitted into 188 × 188, keeping its shape, unsmoothed.
QImage asShown(const QImage &image)
{
    // Runs the same fitting function as the window, so a resource picture can be compared pixel
    // for pixel instead of by one sample.
    return fitQrCode(image, QSize(188, 188), 1.0).toImage();
}

// Copied out of the box before its button is clicked, because the box may be gone afterwards. The
// parent is kept to be compared with the window, not to be used.
struct BoxRecord
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    int buttons;
    QWidget *parent;
};

// Answers modal message boxes with their one button and records them; hands a folder dialog to
// the test's choice (a folder to accept, or an empty string to cancel).
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer()
    {
        // Polling is needed because a modal box holds its caller in a nested event loop: the test
        // function itself cannot go on to close it, but timers still fire in there.
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer.start();
    }

    QList<BoxRecord> boxes;
    QString folderChoice;
    QString folderDialogCaption;
    QString folderDialogStart;
    int folderDialogs = 0;

private:
    void poll()
    {
        // Null when nothing modal is open. Both casts then give null as well, and the tick does
        // nothing.
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // A box can be the active modal widget before it is on screen; the next tick finds it
            // shown.
            if (!box->isVisible())
                return;
            // Recorded ahead of the click, since the click closes the box and lets the blocked
            // caller run on.
            boxes.append({box->windowTitle(), box->text(), box->icon(), box->buttons().size(), box->parentWidget()});
            // Takes the first button without asking which it is. The tests that care check that
            // there was one button only.
            box->buttons().first()->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            if (!dialog->isVisible())
                return;
            ++folderDialogs;
            // Caption and start folder are read before the dialog is moved to the chosen folder,
            // so they show what the window asked for.
            folderDialogCaption = dialog->windowTitle();
            folderDialogStart = dialog->directory().absolutePath();
            if (folderChoice.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(folderChoice);
                // accept() is protected in QFileDialog but public in QDialog. The cast opens the
                // way to it, and the virtual call still runs the file dialog's version.
                static_cast<QDialog *>(dialog)->accept();
            }
        }
    }

    QTimer timer;
};

QString startupLogPath()
{
    // Lies in the program's own folder and not in a temporary one, so it survives from test to
    // test and init() has to delete it.
    return applicationDirectory() + QStringLiteral("/startup_log.txt");
}

QString phoneFilePath()
{
    return applicationDirectory() + QStringLiteral("/phone.txt");
}

// The start-up log's messages without their time stamps.
QStringList logMessages()
{
    QFile file(startupLogPath());
    // A log that cannot be opened counts as empty, so a test waiting for a message fails on the
    // missing message.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    // The first 14 characters of a line are taken to be the stamp. If its width changes, the
    // messages compared here no longer match.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.mid(14);
    return messages;
}

QString formValue(const QByteArray &body, const QString &name)
{
    // A form body has the shape of a query string, so the query parser does the splitting and the
    // percent-decoding. A name that is not there gives an empty string.
    return QUrlQuery(QString::fromUtf8(body)).queryItemValue(name, QUrl::FullyDecoded);
}

// Milliseconds. An upper limit and no pause: the waits end as soon as their condition holds, so a
// generous value costs time only in a failing test.
constexpr int kNetworkTimeout = 20000;

// Reads the literals as UTF-8, which the Chinese texts and the "[推荐]" mark need.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

} // namespace

// Every test gets its own server, box answerer and save folder from init(), then builds a window
// with makeWindow() or loadedWindow(). Input goes to the real widgets through parts(), or to a
// slot by name through invoke(); the outcome is read from widgets, from purchaseFlow(), from the
// requests the server received and from the start-up log. Replies queued for a path are used up
// first, one per request; after them the reply set for the path answers.
class MainWindowFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The flow's contract, each row once through the widgets.
    void contractPaymentMadeBeforeGoingBackIsLookedUpBeforeOrderingAgain();
    void contractClicksWhileAnOrderIsBeingCreatedCreateNothingMore();
    void contractLateCardAnswerLeavesTheOrderBeingPaid();
    void contractGoingBackGivesUpTheNewCodeAskedFor();
    void contractListSelectsTheVersionOfTheOrderTakenUp();
    void contractChangedNumberTakesTheCardAwayAtOnce();

    void windowSlotsComeInTheirFixedOrder();
    void purchaseRoadLeadsToThePaidPage();

    void productListIsFilteredAndRecommended_data();
    void productListIsFilteredAndRecommended();
    void failedProductListShowsTheBannerAndRetryLoadsIt();
    void incompatiblePickWarnsOnceAndFallsBack();
    void requirementTextListsThePartsAndTheVerdict();
    void sizeEstimateFollowsThePackageSize_data();
    void sizeEstimateFollowsThePackageSize();

    void formatPriceWritesWholeAmountsWithoutDecimals_data();
    void formatPriceWritesWholeAmountsWithoutDecimals();
    void isValidPhoneAcceptsMainlandMobileNumbers_data();
    void isValidPhoneAcceptsMainlandMobileNumbers();
    void defaultSaveFolderIsNamedAndWritable();
    void defaultSaveFolderFallsBackToTheFirstUserFolderThatExists_data();
    void defaultSaveFolderFallsBackToTheFirstUserFolderThatExists();
    void rememberedPhoneIsTrimmedAndLookedUpAfterStart();
    void noRememberedPhoneLeavesTheFieldEmpty();
    void typedNumberIsLookedUpOnceAfterTheLastKeystroke();
    void unwritablePhoneFileIsLoggedAndTheOrderStillGoesOut();

    void mainButtonChecksTheInputsBeforeOrdering_data();
    void mainButtonChecksTheInputsBeforeOrdering();
    void enterInThePhoneFieldActsOnlyWhileTheButtonIsEnabled();
    void browsingReplacesTheSaveFolderAndCancellingKeepsIt();

    void failedOrderCreationShowsItsBox_data();
    void failedOrderCreationShowsItsBox();
    void qrPictureIsDecodedOrFallsBack_data();
    void qrPictureIsDecodedOrFallsBack();
    void zeroPricedEntriesShowTheProductPrice();

    void slowCheckIsNeverOverlapped();
    void twoHundredUnansweredChecksExpireTheCodeAndRegenerateStartsAgain();
    void paidWithoutDownloadDataRetriesThreeTimesThenGivesUp_data();
    void paidWithoutDownloadDataRetriesThreeTimesThenGivesUp();
    void downloadDataGivenUpAfterLeavingThePaymentPageIsToldInABox();
    void leavingThePaymentPageChecksItsCodeMoreSlowlyAndTheNextClickOrdersAgain();

    void numberWhosePaidOrdersAreUnknownIsLookedUpBeforeItBuys_data();
    void numberWhosePaidOrdersAreUnknownIsLookedUpBeforeItBuys();
    void versionListAndMainButtonStayDisabledWhileTheOrderIsCreated();
    void regenerateClickedTwiceCreatesOneOrder();
    void paidAnswerOfTheOrderLeftBehindStillLeadsToItsPaidPage();

private:
    std::unique_ptr<MainWindow> makeWindow(std::optional<MachineFacts> machine = std::nullopt);
    // A window with its product list applied, shown, with the save folder in a fresh temporary folder.
    std::unique_ptr<MainWindow> loadedWindow(std::optional<MachineFacts> machine = std::nullopt);
    // Types the phone number, waits until its silent lookup has been answered, clicks the main button.
    void orderWithPhone(MainWindow &window, const QString &phone = kPhone);
    bool waitForPage(MainWindow &window, int index);
    // Answers 200 checks with what the server has queued, one at a time, each seen by onAnswer.
    void tickPollsByHand(MainWindow &window);
    void answerChecksUntilExpired(MainWindow &window, const std::function<void(int answer)> &onAnswer = {});
    void saveShot(MainWindow &window, const QString &name);

    static QLabel *qrLabel(MainWindow &w) { return parts(w).qrLabel; }

    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> saveDir;
};

void MainWindowFlowTest::init()
{
    // Log and remembered number lie beside the program, so leftovers of an earlier test or an
    // aborted run would be read as this test's own.
    QFile::remove(startupLogPath());
    QFile::remove(phoneFilePath());
    // QFile::remove() does not delete a folder, and
    // unwritablePhoneFileIsLoggedAndTheOrderStillGoesOut() puts one in the file's place.
    QDir(phoneFilePath()).removeRecursively();
    server = std::make_unique<TestHttpServer>(TestHttpServer::Scheme::HttpAndHttps);
    QVERIFY(server->start());
    // The default configuration is taken by connections made later, so this has to come before the
    // window is built.
    server->trustCertificateInDefaultSslConfiguration();
    // A quiet backend: no advice, no service text, the default list and no paid orders. There is
    // no reply for creating or checking orders, so a test that buys scripts those itself.
    server->setReply(kInitPath, TestHttpServer::Reply::json(R"({"data":{"advice":"","service":""}})"));
    server->setReply(kProductsPath, TestHttpServer::Reply::json(defaultProductsJson()));
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(R"({"data":[]})"));
    answerer = std::make_unique<ModalAnswerer>();
    saveDir = std::make_unique<QTemporaryDir>();
    QVERIFY(saveDir->isValid());
}

void MainWindowFlowTest::cleanup()
{
    // Stops the answerer's timer first, then takes down the server. The test's window is a local
    // and has been destroyed already.
    answerer.reset();
    server.reset();
    saveDir.reset();
    // Deleted here as well as in init(), so the last test leaves no number behind that the program
    // would load at its next start.
    QFile::remove(phoneFilePath());
    QDir(phoneFilePath()).removeRecursively();
}

std::unique_ptr<MainWindow> MainWindowFlowTest::makeWindow(std::optional<MachineFacts> machine)
{
    MainWindowOptions options;
    // Points the window at the local server; without it the window would not talk to the scripted
    // backend.
    options.backendHost = server->host();
    options.machine = machine;
    auto window = std::make_unique<MainWindow>(options);
    // Returns with the window shown but its product list still on the way, which lets tests look
    // at the loading state.
    window->show();
    return window;
}

std::unique_ptr<MainWindow> MainWindowFlowTest::loadedWindow(std::optional<MachineFacts> machine)
{
    auto window = makeWindow(machine);
    MainWindow *w = window.get();
    // Runs the event loop until the list has been applied, so the version list, the recommendation
    // and the main button are set when a test gets the window.
    if (!QTest::qWaitFor([w] { return w->purchaseFlow().productsLoaded(); }, kNetworkTimeout))
        QTest::qFail("the product list was not applied", __FILE__, __LINE__);
    // The field is read-only for the user, but setText() still works. It keeps the tests out of
    // the default folder on the machine.
    parts(*window).savePathEdit->setText(saveDir->path());
    return window;
}

void MainWindowFlowTest::orderWithPhone(MainWindow &window, const QString &phone)
{
    // Counted before typing, because the window may have looked up a number earlier.
    const int lookups = server->requestsFor(kOrdersPath).size();
    // Set up before the first key, so the answer cannot slip past between the request and the
    // wait.
    QSignalSpy answered(parts(window).api, &ApiClient::ordersFetched);
    parts(window).phoneEdit->clear();
    QTest::keyClicks(parts(window).phoneEdit, phone);
    // A malformed number starts no lookup, and waiting for one would run into the timeout.
    if (isValidPhone(phone)) {
        QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kOrdersPath).size(), lookups + 1, kNetworkTimeout);
        // The lookup's answer sets the main button; wait until it has been handled.
        QTRY_VERIFY_WITH_TIMEOUT(answered.size() == 1, kNetworkTimeout);
        // A click on a disabled button is swallowed without a trace, and the order the caller
        // waits for would never go out.
        QTRY_VERIFY_WITH_TIMEOUT(parts(window).mainButton->isEnabled(), kNetworkTimeout);
    }
    QTest::mouseClick(parts(window).mainButton, Qt::LeftButton);
}

void MainWindowFlowTest::tickPollsByHand(MainWindow &w)
{
    // The window starts its timer again as it shows each answer: a tick of its own, due after three
    // seconds on a loaded machine, would then send a check the test did not ask for.
    parts(w).pollTimer->stop();
    // Stopping alone would not last: the window starts the timer again after an answer, and
    // start() without an argument uses the interval set here. A day is beyond the length of any
    // test.
    parts(w).pollTimer->setInterval(std::chrono::hours(24));
}

void MainWindowFlowTest::answerChecksUntilExpired(MainWindow &w, const std::function<void(int)> &onAnswer)
{
    tickPollsByHand(w);
    // Created once and waited on in the loop; the signal comes for failed checks as well as for
    // unpaid ones, so the loop does not stall at a scripted failure.
    QSignalSpy answers(parts(w).api, &ApiClient::paymentChecked);
    for (int i = 1; i <= 200; ++i) {
        invoke(w, "onPollTick");
        // The next tick has to wait for this answer. A tick that comes while a check is under way
        // sends nothing and does not count, so the loop would fall short of 200.
        QVERIFY(answers.wait(kNetworkTimeout));
        // The callback is optional: an empty std::function converts to false. It is given the
        // number of the answer, counted from 1.
        if (onAnswer)
            onAnswer(i);
    }
}

bool MainWindowFlowTest::waitForPage(MainWindow &window, int index)
{
    // Index 0 is the selection page, 1 the payment page and 2 the paid page. A timeout comes back
    // as false, so the caller's QVERIFY reports it.
    return QTest::qWaitFor([&window, index] { return parts(window).pageStack->currentIndex() == index; }, kNetworkTimeout);
}

void MainWindowFlowTest::saveShot(MainWindow &window, const QString &name)
{
    // Screenshots for a human look, only when asked for.
    const QString folder = qEnvironmentVariable("TESSARA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Lets pending layout and paint events finish, so the picture shows the state the test has
    // just reached.
    QApplication::processEvents();
    window.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// ---------------------------------------------------------------------------------------------

void MainWindowFlowTest::windowSlotsComeInTheirFixedOrder()
{
    // methodOffset() skips what is inherited from the base classes, so only members declared by
    // the window itself are compared.
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QStringList slotNames;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta.method(i).methodSignature());
    // Compared as an ordered list with full signatures: a slot that is moved, added or given
    // another parameter fails here. Tests also call some of these slots by name through invoke().
    const QStringList expected = strings({
        "onRetryProducts()", "onProductChanged(int)", "onBrowseSavePath()", "onMainButtonClicked()",
        "onReturningCardClicked()", "onPhoneReturnPressed()", "onSwitchToAlipay()", "onSwitchToWechat()",
        "onBackToSelection()", "onRegenerateQr()", "onDownloadClicked()", "onOpenFileFolder()", "onCopyOrderSn()",
        "onOpenTutorial()", "onOpenFaq()", "onMyOrders()", "onService()", "onPollTick()", "onPauseToggle()",
    });
    QCOMPARE(slotNames, expected);
    // The window announces nothing of its own.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        QVERIFY2(meta.method(i).methodType() != QMetaMethod::Signal, meta.method(i).methodSignature().constData());
}

void MainWindowFlowTest::purchaseRoadLeadsToThePaidPage()
{
    // One picture comes as a data address and the other as bare Base64; both forms have to be
    // decoded.
    const QString alipayPicture = QStringLiteral("data:image/png;base64,") + pngBase64(Qt::blue);
    const QString wechatPicture = pngBase64(Qt::green);
    // Both methods carry the same order number, so one check covers whichever code is scanned.
    // Blue stands for Alipay and green for WeChat, which makes the tab shown readable from one
    // pixel.
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({
                                      {1, wechatPicture, QStringLiteral("SN-1001"), 99.5},
                                      {2, alipayPicture, QStringLiteral("SN-1001"), 99.5},
                                  })));
    // The two queued answers are used first, then the reply set below takes over, so the third
    // check is the one that says paid.
    server->queueReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    server->queueReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kPaid));

    // Built without waiting for the list, because the next lines look at the main button before
    // there is anything to buy.
    auto window = makeWindow();
    MainWindow &w = *window;
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
    QVERIFY(parts(w).mainButtonSubLabel->text().isEmpty());
    QVERIFY(!parts(w).mainButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.purchaseFlow().productsLoaded(), kNetworkTimeout);
    parts(w).savePathEdit->setText(saveDir->path());

    // The newest compatible version is recommended: the first of the two 2021 entries.
    QCOMPARE(parts(w).productCombo->count(), 3);
    // 2019 is at index 0 and the two 2021 entries at 1 and 2, so index 1 is the first of the
    // newest year.
    QCOMPARE(parts(w).productCombo->currentIndex(), 1);
    QCOMPARE(parts(w).productCombo->itemText(1), QStringLiteral("Tessara 2021  [推荐]"));
    QCOMPARE(parts(w).productCombo->itemText(2), QStringLiteral("Tessara 2021 Plus"));
    QVERIFY(parts(w).productCombo->isEnabled());
    QVERIFY(!parts(w).bannerBox->isVisible());
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
    QCOMPARE(parts(w).mainButtonSubLabel->text(), QStringLiteral("￥99.50"));
    QVERIFY(parts(w).mainButton->isEnabled());
    QVERIFY(logMessages().contains(QStringLiteral("商品加载成功：服务器 3 个，含 Tessara 3 个")));
    QVERIFY(logMessages().contains(QStringLiteral("推荐版本：Tessara 2021（兼容检测：通过）")));
    saveShot(w, QStringLiteral("selection-page"));

    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    QCOMPARE(parts(w).leftColumn->width(), 430);
    QVERIFY(answerer->boxes.isEmpty());

    const QList<TestHttpServer::Request> creates = server->requestsFor(kCreatePath);
    QCOMPARE(creates.size(), 1);
    // Compared from the start of the body, so the order of the fields counts too. The channel's
    // value is left open.
    QVERIFY2(creates.first().body.startsWith("version=" + BuildSettings::versionStamp().toUtf8() + "&id=21&phone="
                                             + kPhone.toUtf8() + "&channel="),
             creates.first().body.constData());
    QFile phoneFile(phoneFilePath());
    QVERIFY(phoneFile.open(QIODevice::ReadOnly));
    // The number is written when the order goes out, as the bare digits without a line end.
    QCOMPARE(phoneFile.readAll(), kPhone.toUtf8());

    QCOMPARE(parts(w).payTitleLabel->text(), QStringLiteral("Tessara 2021"));
    QCOMPARE(parts(w).payPhoneLabel->text(),
             QStringLiteral("订单绑定手机号 <span style='color:#2E9E44;font-weight:bold;'>13812345678</span>，"
                            "支付后凭此号码永久免费重下"));
    QCOMPARE(parts(w).payAmountLabel->text(),
             QStringLiteral("应付金额：<span style='color:#E60012;font-weight:bold;'>￥99.50</span> 元/永久激活"));
    QVERIFY(parts(w).pollTimer->isActive());
    // Three seconds between checks while the payment page is open; the waits for several checks
    // further down build on it.
    QCOMPARE(parts(w).pollTimer->interval(), 3000);
    QVERIFY(parts(w).waitingDots->isVisible());
    QCOMPARE(parts(w).payStatusLabel->text(), QStringLiteral("等待支付，请使用微信/支付宝扫码…"));

    // Alipay starts selected; switching changes only the picture.
    QCOMPARE(parts(w).qrLabel->pixmap(Qt::ReturnByValue).size(), QSize(188, 188));
    // The middle of the 188 × 188 picture. One exact colour can be asked for because the picture
    // is scaled without smoothing.
    QCOMPARE(parts(w).qrLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(94, 94), QColor(Qt::blue));
    saveShot(w, QStringLiteral("payment-page"));
    QTest::mouseClick(parts(w).wechatButton, Qt::LeftButton);
    QVERIFY(parts(w).wechatButton->isChecked());
    QVERIFY(!parts(w).alipayButton->isChecked());
    QCOMPARE(parts(w).qrLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(94, 94), QColor(Qt::green));
    // Changing the method must not interrupt the polling, since the order number is the same.
    QVERIFY(parts(w).pollTimer->isActive());

    // Unpaid, unpaid, paid; then the order's download data is fetched.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({
                                      {QStringLiteral("SN-0999"), QStringLiteral("Tessara 2019"),
                                       QStringLiteral("2023-01-01"), QStringLiteral("Tessara2019.zip")},
                                      {QStringLiteral("SN-1001"), QStringLiteral("Tessara 2021"),
                                       QStringLiteral("2024-05-01"), QStringLiteral("Tessara2021.zip")},
                                  })));
    // Three checks at three-second steps take about nine seconds, well inside the timeout. The
    // order list has been scripted above because the fetch follows the paid answer directly.
    QVERIFY(waitForPage(w, 2));
    const QList<TestHttpServer::Request> checks = server->requestsFor(kCheckPath);
    // No fourth check: the paid answer ends the polling.
    QCOMPARE(checks.size(), 3);
    for (const TestHttpServer::Request &check : checks) {
        // The server speaks both schemes, so this pins that the checks go out over plain http.
        QCOMPARE(check.scheme, QByteArray("http"));
        QCOMPARE(formValue(check.body, QStringLiteral("id")), QStringLiteral("SN-1001"));
    }
    const QList<TestHttpServer::Request> orderFetches = server->requestsFor(kOrdersPath);
    QCOMPARE(orderFetches.size(), 2); // the silent lookup and the fetch after payment
    QCOMPARE(formValue(orderFetches.last().body, QStringLiteral("phone")), kPhone);

    // The list holds SN-0999 first; the order just paid has to be picked by its number and not by
    // its place.
    QCOMPARE(parts(w).orderSnLabel->text(), QStringLiteral("SN-1001"));
    QCOMPARE(parts(w).orderProductLabel->text(), QStringLiteral("Tessara 2021"));
    QCOMPARE(parts(w).leftColumn->width(), 330);
    QVERIFY(!parts(w).pollTimer->isActive());
    QVERIFY(!parts(w).waitingDots->isVisible());
    QCOMPARE(parts(w).payStatusLabel->text(), QStringLiteral("已支付，正在确认…"));
    // The scripted prefix plus the order's file name, taken over from the list entry of SN-1001.
    QCOMPARE(w.purchaseFlow().downloadUrl(), QStringLiteral("http://127.0.0.1:9/Tessara2021.zip"));
    QCOMPARE(w.purchaseFlow().downloadFileName(), QStringLiteral("Tessara2021.zip"));
    QVERIFY(w.purchaseFlow().downloadTakenUp());

    // Back on the selection page the bought version offers its download again.
    invoke(w, "onBackToSelection");
    // Read without waiting: going back switches the page within the call.
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("重 新 下 载"));
    QVERIFY(!parts(w).mainButtonSubLabel->isVisible());
    QVERIFY(answerer->boxes.isEmpty());
}





// ---------------------------------------------------------------------------------------------

void MainWindowFlowTest::productListIsFilteredAndRecommended_data()
{
    // The expected texts include the "[推荐]" mark, so they show both which entries remain and which
    // one is recommended. The index counts in the filtered list, and the verdict is the whole log
    // line.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("weakMachine");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("other applications are dropped, case ignored")
        << strings({"Brightfold 4 Suite", "TESSARA 2020", "Lumen 2024", "tessara 2019"}) << false
        << strings({"TESSARA 2020  [推荐]", "tessara 2019"}) << 0 << "推荐版本：TESSARA 2020（兼容检测：通过）";
    QTest::newRow("latest compatible year, first of a tie")
        << strings({"Tessara 2019", "Tessara 2021 A", "Tessara 2021 B"}) << false
        << strings({"Tessara 2019", "Tessara 2021 A  [推荐]", "Tessara 2021 B"}) << 1
        << "推荐版本：Tessara 2021 A（兼容检测：通过）";
    QTest::newRow("none compatible: the first 2018 entry")
        << strings({"Tessara 2021", "Tessara 2018 A", "Tessara 2018 B"}) << true
        << strings({"Tessara 2021", "Tessara 2018 A  [推荐]", "Tessara 2018 B"}) << 1
        << "推荐版本：Tessara 2018 A（兼容检测：不兼容（兜底））";
    QTest::newRow("none compatible and no 2018: the first entry")
        << strings({"Tessara 2021", "Tessara 2019"}) << true << strings({"Tessara 2021  [推荐]", "Tessara 2019"})
        << 0 << "推荐版本：Tessara 2021（兼容检测：不兼容（兜底））";
    QTest::newRow("no year row is never compatible")
        << strings({"Tessara 2016", "Tessara 2019"}) << false << strings({"Tessara 2016", "Tessara 2019  [推荐]"})
        << 1 << "推荐版本：Tessara 2019（兼容检测：通过）";
}

void MainWindowFlowTest::productListIsFilteredAndRecommended()
{
    QFETCH(QStringList, names);
    QFETCH(bool, weakMachine);
    QFETCH(QStringList, shown);
    QFETCH(int, current);
    QFETCH(QString, verdict);

    QList<Product> list;
    // Ids count from 1 and prices go up in tens, so that no two entries are alike; neither decides
    // the recommendation.
    for (int i = 0; i < names.size(); ++i)
        list.append({i + 1, names.at(i), 10.0 * (i + 1), QString()});
    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson(list)));

    // A 32-bit Windows 7 with 1 GB runs no version of the list.
    const std::optional<MachineFacts> machine =
        weakMachine ? std::optional<MachineFacts>(MachineFacts{7600, 1, false}) : std::nullopt;
    auto window = loadedWindow(machine);
    MainWindow &w = *window;
    QStringList texts;
    for (int i = 0; i < parts(w).productCombo->count(); ++i)
        texts << parts(w).productCombo->itemText(i);
    QCOMPARE(texts, shown);
    QCOMPARE(parts(w).productCombo->currentIndex(), current);
    // The selection in the list, the flow's index and the flow's current product have to agree, or
    // the window would sell another version than it shows.
    QCOMPARE(w.purchaseFlow().recommendedIndex(), current);
    QCOMPARE(w.purchaseFlow().currentProduct().name, w.purchaseFlow().products().at(current).name);
    QVERIFY(logMessages().contains(verdict));
    // The first number counts everything the server sent, the second what is left after filtering:
    // the first row of data gives 4 and 2.
    QVERIFY(logMessages().contains(
        QStringLiteral("商品加载成功：服务器 %1 个，含 Tessara %2 个").arg(names.size()).arg(shown.size())));
    // Applying the list shows no warning, even when the pick does not suit the machine.
    QVERIFY(answerer->boxes.isEmpty());
}

void MainWindowFlowTest::failedProductListShowsTheBannerAndRetryLoadsIt()
{
    // Set before the window is made, because the list is requested as it starts.
    server->setReply(kProductsPath, TestHttpServer::Reply::text("down", 500));
    auto window = makeWindow();
    MainWindow &w = *window;
    // Read before the event loop has run, so the answer cannot have been handled yet and the
    // loading text is still there.
    QCOMPARE(parts(w).bannerLabel->text(), QStringLiteral("正在从服务器加载商品列表..."));
    QVERIFY(parts(w).bannerBox->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).bannerLabel->text(), QStringLiteral("无法连接服务器，请检查网络后点击重试。"),
                              kNetworkTimeout);
    QVERIFY(parts(w).bannerBox->isVisible());
    QVERIFY(parts(w).retryButton->isVisible());
    QVERIFY(!parts(w).productCombo->isEnabled());
    QVERIFY(!parts(w).mainButton->isEnabled());
    // Not "检测中..." for ever: the requirements are said to be unknown until the list arrives.
    QCOMPARE(parts(w).requirementLabel->text(), QStringLiteral("暂未获取到版本信息，无法显示推荐配置，请点击上方「重试」。"));
    QVERIFY(logMessages().contains(QStringLiteral("products 接口获取失败")));

    // An answer without any of our products.
    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({{5, QStringLiteral("Lumen 2024"), 9, {}}})));
    QTest::mouseClick(parts(w).retryButton, Qt::LeftButton);
    QCOMPARE(parts(w).bannerLabel->text(), QStringLiteral("正在从服务器加载商品列表..."));
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).bannerLabel->text(),
                              QStringLiteral("服务器暂未配置 Tessara 商品，请联系管理员在后台添加后再试。"), kNetworkTimeout);
    QVERIFY(!parts(w).productCombo->isEnabled());
    QVERIFY(!parts(w).mainButton->isEnabled());
    QVERIFY(!w.purchaseFlow().productsLoaded());
    QCOMPARE(parts(w).requirementLabel->text(), QStringLiteral("暂无可选版本，无法显示推荐配置。"));

    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({{7, QStringLiteral("Tessara 2020"), 88, {}}})));
    w.activateWindow();
    // hasFocus() is true only in the active window, so without activation the focus check below
    // would fail whatever the window did.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Gives the button the focus first. It is hidden when the list arrives, and the focus then has
    // to go somewhere sensible.
    parts(w).retryButton->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(parts(w).retryButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.purchaseFlow().productsLoaded(), kNetworkTimeout);
    QVERIFY(!parts(w).bannerBox->isVisible());
    // The focus goes with the hidden button to the list it loaded, not to the save field, text selected.
    QVERIFY(parts(w).productCombo->hasFocus());
    QCOMPARE(parts(w).savePathEdit->selectedText(), QString());
    // The list is there: so are the requirements of the version it recommends.
    QVERIFY2(parts(w).requirementLabel->text().startsWith(QStringLiteral("• ")), qPrintable(parts(w).requirementLabel->text()));
    QVERIFY(parts(w).productCombo->isEnabled());
    QVERIFY(parts(w).mainButton->isEnabled());
    QCOMPARE(parts(w).mainButtonSubLabel->text(), QStringLiteral("￥88"));
    // One request at the start and one for each of the two clicks: the window does not try again
    // by itself.
    QCOMPARE(server->requestsFor(kProductsPath).size(), 3);
    QVERIFY(answerer->boxes.isEmpty());
}

void MainWindowFlowTest::incompatiblePickWarnsOnceAndFallsBack()
{
    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({
                                        {21, QStringLiteral("Tessara 2021"), 99, {}},
                                        {22, QStringLiteral("Tessara 2022"), 129, {}},
                                        {19, QStringLiteral("Tessara 2019"), 59, {}},
                                    })));
    // Windows 10 build 19041 with 8 GB: 2022 asks for 20H2.
    auto window = loadedWindow(MachineFacts{19041, 8, true});
    MainWindow &w = *window;
    // 2022 is newer but does not suit this machine, so 2021 at index 0 is recommended and becomes
    // the entry to fall back to.
    QCOMPARE(parts(w).productCombo->currentIndex(), 0);

    // The box opens inside this call and blocks it until the answerer has clicked, so the results
    // can be read on the next line.
    parts(w).productCombo->setCurrentIndex(1);
    QCOMPARE(answerer->boxes.size(), 1);
    const BoxRecord box = answerer->boxes.first();
    QCOMPARE(box.title, QStringLiteral("兼容性警告"));
    QCOMPARE(box.text, QStringLiteral("该版本与您的系统不兼容：\n系统版本过低（需要 Windows 10 (20H2) 及以上，当前 19041）"
                                      "\n\n已为您回退到推荐版本「Tessara 2021」。"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(box.parent, &w);
    // The fallback sets the index once more from within the handler, and that second change must
    // not bring another box; the count of one above shows it did not.
    QCOMPARE(parts(w).productCombo->currentIndex(), 0);
    QCOMPARE(w.purchaseFlow().currentProduct().id, 21);
    QCOMPARE(parts(w).mainButtonSubLabel->text(), QStringLiteral("￥99"));
    QVERIFY(parts(w).requirementLabel->text().startsWith(QStringLiteral("• Windows 10（64 位）")));

    // A compatible pick just changes the version.
    parts(w).productCombo->setCurrentIndex(2);
    // Still the one box from before: a pick that suits the machine adds none.
    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(w.purchaseFlow().currentProduct().id, 19);
    QCOMPARE(parts(w).mainButtonSubLabel->text(), QStringLiteral("￥59"));
}

void MainWindowFlowTest::requirementTextListsThePartsAndTheVerdict()
{
    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({
                                        {21, QStringLiteral("Tessara 2021"), 99, {}},
                                        {24, QStringLiteral("Tessara 2024"), 99, {}},
                                        {16, QStringLiteral("Tessara 2016"), 99, {}},
                                    })));
    // 4 GB of memory: 2024 asks for 8.
    auto window = loadedWindow(MachineFacts{19045, 4, true});
    MainWindow &w = *window;
    // 2024 fails on memory and 2016 has no requirements on record, which never counts as
    // compatible, so 2021 remains.
    QCOMPARE(w.purchaseFlow().currentProduct().name, QStringLiteral("Tessara 2021"));
    QCOMPARE(parts(w).requirementLabel->text(), QStringLiteral("• Windows 10（64 位）<br>• 硬盘 3.6 GB 以上"));

    // A year without a row: picking it warns of nothing and says so.
    parts(w).productCombo->setCurrentIndex(2);
    QVERIFY(answerer->boxes.isEmpty());
    QCOMPARE(parts(w).requirementLabel->text(), QStringLiteral("该版本未收录系统要求信息，请咨询客服"));

    // A version this machine does not meet, shown because nothing else is on offer, says so.
    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({{24, QStringLiteral("Tessara 2024"), 99, {}}})));
    // A second window, since the list is requested at start-up. The first one stays open beside it
    // and keeps its own list.
    auto onlyUnmet = loadedWindow(MachineFacts{19045, 4, true});
    QCOMPARE(onlyUnmet->purchaseFlow().currentProduct().name, QStringLiteral("Tessara 2024"));
    QCOMPARE(parts(*onlyUnmet).requirementLabel->text(),
             QStringLiteral("• Windows 10 20H2（64 位）/ 11<br>• 硬盘 3.6 GB 以上<br>"
                            "<span style='color:#E60012;'>当前系统可能不满足该版本要求</span>"));
}

void MainWindowFlowTest::sizeEstimateFollowsThePackageSize_data()
{
    // An empty line stands for a hidden size box. The rows sit on the steps of the estimate, with
    // 1024 MB to the GB: 1536 MB is 1.5 GB and still takes 1-2 minutes, 2.1 GB takes 2-3, 2560 MB
    // is 2.5 GB and takes 3.
    QTest::addColumn<QString>("brief");
    QTest::addColumn<QString>("line");

    QTest::newRow("about 2.1 GB") << "安装包约 2.1 GB，含插件" << "安装包2.1GB，预计2-3分钟可完成下载";
    QTest::newRow("1536 MB exactly") << "1536MB" << "安装包1.5GB，预计1-2分钟可完成下载";
    QTest::newRow("2560 MB") << "2560 MB" << "安装包2.5GB，预计3分钟可完成下载";
    QTest::newRow("4096 MB") << "4096MB" << "安装包4GB，预计3分钟可完成下载";
    // 4097 / 1024 is just over 4. The size shown rounds to 4GB, yet the time goes up to 4 minutes,
    // so the step is chosen from the unrounded size.
    QTest::newRow("4097 MB") << "4097MB" << "安装包4GB，预计4分钟可完成下载";
    QTest::newRow("10 GB") << "10G" << "安装包10GB，预计4分钟可完成下载";
    // Below one GB the size stays in MB and is rounded to a whole number, 849.6 to 850.
    QTest::newRow("849.6 MB rounds") << "849.6M" << "安装包850MB，预计1-2分钟可完成下载";
    QTest::newRow("no size") << "永久激活版" << "";
}

void MainWindowFlowTest::sizeEstimateFollowsThePackageSize()
{
    QFETCH(QString, brief);
    QFETCH(QString, line);

    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({{20, QStringLiteral("Tessara 2020"), 9, brief}})));
    auto window = loadedWindow();
    MainWindow &w = *window;
    // A brief without a size must hide the whole box rather than leave an empty line in it.
    QCOMPARE(parts(w).sizeBox->isVisible(), !line.isEmpty());
    if (!line.isEmpty())
        QCOMPARE(parts(w).sizeLabel->text(), line);
}

// ---------------------------------------------------------------------------------------------

void MainWindowFlowTest::formatPriceWritesWholeAmountsWithoutDecimals_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("text");
    // Rounding to two decimals comes before the test for a whole amount: 99.999 becomes 100.00 and
    // is written "100", and 198.996 becomes "199". Testing the raw value first would give
    // "100.00".
    QTest::newRow("99.999") << 99.999 << "100";
    QTest::newRow("99.5") << 99.5 << "99.50";
    QTest::newRow("99") << 99.0 << "99";
    // Rounds to 0.00, which is whole, so a bare "0" is written.
    QTest::newRow("0.004") << 0.004 << "0";
    QTest::newRow("0.5") << 0.5 << "0.50";
    QTest::newRow("12.3") << 12.3 << "12.30";
    QTest::newRow("198.996") << 198.996 << "199";
    // Beyond the range of a 64-bit integer: written as the number it is.
    QTest::newRow("9.3e18") << 9.3e18 << "9300000000000000000";
    QTest::newRow("1e20") << 1e20 << "100000000000000000000";
}

void MainWindowFlowTest::formatPriceWritesWholeAmountsWithoutDecimals()
{
    QFETCH(double, amount);
    QFETCH(QString, text);
    QCOMPARE(formatPrice(amount), text);
}

void MainWindowFlowTest::isValidPhoneAcceptsMainlandMobileNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("13...") << "13812345678" << true;
    QTest::newRow("19...") << "19912345678" << true;
    // Blanks at the ends are ignored, unlike the line break inside the number further down.
    QTest::newRow("blanks around") << "  15012345678 " << true;
    QTest::newRow("second digit 2") << "12812345678" << false;
    QTest::newRow("ten digits") << "1381234567" << false;
    QTest::newRow("twelve digits") << "138123456789" << false;
    QTest::newRow("letter inside") << "1381234a678" << false;
    // These characters are digits to Unicode, so a pattern or test that accepts Unicode digits
    // would let them through. Only 0 to 9 count.
    QTest::newRow("full-width digits") << "１３８１２３４５６７８" << false;
    QTest::newRow("line break inside") << "13812\n345678" << false;
    QTest::newRow("empty") << "" << false;
}

void MainWindowFlowTest::isValidPhoneAcceptsMainlandMobileNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidPhone(text), valid);
}

void MainWindowFlowTest::defaultSaveFolderIsNamedAndWritable()
{
    // makeWindow() leaves the field alone, while loadedWindow() would replace the default path
    // this test is about.
    auto window = makeWindow();
    const QString path = parts(*window).savePathEdit->text();
    QCOMPARE(path, defaultSavePath());
    QVERIFY2(path.endsWith(QStringLiteral("/Tessara_Setup")), qPrintable(path));
    // Only the folder above has to exist and be writable; Tessara_Setup itself need not be there
    // yet.
    const QFileInfo parent(QFileInfo(path).absolutePath());
    QVERIFY2(parent.isDir() && parent.isWritable(), qPrintable(parent.filePath()));
    QVERIFY(parts(*window).savePathEdit->isReadOnly());
}

void MainWindowFlowTest::defaultSaveFolderFallsBackToTheFirstUserFolderThatExists_data()
{
    // Volumes as free bytes; fall-back folders as names under a scratch home, "+" marking those that exist.
    QTest::addColumn<QVector<quint64>>("volumeFreeBytes");
    QTest::addColumn<QStringList>("fallbacks");
    QTest::addColumn<QString>("expected");
    // The first volume has no free bytes, so the second, /v1/, is taken although both user folders
    // exist.
    QTest::newRow("a volume with free space wins over every user folder")
        << QVector<quint64> {0, 5} << QStringList {QStringLiteral("+Downloads"), QStringLiteral("+")}
        << QStringLiteral("/v1/Tessara_Setup");
    QTest::newRow("full volumes leave it to the download folder")
        << QVector<quint64> {0} << QStringList {QStringLiteral("+Downloads"), QStringLiteral("+")}
        << QStringLiteral("Downloads/Tessara_Setup");
    QTest::newRow("no volume and no download folder: home")
        << QVector<quint64> {} << QStringList {QStringLiteral("Downloads"), QStringLiteral("+")}
        << QStringLiteral("Tessara_Setup");
    QTest::newRow("a file named like the download folder is no folder")
        << QVector<quint64> {} << QStringList {QStringLiteral("*Downloads"), QStringLiteral("+")}
        << QStringLiteral("Tessara_Setup");
    QTest::newRow("the last folder is taken even when it is missing, as the desktop on Windows")
        << QVector<quint64> {} << QStringList {QStringLiteral("Desktop")} << QStringLiteral("Desktop/Tessara_Setup");
}

void MainWindowFlowTest::defaultSaveFolderFallsBackToTheFirstUserFolderThatExists()
{
    QFETCH(QVector<quint64>, volumeFreeBytes);
    QFETCH(QStringList, fallbacks);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    std::vector<platform::Volume> volumes;
    // The volumes are roots that need not exist: the choice depends on the free bytes handed in,
    // so the rows do not touch the machine's disks.
    for (int i = 0; i < volumeFreeBytes.size(); ++i)
        volumes.push_back({"/v" + std::to_string(i) + "/", volumeFreeBytes[i]});
    QStringList folders;
    // Taken by value because the mark is cut off the name below.
    for (QString name : qAsConst(fallbacks)) {
        // at(0) needs at least one character, so an empty name gets a null mark and is passed on
        // as the home folder without being created.
        const QChar mark = name.isEmpty() ? QChar() : name.at(0);
        if (mark == QLatin1Char('+') || mark == QLatin1Char('*'))
            name.remove(0, 1);
        const QString path = home.path() + QLatin1Char('/') + name;
        if (mark == QLatin1Char('+'))
            QVERIFY(QDir().mkpath(path));
        else if (mark == QLatin1Char('*'))
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        // Home given with a trailing separator, as "/" is for some system users.
        folders << (name.isEmpty() ? home.path() + QLatin1Char('/') : path);
    }
    const QString path = defaultSavePathFor(volumes, folders);
    // An expected path that starts with a slash is on a volume; the others lie under the scratch
    // home. The exact comparison also rules out a doubled slash after a home folder given with a
    // trailing separator.
    QCOMPARE(path, expected.startsWith(QLatin1Char('/')) ? expected : home.path() + QLatin1Char('/') + expected);
}

void MainWindowFlowTest::rememberedPhoneIsTrimmedAndLookedUpAfterStart()
{
    QFile file(phoneFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Blanks around the number, a line end, then a zero byte with more text behind it. Only what
    // stands before the zero byte counts, and it is trimmed to the eleven digits.
    QByteArray content(" 13912345678 \n");
    // Appended as a single character, since a string literal would end at the zero byte and the
    // rest would be lost.
    content.append('\0');
    content.append("garbage");
    file.write(content);
    file.close();

    // The file has to be complete and closed by now, because the window reads it while it is being
    // built.
    auto window = makeWindow();
    QCOMPARE(parts(*window).phoneEdit->text(), QStringLiteral("13912345678"));
    // The field takes no twelfth digit.
    QTest::keyClick(parts(*window).phoneEdit, Qt::Key_End);
    QTest::keyClick(parts(*window).phoneEdit, Qt::Key_9);
    QCOMPARE(parts(*window).phoneEdit->text(), QStringLiteral("13912345678"));
    // Nobody has typed the number: a remembered one is looked up by itself after the start.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kOrdersPath).size(), 1, kNetworkTimeout);
    QCOMPARE(formValue(server->requestsFor(kOrdersPath).first().body, QStringLiteral("phone")),
             QStringLiteral("13912345678"));
}

void MainWindowFlowTest::noRememberedPhoneLeavesTheFieldEmpty()
{
    auto window = loadedWindow();
    QVERIFY(parts(*window).phoneEdit->text().isEmpty());
    QCOMPARE(parts(*window).phoneEdit->placeholderText(), QStringLiteral("手机号仅用于激活凭证和订单查询"));
    // Well past the lookup delay, nothing has been asked.
    QTest::qWait(1500);
    QCOMPARE(server->requestsFor(kOrdersPath).size(), 0);
}

void MainWindowFlowTest::typedNumberIsLookedUpOnceAfterTheLastKeystroke()
{
    // The second order belongs to another application. It must not be counted among the known paid
    // orders, so one of the two remains.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({
                                      {QStringLiteral("SN-5"), QStringLiteral("Tessara 2021"),
                                       QStringLiteral("2024-01-01"), QStringLiteral("Tessara2021.zip")},
                                      {QStringLiteral("SN-6"), QStringLiteral("Lumen 2021"),
                                       QStringLiteral("2024-02-01"), QStringLiteral("Lumen.zip")},
                                  })));
    auto window = loadedWindow();
    MainWindow &w = *window;
    // Thirteen digits are typed and the field keeps the first eleven. The two refused keystrokes
    // must not cause lookups of their own.
    QTest::keyClicks(parts(w).phoneEdit, QStringLiteral("1391234567899"));
    QCOMPARE(parts(w).phoneEdit->text(), QStringLiteral("13912345678"));
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kOrdersPath).size(), 1, kNetworkTimeout);
    QCOMPARE(formValue(server->requestsFor(kOrdersPath).first().body, QStringLiteral("phone")),
             QStringLiteral("13912345678"));

    // Its paid order of the selected year turns the main button into a download.
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).returningCard->isVisible(), kNetworkTimeout);
    QCOMPARE(parts(w).returningCardLabel->text(), QStringLiteral("你已购买 Tessara 2021 ／ "));
    // Only the Tessara order is left of the two in the answer.
    QCOMPARE(w.purchaseFlow().knownPaidOrders().size(), 1);
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("重 新 下 载"));
    QVERIFY(!parts(w).mainButtonSubLabel->isVisible());

    // The same number again, then an invalid one: neither is asked for.
    parts(w).phoneEdit->setText(QStringLiteral("13912345678"));
    // Each wait is longer than the typing pause, so an unwanted lookup would have been counted
    // below.
    QTest::qWait(1000);
    parts(w).phoneEdit->setText(QStringLiteral("1391234567"));
    QTest::qWait(1000);
    QCOMPARE(server->requestsFor(kOrdersPath).size(), 1);
    // A different valid number is, and it is the second request.
    QTest::keyClicks(parts(w).phoneEdit, QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kOrdersPath).size(), 2, kNetworkTimeout);
    QCOMPARE(formValue(server->requestsFor(kOrdersPath).last().body, QStringLiteral("phone")),
             QStringLiteral("13912345670"));
}

void MainWindowFlowTest::unwritablePhoneFileIsLoggedAndTheOrderStillGoesOut()
{
    // A folder in the file's place cannot be opened for writing, whoever runs the test.
    QVERIFY(QDir().mkpath(phoneFilePath()));
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-2"), 99.5}})));
    // The folder has to be in place before the order, because that is when the number is written.
    auto window = loadedWindow();
    orderWithPhone(*window);
    QVERIFY(waitForPage(*window, 1));
    // The failure is noted in the log only. The order goes through and no box disturbs the
    // customer.
    QVERIFY(logMessages().contains(QStringLiteral("保存手机号记忆失败")));
    QCOMPARE(server->requestsFor(kCreatePath).size(), 1);
    QVERIFY(answerer->boxes.isEmpty());
}

// ---------------------------------------------------------------------------------------------

void MainWindowFlowTest::mainButtonChecksTheInputsBeforeOrdering_data()
{
    // "folder" stands for the test's temporary folder, whose path is not known when the rows are
    // built. Each row spoils one input and keeps the other good, so the box can be put down to
    // that input.
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("focusOnPhone");

    QTest::newRow("empty save folder") << "" << "13812345678" << "提示" << "请选择保存位置。"
                                       << int(QMessageBox::Information) << false;
    QTest::newRow("blank save folder") << "   " << "13812345678" << "提示" << "请选择保存位置。"
                                       << int(QMessageBox::Information) << false;
    QTest::newRow("empty phone") << "folder" << "" << "提示" << "请输入您的手机号" << int(QMessageBox::Information)
                                 << true;
    QTest::newRow("blank phone") << "folder" << "   " << "提示" << "请输入您的手机号" << int(QMessageBox::Information)
                                 << true;
    QTest::newRow("second digit 2") << "folder" << "12812345678" << "格式错误" << kMalformedPhoneText
                                    << int(QMessageBox::Warning) << true;
    QTest::newRow("ten digits") << "folder" << "1381234567" << "格式错误" << kMalformedPhoneText
                                << int(QMessageBox::Warning) << true;
}

void MainWindowFlowTest::mainButtonChecksTheInputsBeforeOrdering()
{
    QFETCH(QString, savePath);
    QFETCH(QString, phone);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(bool, focusOnPhone);

    auto window = loadedWindow();
    MainWindow &w = *window;
    // Replaces the placeholder by the real folder; the empty and blank values are used as they
    // are.
    parts(w).savePathEdit->setText(savePath == QLatin1String("folder") ? saveDir->path() : savePath);
    parts(w).phoneEdit->setText(phone);
    // Puts the focus on the button first, so the check further down can tell whether the window
    // moved it to the phone field.
    parts(w).mainButton->setFocus();
    // Returns after the box has been answered: the box is modal and its nested loop runs inside
    // the click.
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);

    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(answerer->boxes.first().title, title);
    QCOMPARE(answerer->boxes.first().text, text);
    QCOMPARE(int(answerer->boxes.first().icon), icon);
    QCOMPARE(answerer->boxes.first().buttons, 1);
    QCOMPARE(answerer->boxes.first().parent, &w);
    QCOMPARE(w.focusWidget() == parts(w).phoneEdit, focusOnPhone);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    // An input that is turned down must not be remembered for the next start.
    QVERIFY(!QFile::exists(phoneFilePath()));
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
    QVERIFY(parts(w).mainButton->isEnabled());
    // The checks happen before anything is sent, so the server has seen no order.
    QCOMPARE(server->requestsFor(kCreatePath).size(), 0);
}

void MainWindowFlowTest::enterInThePhoneFieldActsOnlyWhileTheButtonIsEnabled()
{
    server->setReply(kProductsPath, TestHttpServer::Reply::text("down", 503));
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-3"), 99.5}})));
    auto window = makeWindow();
    MainWindow &w = *window;
    parts(w).phoneEdit->setText(kPhone);
    // The log line marks the end of the failed request. Before it, the button would be disabled
    // just because the list was still loading.
    QTRY_VERIFY_WITH_TIMEOUT(logMessages().contains(QStringLiteral("products 接口获取失败")), kNetworkTimeout);
    QVERIFY(!parts(w).mainButton->isEnabled());
    // Enter in the field stands in for a click, so it must be as dead as the disabled button.
    QTest::keyClick(parts(w).phoneEdit, Qt::Key_Return);
    QVERIFY(answerer->boxes.isEmpty());

    // Without a list there is nothing to buy.
    invoke(w, "onMainButtonClicked");
    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(answerer->boxes.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->boxes.first().text, QStringLiteral("请先选择一个 Tessara 版本。"));
    QCOMPARE(answerer->boxes.first().icon, QMessageBox::Information);

    server->setReply(kProductsPath, TestHttpServer::Reply::json(productsJson({{21, QStringLiteral("Tessara 2021"), 99, {}}})));
    QTest::mouseClick(parts(w).retryButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).mainButton->isEnabled(), kNetworkTimeout);
    // Set here because this window came from makeWindow() and still has the default folder.
    parts(w).savePathEdit->setText(saveDir->path());
    QTest::keyClick(parts(w).phoneEdit, Qt::Key_Return);
    QVERIFY(waitForPage(w, 1));
    QCOMPARE(server->requestsFor(kCreatePath).size(), 1);
    // Still the one box from before: the second Enter went straight to the order.
    QCOMPARE(answerer->boxes.size(), 1);
}

void MainWindowFlowTest::browsingReplacesTheSaveFolderAndCancellingKeepsIt()
{
    auto window = loadedWindow();
    MainWindow &w = *window;
    QPushButton *browse = nullptr;
    // The button is found by its caption, and only within the selection page.
    for (QPushButton *button : parts(w).selectionPage->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("浏览"))
            browse = button;
    QVERIFY(browse);

    const QString chosen = saveDir->path() + QStringLiteral("/chosen");
    QVERIFY(QDir().mkpath(chosen));
    // Has to be set before the click, since the dialog is opened, answered and closed inside it.
    answerer->folderChoice = chosen;
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(answerer->folderDialogs, 1);
    QCOMPARE(answerer->folderDialogCaption, QStringLiteral("请选择 Tessara 安装包的保存位置"));
    // The dialog opens at the folder in the field, so browsing goes on from the current choice.
    QCOMPARE(answerer->folderDialogStart, saveDir->path());
    QCOMPARE(parts(w).savePathEdit->text(), chosen);

    // An empty choice makes the answerer cancel the dialog, and the field must keep the folder
    // chosen before.
    answerer->folderChoice.clear();
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(answerer->folderDialogs, 2);
    QCOMPARE(answerer->folderDialogStart, chosen);
    QCOMPARE(parts(w).savePathEdit->text(), chosen);

    // An empty field starts in the home folder.
    parts(w).savePathEdit->clear();
    QTest::mouseClick(browse, Qt::LeftButton);
    // With no folder to start from, the dialog falls back to the home folder; after cancelling,
    // the field stays empty instead of taking it over.
    QCOMPARE(answerer->folderDialogStart, QDir::homePath());
    QVERIFY(parts(w).savePathEdit->text().isEmpty());
}

// ---------------------------------------------------------------------------------------------

void MainWindowFlowTest::failedOrderCreationShowsItsBox_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // Only a request that fails is logged as an error of the interface. An answer with status 200
    // but no usable order counts as an empty one, even if it is not JSON.
    QTest::addColumn<bool>("logged");

    QTest::newRow("request failed") << 500 << QByteArray("oops") << "创建订单失败，请检查网络后重试。" << true;
    QTest::newRow("no entries") << 200 << createJson({}) << "服务器返回空订单，请稍后重试。" << false;
    QTest::newRow("no data at all") << 200 << QByteArray("not json") << "服务器返回空订单，请稍后重试。" << false;
}

void MainWindowFlowTest::failedOrderCreationShowsItsBox()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(bool, logged);

    server->setReply(kCreatePath, TestHttpServer::Reply::json(body, status));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    // Read directly after the click, before the event loop can bring the answer, so the button is
    // seen in its busy state.
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("正在创建订单..."));
    QVERIFY(!parts(w).mainButton->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 1, kNetworkTimeout);
    QCOMPARE(answerer->boxes.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->boxes.first().text, text);
    QCOMPARE(answerer->boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(answerer->boxes.first().parent, &w);
    QCOMPARE(logMessages().contains(QStringLiteral("create 接口失败")), logged);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    // After the failure the button has to be usable again with its old caption and price, so the
    // customer can try once more.
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
    QCOMPARE(parts(w).mainButtonSubLabel->text(), QStringLiteral("￥99.50"));
    QVERIFY(parts(w).mainButton->isEnabled());
    // There is no order to ask about, so nothing may be polled.
    QVERIFY(!parts(w).pollTimer->isActive());
}

void MainWindowFlowTest::qrPictureIsDecodedOrFallsBack_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QStringList>("images");
    // What a tab should show is given either as a colour name for a scripted picture or as a
    // resource path, told apart by the leading colon.
    QTest::addColumn<QString>("alipayShows");
    QTest::addColumn<QString>("wechatShows");

    const QString red = pngBase64(Qt::red);
    const QString blue = pngBase64(Qt::blue);
    // With a picture for one method only, both tabs show it, since either way the customer needs a
    // code to scan.
    QTest::newRow("data address, Alipay only, serves both tabs")
        << QList<int>{2} << QStringList{QStringLiteral("data:image/png;base64,") + red} << "red" << "red";
    QTest::newRow("bare Base64, WeChat only, serves both tabs") << QList<int>{1} << QStringList{blue} << "blue"
                                                                << "blue";
    QTest::newRow("two pictures, the later of a type wins")
        << QList<int>{1, 2, 1} << QStringList{red, blue, QStringLiteral("data:image/png;base64,") + red} << "blue"
        << "red";
    // Neither text gives a picture, so the pictures built into the program are shown, a different
    // one on each tab.
    QTest::newRow("not a picture: the resources") << QList<int>{1, 2} << strings({"not a picture", "@@@"})
                                                  << ":/res/alipay_qr.png" << ":/res/wechat_qr.png";
    // The picture itself is fine, but type 3 belongs to neither tab, so it is not used.
    QTest::newRow("unknown types only: the resources") << QList<int>{3} << QStringList{red} << ":/res/alipay_qr.png"
                                                       << ":/res/wechat_qr.png";
}

void MainWindowFlowTest::qrPictureIsDecodedOrFallsBack()
{
    QFETCH(QList<int>, types);
    QFETCH(QStringList, images);
    QFETCH(QString, alipayShows);
    QFETCH(QString, wechatShows);

    QList<OrderEntry> entries;
    for (int i = 0; i < types.size(); ++i)
        entries.append({types.at(i), images.at(i), QStringLiteral("SN-Q"), 99.5});
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson(entries)));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));

    // A failed check inside leaves the lambda only, and the test goes on with its next line.
    const auto expect = [this, &w](const QString &what) {
        const QImage shown = qrLabel(w)->pixmap(Qt::ReturnByValue).toImage();
        if (what.startsWith(QLatin1Char(':'))) {
            const QImage resource(what);
            QVERIFY(!resource.isNull());
            // Compared as whole images, because a resource picture has no single colour to sample.
            QCOMPARE(shown, asShown(resource));
        } else {
            QCOMPARE(shown.size(), QSize(188, 188));
            QCOMPARE(shown.pixelColor(94, 94), QColor(what));
        }
    };
    expect(alipayShows);
    if (alipayShows.startsWith(QLatin1Char(':')))
        saveShot(w, QStringLiteral("payment-page-resource-qr"));
    invoke(w, "onSwitchToWechat");
    expect(wechatShows);
    invoke(w, "onSwitchToAlipay");
    // Back to the first tab: switching picks among stored pictures and must not lose one.
    expect(alipayShows);
    QVERIFY(parts(w).pollTimer->isActive());
    // Switching the tabs and falling back on resources leaves the order number as it was.
    QCOMPARE(w.purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-Q"));
}

void MainWindowFlowTest::zeroPricedEntriesShowTheProductPrice()
{
    // Both prices are 0, so the amount comes from the selected product, 99.5. The order numbers
    // differ to show which entry is used.
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({
                                      {1, pngBase64(Qt::red), QStringLiteral("SN-Z"), 0},
                                      {2, pngBase64(Qt::blue), QStringLiteral("SN-Z2"), 0},
                                  })));
    auto window = loadedWindow();
    orderWithPhone(*window);
    QVERIFY(waitForPage(*window, 1));
    QCOMPARE(parts(*window).payAmountLabel->text(),
             QStringLiteral("应付金额：<span style='color:#E60012;font-weight:bold;'>￥99.50</span> 元/永久激活"));
    // The first entry gives the order number and the check address.
    QCOMPARE(window->purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-Z"));
    invoke(*window, "onBackToSelection");

    // The first price above zero counts: 0 is passed over, 66.666 is taken and rounded to 66.67,
    // and the 70 after it is ignored.
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({
                                      {1, pngBase64(Qt::red), QStringLiteral("SN-P"), 0},
                                      {2, pngBase64(Qt::blue), QStringLiteral("SN-P"), 66.666},
                                      {2, pngBase64(Qt::blue), QStringLiteral("SN-P"), 70},
                                  })));
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    // Waits for the new order number and not just for the page, because the old payment data stays
    // in place until the new order arrives.
    QTRY_COMPARE_WITH_TIMEOUT(window->purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-P"), kNetworkTimeout);
    QCOMPARE(parts(*window).payAmountLabel->text(),
             QStringLiteral("应付金额：<span style='color:#E60012;font-weight:bold;'>￥66.67</span> 元/永久激活"));
}

// ---------------------------------------------------------------------------------------------

void MainWindowFlowTest::slowCheckIsNeverOverlapped()
{
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-S"), 99.5}})));
    TestHttpServer::Reply slow = TestHttpServer::Reply::json(kUnpaid);
    // Long enough for the two further ticks to fall while the first check is still unanswered.
    slow.delayMs = 1500;
    server->setReply(kCheckPath, slow);
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    // The test ticks itself rather than waiting for the 3-second timer.
    tickPollsByHand(w);

    QSignalSpy answers(parts(w).api, &ApiClient::paymentChecked);
    invoke(w, "onPollTick");
    QVERIFY(w.purchaseFlow().checkInFlight());
    // These two come while the check is open. They must neither send a request nor add to the
    // count, or a slow server would use up the code's 200 checks early.
    invoke(w, "onPollTick");
    invoke(w, "onPollTick");
    QVERIFY(answers.wait(kNetworkTimeout));
    QCOMPARE(server->requestsFor(kCheckPath).size(), 1);
    // The answer clears the mark, without which no further check could go out.
    QVERIFY(!w.purchaseFlow().checkInFlight());
    QCOMPARE(w.purchaseFlow().pollCount(), 1);

    invoke(w, "onPollTick");
    QVERIFY(answers.wait(kNetworkTimeout));
    QCOMPARE(server->requestsFor(kCheckPath).size(), 2);
    QCOMPARE(w.purchaseFlow().pollCount(), 2);
}

void MainWindowFlowTest::twoHundredUnansweredChecksExpireTheCodeAndRegenerateStartsAgain()
{
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-E1"), 99.5}})));
    // Exactly as many answers as the code has checks before it expires.
    for (int i = 1; i <= 200; ++i) {
        // Failed checks count like unpaid ones, the 200th included.
        const bool failed = i == 5 || i == 200;
        server->queueReply(kCheckPath, failed ? TestHttpServer::Reply::text("busy", 500)
                                              : TestHttpServer::Reply::json(kUnpaid));
    }
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    // Called after each answer has been handled, so the count equals the number of answers and no
    // check is open.
    answerChecksUntilExpired(w, [&w](int i) {
        QVERIFY(!w.purchaseFlow().checkInFlight());
        QCOMPARE(w.purchaseFlow().pollCount(), i);
        // The network message lasts for this one answer; the 6th, which is unpaid, has to bring
        // the usual text back.
        if (i == 5)
            QCOMPARE(parts(w).payStatusLabel->text(), QStringLiteral("网络异常，正在重试确认支付状态..."));
        else if (i < 200)
            QCOMPARE(parts(w).payStatusLabel->text(), QStringLiteral("等待支付，请使用微信/支付宝扫码…"));
        if (i == 199) {
            // One check before the end, the button for a new code must not be on offer yet.
            QVERIFY(!parts(w).regenerateButton->isVisible());
            // The timer is running again for the last answer, which must stop it.
            parts(w).pollTimer->start(60000);
        }
    });
    QCOMPARE(parts(w).payStatusLabel->text(), QStringLiteral("二维码已超时，请点击下方按钮重新生成"));
    QVERIFY(parts(w).regenerateButton->isVisible());
    QVERIFY(!parts(w).pollTimer->isActive());
    QVERIFY(!parts(w).waitingDots->isVisible());
    // Two failures were scripted, and each leaves one line in the log.
    QVERIFY(logMessages().filter(QStringLiteral("check 接口失败：")).size() == 2);

    // Replaced before the click. The new picture is blue and the number different, so an old code
    // still on screen would show.
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::blue), QStringLiteral("SN-E2"), 99.5}})));
    QTest::mouseClick(parts(w).regenerateButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-E2"), kNetworkTimeout);
    const QList<TestHttpServer::Request> creates = server->requestsFor(kCreatePath);
    QCOMPARE(creates.size(), 2);
    // The new code is for the same version and the same number as the first, without the inputs
    // being asked for again.
    QCOMPARE(formValue(creates.last().body, QStringLiteral("id")), QStringLiteral("21"));
    QCOMPARE(formValue(creates.last().body, QStringLiteral("phone")), kPhone);
    QCOMPARE(parts(w).pageStack->currentIndex(), 1);
    QVERIFY(!parts(w).regenerateButton->isVisible());
    QVERIFY(parts(w).pollTimer->isActive());
    QVERIFY(parts(w).waitingDots->isVisible());
    // The fresh code gets its full 200 checks.
    QCOMPARE(w.purchaseFlow().pollCount(), 0);
    QCOMPARE(parts(w).payStatusLabel->text(), QStringLiteral("等待支付，请使用微信/支付宝扫码…"));
    QCOMPARE(parts(w).qrLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(94, 94), QColor(Qt::blue));
}

void MainWindowFlowTest::paidWithoutDownloadDataRetriesThreeTimesThenGivesUp_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // A list that holds orders, just not the one paid for, is not logged. An empty list and a
    // failed request are.
    QTest::addColumn<bool>("logged");

    // Only orders of other applications and another order number: no address to adopt.
    QTest::newRow("order number not listed")
        << 200
        << ordersJson({{QStringLiteral("SN-OTHER"), QStringLiteral("Lumen 2021"), QStringLiteral("2024-01-01"),
                        QStringLiteral("Lumen.zip")}})
        << false;
    QTest::newRow("empty list") << 200 << QByteArray(R"({"data":[]})") << true;
    QTest::newRow("request failed") << 502 << QByteArray("bad gateway") << true;
}

void MainWindowFlowTest::paidWithoutDownloadDataRetriesThreeTimesThenGivesUp()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, logged);

    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-R"), 99.5}})));
    // Paid from the first check on, so what is left to go wrong is the fetch of the download data.
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kPaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    // Changed only after the order has been made: the silent lookup while typing still got the
    // normal empty answer. The first check is three seconds off, which leaves time for this.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(body, status));
    // Leaves the lookup made while typing out of the count below.
    const int lookups = server->requestsFor(kOrdersPath).size();

    const QString failure = QStringLiteral("支付成功，但获取下载地址失败，请点击侧栏「在线客服」处理");
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).payStatusLabel->text(), QStringLiteral("已支付，正在确认…"), kNetworkTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).payStatusLabel->text(), failure, kNetworkTimeout);
    // The first fetch and three retries.
    QCOMPARE(server->requestsFor(kOrdersPath).size() - lookups, 4);
    // The payment is settled with the first paid answer; only the order list is asked for again.
    QCOMPARE(server->requestsFor(kCheckPath).size(), 1);
    QCOMPARE(parts(w).pageStack->currentIndex(), 1);
    QVERIFY(!parts(w).pollTimer->isActive());
    // Nothing half-finished is kept: without an address there is no download to take up.
    QVERIFY(w.purchaseFlow().downloadUrl().isEmpty());
    QVERIFY(!w.purchaseFlow().downloadTakenUp());
    QCOMPARE(logMessages().contains(QStringLiteral("orders 接口失败（取下载信息）")), logged);
    QVERIFY(answerer->boxes.isEmpty());
}

void MainWindowFlowTest::downloadDataGivenUpAfterLeavingThePaymentPageIsToldInABox()
{
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-G"), 99.5}})));
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kPaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    // The download data never comes; the customer goes back while it is being confirmed.
    TestHttpServer::Reply failing = TestHttpServer::Reply::text("bad gateway", 502);
    // Spreads the failing attempts out, so that the customer can leave the page before the last
    // one is over.
    failing.delayMs = 300;
    server->setReply(kOrdersPath, failing);
    // Going back must come after the payment is known and before the data is given up; this text
    // marks that stretch.
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).payStatusLabel->text(), QStringLiteral("已支付，正在确认…"), kNetworkTimeout);
    invoke(w, "onBackToSelection");
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);

    const QString failure = QStringLiteral("支付成功，但获取下载地址失败，请点击侧栏「在线客服」处理");
    // On the payment page the failure goes into the status line, which nobody sees from the
    // selection page. So it has to come as a box.
    QTRY_VERIFY_WITH_TIMEOUT(!answerer->boxes.isEmpty(), kNetworkTimeout);
    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(answerer->boxes.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->boxes.first().text, failure);
    QCOMPARE(answerer->boxes.first().icon, QMessageBox::Information);
    // The message must not pull the customer back to the payment page.
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
}

void MainWindowFlowTest::leavingThePaymentPageChecksItsCodeMoreSlowlyAndTheNextClickOrdersAgain()
{
    // The first order takes the queued answer and later ones get SN-L2, so the number shown tells
    // which order the window is on.
    server->queueReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-L1"), 99.5}})));
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-L2"), 99.5}})));
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));

    QPushButton *back = nullptr;
    // Found by its caption and clicked like a user would, instead of calling the slot.
    for (QPushButton *button : parts(w).paymentPage->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("返回修改"))
            back = button;
    QVERIFY(back);
    // Counted before going back, since that very click starts another lookup.
    const int ordersBeforeBack = server->requestsFor(kOrdersPath).size();
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    // The column is 430 wide on the payment page only and shrinks back here.
    QCOMPARE(parts(w).leftColumn->width(), 330);
    // The code left behind may still be paid: it is checked on, more slowly.
    QVERIFY(parts(w).pollTimer->isActive());
    QVERIFY(!parts(w).waitingDots->isVisible());
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
    // What the number owns is asked for at once; the price comes back with the answer.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kOrdersPath).size(), ordersBeforeBack + 1, kNetworkTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).mainButtonSubLabel->text(), QStringLiteral("￥99.50"), kNetworkTimeout);
    QVERIFY(parts(w).mainButtonSubLabel->isVisible());
    QVERIFY(parts(w).mainButton->isEnabled());

    // No paid order was found for the number, so the click makes a new order instead of going back
    // to the old code.
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    QVERIFY(waitForPage(w, 1));
    QTRY_COMPARE_WITH_TIMEOUT(w.purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-L2"), kNetworkTimeout);
    QCOMPARE(server->requestsFor(kCreatePath).size(), 2);
    // The next check on its 3-second tick asks for the new order only; the one left behind waits
    // for every fifth tick.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kCheckPath).size(), 1, kNetworkTimeout);
    QCOMPARE(formValue(server->requestsFor(kCheckPath).first().body, QStringLiteral("id")), QStringLiteral("SN-L2"));
}

void MainWindowFlowTest::numberWhosePaidOrdersAreUnknownIsLookedUpBeforeItBuys_data()
{
    // The number is remembered from an earlier purchase of Tessara 2021; the backend is down at start.
    QTest::addColumn<bool>("listDownAtStart");
    QTest::addColumn<bool>("lookupWorksLater");
    QTest::addColumn<bool>("clickBuy");
    QTest::addColumn<int>("listDelayMs");
    QTest::newRow("the list loaded after 重试 brings the lookup again") << true << true << false << 0;
    QTest::newRow("a click on the main button looks the number up first") << false << true << true << 0;
    QTest::newRow("a list that comes after the failed lookup, then a click") << false << true << true << 1500;
    QTest::newRow("a lookup that fails again at the click orders nothing") << false << false << true << 0;
}

void MainWindowFlowTest::numberWhosePaidOrdersAreUnknownIsLookedUpBeforeItBuys()
{
    QFETCH(bool, listDownAtStart);
    QFETCH(bool, lookupWorksLater);
    QFETCH(bool, clickBuy);
    QFETCH(int, listDelayMs);
    // Written before the window is made, so the number is there at start-up and looked up without
    // typing.
    QFile remembered(phoneFilePath());
    QVERIFY(remembered.open(QIODevice::WriteOnly));
    remembered.write(kPhone.toUtf8());
    remembered.close();
    if (listDownAtStart)
        server->setReply(kProductsPath, TestHttpServer::Reply::text("down", 503));
    if (listDelayMs > 0) {
        TestHttpServer::Reply late = TestHttpServer::Reply::json(defaultProductsJson());
        late.delayMs = listDelayMs;
        server->setReply(kProductsPath, late);
    }
    server->setReply(kOrdersPath, TestHttpServer::Reply::text("down", 503));
    // An order would succeed if the window sent one, so the count of zero further down proves that
    // it held back.
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-2ND"), 99.5}})));

    auto window = makeWindow();
    MainWindow &w = *window;
    parts(w).savePathEdit->setText(saveDir->path());
    QSignalSpy lookups(parts(w).api, &ApiClient::ordersFetched);
    QVERIFY(lookups.wait(kNetworkTimeout)); // the silent lookup of the remembered number fails
    // The signal's second argument says whether the lookup succeeded.
    QCOMPARE(lookups.first().at(1).toBool(), false);
    // Waits until the start-up has settled, one way or the other, before anything is repaired.
    if (listDownAtStart)
        QTRY_COMPARE_WITH_TIMEOUT(parts(w).bannerLabel->text(), QStringLiteral("无法连接服务器，请检查网络后点击重试。"),
                                  kNetworkTimeout);
    else
        QTRY_VERIFY_WITH_TIMEOUT(parts(w).mainButton->isEnabled(), kNetworkTimeout);
    // Every lookup made so far has failed: the one after the remembered number's typing pause, and
    // the one of a list that loads once that pause is over (on a loaded machine, the list can).
    QTRY_VERIFY_WITH_TIMEOUT(!parts(w).phoneLookupTimer->isActive() && !w.purchaseFlow().lookupPending(), kNetworkTimeout);
    // The number of lookups so far can differ from run to run, so what follows is measured against
    // it.
    const int lookupsBefore = lookups.size();
    if (listDownAtStart)
        server->setReply(kProductsPath, TestHttpServer::Reply::json(defaultProductsJson()));
    // The order is for Tessara 2021, the version recommended and therefore selected, so it must
    // turn the main button into a download.
    if (lookupWorksLater)
        server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-2021"), QStringLiteral("Tessara 2021"),
                                                                               QStringLiteral("2024-01-01"), QStringLiteral("T2021.zip")}})));
    if (listDownAtStart)
        QTest::mouseClick(parts(w).retryButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).mainButton->isEnabled(), kNetworkTimeout);
    QCOMPARE(parts(w).productCombo->currentText(), QStringLiteral("Tessara 2021  [推荐]"));

    if (clickBuy) {
        QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活")); // not knowable yet
        QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    }
    // One lookup more: at the list loaded after 重试, or at the click.
    QTRY_COMPARE_WITH_TIMEOUT(lookups.size(), lookupsBefore + 1, kNetworkTimeout);
    QTest::qWait(300); // an order or a lookup that went out now would have reached the server
    QCOMPARE(lookups.size(), lookupsBefore + 1);
    // Zero in all rows: a number whose history is unknown must not be charged again for what it
    // may already own, and a failed lookup is not the same as no orders.
    QCOMPARE(server->requestsFor(kCreatePath).size(), 0);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    if (lookupWorksLater) {
        // The bought version is offered again, never for sale a second time.
        QVERIFY(parts(w).returningCard->isVisible());
        QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("重 新 下 载"));
        QVERIFY(parts(w).mainButtonSubLabel->isHidden());
        QVERIFY(answerer->boxes.isEmpty());
    } else {
        // The failed lookup is told in one box, and the controls come back so that the customer
        // can try again.
        QCOMPARE(answerer->boxes.size(), 1);
        QCOMPARE(answerer->boxes.first().title, QStringLiteral("提示"));
        QCOMPARE(answerer->boxes.first().text, QStringLiteral("无法确认购买记录，请检查网络后点击重试。"));
        QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
        QVERIFY(parts(w).mainButton->isEnabled());
        QVERIFY(parts(w).productCombo->isEnabled());
    }
}

void MainWindowFlowTest::versionListAndMainButtonStayDisabledWhileTheOrderIsCreated()
{
    // Entries without a price: the amount shown falls back to the product the order was made for.
    TestHttpServer::Reply held = TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-HELD"), 0}}));
    // Keeps the order open long enough for the attempts below to fall into the gap.
    held.delayMs = 1500;
    server->setReply(kCreatePath, held);
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("正在创建订单..."));
    QVERIFY(!parts(w).mainButton->isEnabled());
    QVERIFY(!parts(w).productCombo->isEnabled());
    // A user reaching for another version meanwhile changes nothing.
    QTest::keyClick(parts(w).productCombo, Qt::Key_Up);
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    QCOMPARE(parts(w).productCombo->currentIndex(), 1);

    QVERIFY(waitForPage(w, 1));
    QCOMPARE(parts(w).payTitleLabel->text(), QStringLiteral("Tessara 2021"));
    // 99.50 is the price of product 21. With no price in the order, a changed selection would have
    // shown up in this amount.
    QCOMPARE(parts(w).payAmountLabel->text(),
             QStringLiteral("应付金额：<span style='color:#E60012;font-weight:bold;'>￥99.50</span> 元/永久激活"));
    const QList<TestHttpServer::Request> creates = server->requestsFor(kCreatePath);
    // The second click, on the disabled button, has added no order.
    QCOMPARE(creates.size(), 1);
    QCOMPARE(formValue(creates.first().body, QStringLiteral("id")), QStringLiteral("21"));
    QVERIFY(parts(w).productCombo->isEnabled());
}

void MainWindowFlowTest::regenerateClickedTwiceCreatesOneOrder()
{
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-R1"), 99.5}})));
    // Enough unpaid answers to let the first code expire.
    for (int i = 0; i < 200; ++i)
        server->queueReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    answerChecksUntilExpired(w);
    QVERIFY(parts(w).regenerateButton->isVisible());

    TestHttpServer::Reply held = TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::blue), QStringLiteral("SN-R2"), 99.5}}));
    // The second click has to come while the first one's order is still on its way.
    held.delayMs = 1000;
    server->setReply(kCreatePath, held);
    QTest::mouseClick(parts(w).regenerateButton, Qt::LeftButton);
    QTest::mouseClick(parts(w).regenerateButton, Qt::LeftButton);
    // The polling starts again only with the new code, so an active timer means the order has
    // arrived.
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).pollTimer->isActive(), kNetworkTimeout);
    QTest::qWait(1500); // a second order would have been answered by now
    // The original order and one for the new code; the second click adds nothing.
    QCOMPARE(server->requestsFor(kCreatePath).size(), 2);
    QCOMPARE(parts(w).qrLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(94, 94), QColor(Qt::blue));
}

void MainWindowFlowTest::paidAnswerOfTheOrderLeftBehindStillLeadsToItsPaidPage()
{
    // The order queued first is the one left behind; the later one gets SN-NEW.
    server->queueReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-OLD"), 99.5}})));
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-NEW"), 99.5}})));
    // The first order's check is still on its way when the user has moved on; it answers "paid".
    TestHttpServer::Reply stale = TestHttpServer::Reply::json(kPaid);
    stale.delayMs = 2500;
    // Only the first check is slow and paid. Checks after it are answered at once and say unpaid,
    // so the order that gets paid is SN-OLD.
    server->queueReply(kCheckPath, stale);
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    // The check must have reached the server before the page is left; otherwise the paid answer
    // would go to another request.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kCheckPath).size(), 1, kNetworkTimeout);

    QPushButton *back = nullptr;
    for (QPushButton *button : parts(w).paymentPage->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("返回修改"))
            back = button;
    QVERIFY(back);
    // Set up while the first check is open, so the next signal may be its answer.
    QSignalSpy checked(parts(w).api, &ApiClient::paymentChecked);
    QTest::mouseClick(back, Qt::LeftButton);
    // A new order is made while the old check is still unanswered.
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    QVERIFY(waitForPage(w, 1));
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kCreatePath).size(), 2, kNetworkTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).pollTimer->isActive(), kNetworkTimeout);

    // The first order was paid after all: its paid page comes, and the newer code, still unpaid, is
    // checked on.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-OLD"), QStringLiteral("Tessara 2021"),
                                                                           QStringLiteral("2024-01-01"), QStringLiteral("T2021.zip")}})));
    const int ordersBefore = server->requestsFor(kOrdersPath).size();
    QVERIFY(checked.wait(kNetworkTimeout)); // the stale answer
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).pageStack->currentIndex(), 2, kNetworkTimeout);
    // The page belongs to the order that was paid and not to the one made last.
    QCOMPARE(parts(w).orderSnLabel->text(), QStringLiteral("SN-OLD"));
    // One fetch is enough, as the order is in the list.
    QCOMPARE(server->requestsFor(kOrdersPath).size(), ordersBefore + 1);
    QCOMPARE(formValue(server->requestsFor(kOrdersPath).last().body, QStringLiteral("phone")), kPhone);
    QVERIFY(parts(w).pollTimer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(server->requestsFor(kCheckPath).size() > 1, kNetworkTimeout);
    const QList<TestHttpServer::Request> checks = server->requestsFor(kCheckPath);
    // Starts at 1, because the first check was the slow one for SN-OLD. Once that is paid, only
    // the newer order is asked about.
    for (int i = 1; i < checks.size(); ++i)
        QCOMPARE(formValue(checks.at(i).body, QStringLiteral("id")), QStringLiteral("SN-NEW"));
}

// ---------------------------------------------------------------------------------------------
// The contract through the widgets (paid answers after going back: see
// paidAnswerOfTheOrderLeftBehindStillLeadsToItsPaidPage; closing during a transfer and a late card
// answer during one: tst_paidflow).

namespace {
// Matches the caption exactly, hidden buttons included. Null if there is none; callers hand the
// result straight to mouseClick(), so a changed caption has to be changed in their texts too.
QPushButton *buttonNamed(QWidget *page, const QString &text)
{
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
} // namespace

void MainWindowFlowTest::contractPaymentMadeBeforeGoingBackIsLookedUpBeforeOrderingAgain()
{
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-1"), 99.5}})));
    // The check goes on saying unpaid for the whole test, so the payment can be noticed only
    // through the order list.
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    // Paid on the phone; the user goes back before any check has said so.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-1"), QStringLiteral("Tessara 2021"),
                                                                           QStringLiteral("2025-01-01"), QStringLiteral("T2021.zip")}})));
    // Taken after the order list has been changed and before going back, so the count below starts
    // with the lookup that can find the payment.
    const int lookups = server->requestsFor(kOrdersPath).size();
    QTest::mouseClick(buttonNamed(parts(w).paymentPage, QStringLiteral("返回修改")), Qt::LeftButton);
    // Clicked at once, before the lookup has been answered: this is the moment at which the window
    // could sell the same version twice.
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(w).mainButtonLabel->text(), QStringLiteral("重 新 下 载"), kNetworkTimeout);
    // One lookup at going back, at once, and at most one more after the click.
    QVERIFY(server->requestsFor(kOrdersPath).size() >= lookups + 1);
    QVERIFY(server->requestsFor(kOrdersPath).size() <= lookups + 2);
    // Just the original order; the click was answered with the purchase found and not with a
    // second order.
    QCOMPARE(server->requestsFor(kCreatePath).size(), 1);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
}

void MainWindowFlowTest::contractClicksWhileAnOrderIsBeingCreatedCreateNothingMore()
{
    TestHttpServer::Reply slow = TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-1"), 99.5}}));
    // Keeps the order open while the further attempts are made.
    slow.delayMs = 1500;
    server->setReply(kCreatePath, slow);
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    // The first request has arrived, so what follows is clearly a second attempt.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kCreatePath).size(), 1, kNetworkTimeout);
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("正在创建订单..."));
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    // The other way to the main button's action; it has to be closed as well while an order is
    // under way.
    QTest::keyClick(parts(w).phoneEdit, Qt::Key_Return);
    QVERIFY(waitForPage(w, 1));
    QCOMPARE(server->requestsFor(kCreatePath).size(), 1);
}

void MainWindowFlowTest::contractLateCardAnswerLeavesTheOrderBeingPaid()
{
    // The number owns 2019 while 2021 is selected. So the card appears, yet the main button still
    // sells, and both can be clicked.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-19"), QStringLiteral("Tessara 2019"),
                                                                           QStringLiteral("2024-01-01"), QStringLiteral("T2019.zip")}})));
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-NEW"), 99.5}})));
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    QTest::keyClicks(parts(w).phoneEdit, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).returningCard->isVisible(), kNetworkTimeout);
    // The card's lookup is slow; meanwhile the user buys another version.
    TestHttpServer::Reply slowCard = TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-19"), QStringLiteral("Tessara 2019"),
                                                                             QStringLiteral("2024-01-01"), QStringLiteral("T2019.zip")}}));
    slowCard.delayMs = 1500;
    // Queued, so only the next request for orders is slow; the reply set above answers the ones
    // after it.
    server->queueReply(kOrdersPath, slowCard);
    // Created after the lookup while typing has been answered, so the signal waited for below is
    // the card's.
    QSignalSpy answers(parts(w).api, &ApiClient::ordersFetched);
    QTest::mouseClick(parts(w).returningCard, Qt::LeftButton);
    QTest::mouseClick(parts(w).mainButton, Qt::LeftButton);
    QVERIFY(waitForPage(w, 1));
    QVERIFY(answers.wait(kNetworkTimeout)); // the card's answer
    // Time for the window to act on the answer if it were going to.
    QTest::qWait(100);
    QCOMPARE(parts(w).pageStack->currentIndex(), 1);
    QVERIFY(parts(w).pollTimer->isActive());
    // The late answer concerns SN-19. It must neither change the page nor replace the order being
    // paid, nor stop its checks.
    QCOMPARE(w.purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-NEW"));
    QVERIFY(answerer->boxes.isEmpty());
}

void MainWindowFlowTest::contractGoingBackGivesUpTheNewCodeAskedFor()
{
    server->setReply(kCreatePath, TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::red), QStringLiteral("SN-E1"), 99.5}})));
    server->setReply(kCheckPath, TestHttpServer::Reply::json(kUnpaid));
    auto window = loadedWindow();
    MainWindow &w = *window;
    orderWithPhone(w);
    QVERIFY(waitForPage(w, 1));
    answerChecksUntilExpired(w);
    QVERIFY(parts(w).regenerateButton->isVisible());
    // The new code is slow to come; the user goes back.
    TestHttpServer::Reply slow = TestHttpServer::Reply::json(createJson({{2, pngBase64(Qt::blue), QStringLiteral("SN-E2"), 99.5}}));
    // Both the new code and the lookup at going back are held for a second, so the page is left
    // with the two of them open.
    slow.delayMs = 1000;
    server->setReply(kCreatePath, slow);
    TestHttpServer::Reply slowLookup = TestHttpServer::Reply::json(R"({"data":[]})");
    slowLookup.delayMs = 1000;
    server->setReply(kOrdersPath, slowLookup);
    QTest::mouseClick(parts(w).regenerateButton, Qt::LeftButton);
    // Gives up the code that was just asked for. The order may still be answered, but it must no
    // longer open the payment page.
    QTest::mouseClick(buttonNamed(parts(w).paymentPage, QStringLiteral("返回修改")), Qt::LeftButton);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("立 即 激 活"));
    // Usable at once, although neither of the two requests has been answered.
    QVERIFY(parts(w).mainButton->isEnabled());
    // Longer than both delays, so the two answers have come in before the state is checked again.
    QTest::qWait(2500);
    QCOMPARE(parts(w).pageStack->currentIndex(), 0);
    // Still the expired order: the late answer with SN-E2 was not taken over.
    QCOMPARE(w.purchaseFlow().shownPayment().orderSn, QStringLiteral("SN-E1"));
}

void MainWindowFlowTest::contractListSelectsTheVersionOfTheOrderTakenUp()
{
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-19"), QStringLiteral("Tessara 2019"),
                                                                           QStringLiteral("2024-01-01"), QStringLiteral("T2019.zip")}})));
    auto window = loadedWindow();
    MainWindow &w = *window;
    // The recommendation is 2021, so the selection has to move for the 2019 order to be shown.
    QCOMPARE(parts(w).productCombo->currentText(), QStringLiteral("Tessara 2021  [推荐]"));
    QTest::keyClicks(parts(w).phoneEdit, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).returningCard->isVisible(), kNetworkTimeout);
    // Takes up the order found for the number and leads to the paid page without a new order.
    QTest::mouseClick(parts(w).returningCard, Qt::LeftButton);
    QVERIFY(waitForPage(w, 2));
    QTest::mouseClick(buttonNamed(parts(w).paidPage, QStringLiteral("返回首页重新选择")), Qt::LeftButton);
    // The button downloads the 2019 archive: the list says so, and so does the size line.
    QCOMPARE(parts(w).mainButtonLabel->text(), QStringLiteral("重 新 下 载"));
    // The selection follows the order taken up. Left at 2021, the list would name one version
    // while the button downloads another.
    QCOMPARE(parts(w).productCombo->currentText(), QStringLiteral("Tessara 2019"));
    // The 1.2 GB come from the brief of the 2019 entry in the default list.
    QCOMPARE(parts(w).sizeLabel->text(), QStringLiteral("安装包1.2GB，预计1-2分钟可完成下载"));
}

void MainWindowFlowTest::contractChangedNumberTakesTheCardAwayAtOnce()
{
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(ordersJson({{QStringLiteral("SN-19"), QStringLiteral("Tessara 2019"),
                                                                           QStringLiteral("2024-01-01"), QStringLiteral("T2019.zip")}})));
    auto window = loadedWindow();
    MainWindow &w = *window;
    QTest::keyClicks(parts(w).phoneEdit, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(w).returningCard->isVisible(), kNetworkTimeout);
    // The changed number owns nothing, so its own answer cannot bring the card back.
    server->setReply(kOrdersPath, TestHttpServer::Reply::json(R"({"data":[]})"));
    // Swaps the last digit, 13812345678 becoming 13812345679, which is valid too and is looked up
    // in its turn.
    QTest::keyClick(parts(w).phoneEdit, Qt::Key_Backspace);
    QTest::keyClicks(parts(w).phoneEdit, QStringLiteral("9"));
    // Read before the event loop could bring an answer: the card has to go with the keystroke,
    // since it speaks of the old number's purchase.
    QVERIFY(!parts(w).returningCard->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(server->requestsFor(kOrdersPath).size(), 2, kNetworkTimeout);
    // The request has arrived at the server, but its answer may still be on the way; this lets it
    // be handled before the last look.
    QTest::qWait(200);
    QVERIFY(!parts(w).returningCard->isVisible());
}

QTEST_MAIN(MainWindowFlowTest)
#include "tst_mainwindowflow.moc"
