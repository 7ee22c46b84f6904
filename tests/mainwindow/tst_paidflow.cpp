// The real window against a scripted backend on 127.0.0.1: the paid page with its download,
// extraction and opening, returning customers, my orders and customer service. What the window
// would open goes to a recording opener; every modal box is answered and recorded.

#include "diag/logging.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "flowtestsupport.h"
#include "mainwindow/compactcombo.h"
#include "mainwindow/mainwindow.h"
#include "windowparts.h"
#include "startuplogwatch.h"
#include "testhttpserver.h"
#include "widgets/orderdialog.h"
#include "widgets/progresspanel.h"
#include "widgets/sidebar.h"
#include "zipbuilder.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>
#include <memory>

using Reply = TestHttpServer::Reply;

namespace {

const QString kPhone = QStringLiteral("13812345678");
const QString kOtherPhone = QStringLiteral("13900001111");

QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = char(seed >> 24);
    }
    return data;
}

} // namespace

class PaidFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholePurchaseRoadEndsInTheOpenedExtractionFolder();
    void returningCustomerDownloadsTheChosenYearFromTheSelectionPage();
    void returningCustomerWithTheArchiveOnDiskIsOfferedToOpenIt();
    void returningCardLookupFailures_data();
    void returningCardLookupFailures();
    void returningCardWithAnotherNumberAdoptsThatNumbersOrder();
    void silentLookupShowsNoCardForFailuresOrOtherApplications_data();
    void silentLookupShowsNoCardForFailuresOrOtherApplications();

    void orderWithoutAddressFromMyOrdersAdoptsNothing();
    void myOrdersDownloadStartsAtOnceWithoutTheReminder();
    void myOrdersArchiveOnDiskIsNotExtractedDuringADownload();
    void myOrdersRefusesEmptyOrMalformedNumbers_data();
    void myOrdersRefusesEmptyOrMalformedNumbers();
    void myOrdersStatusLine_data();
    void myOrdersStatusLine();

    void reminderClosedThroughTitleBarStartsNoDownload();
    void failedDownloadOffersRetry_data();
    void failedDownloadOffersRetry();
    void pauseShowsOnBothPanels();
    void lateCardAnswerDuringADownloadRaisesNoBox();
    void closingDuringDownloadKeepsItsProgressForTheNextRun_data();
    void closingDuringDownloadKeepsItsProgressForTheNextRun();
    void droppedConnectionShowsTheRetryOnThePanelAndEndsWhole();
    void closingDuringExtractionStopsAndRemovesTheFolder();
    void extractionFailureLeavesNoFolderAndOpenFileExtractsAgain_data();
    void extractionFailureLeavesNoFolderAndOpenFileExtractsAgain();
    void aDamagedArchiveIsDownloadedAgainAndOpened_data();
    void aDamagedArchiveIsDownloadedAgainAndOpened();
    void anArchiveThatLostItsDigestIsDownloadedAgain_data();
    void anArchiveThatLostItsDigestIsDownloadedAgain();
    void anotherOrderAfterAFinishedDownloadIsCaptionedForItsOwnFiles();
    void eachExtractionOpensOrRemovesItsOwnFolder();
    void archiveThatIsNoZipIsShownInTheFileManager();
    void backendFileNameNeverReachesOutsideTheSaveFolder();
    void fileFolderButtonFallsBack();

    void copyingTheOrderNumber();
    void tutorialOpensOnlyWebAddresses_data();
    void tutorialOpensOnlyWebAddresses();
    void serviceBeforeTheInitAnswerAsksOnceMore();
    void serviceWithItsData_data();
    void serviceWithItsData();

    void myOrdersDuringThePaymentConfirmationStillLeadsToThePaidPage();
    void takingUpAnotherOrderDuringPaymentStillConfirmsTheCodeShown();
    void anotherOrderIsRefusedWhileADownloadRuns_data();
    void anotherOrderIsRefusedWhileADownloadRuns();
    void listLoadedDuringADownloadKeepsTheVersionListDisabled();
    void progressStaysInViewAndSaysWhatRuns_data();
    void progressStaysInViewAndSaysWhatRuns();

private:
    // Opens the my-orders dialog through the side bar, as a user would.
    void openMyOrders(MainWindow &window);
    // Waits until the dialog lists the order, then clicks its "下载".
    bool clickDialogDownload(MainWindow &window, const QString &orderSn);
    // Clicks the button of that caption on the page.
    static bool clickButton(QWidget *page, const QString &caption);
    std::unique_ptr<MainWindow> makeWindow();
    // A window whose first requests have been answered.
    std::unique_ptr<MainWindow> readyWindow();
    void typePhone(MainWindow &window, const QString &phone);
    // Takes up a paid order of the file path on the server, as the card or the dialog would.
    void adoptOrder(MainWindow &window, const ApiClient::PaidOrderInfo &order);
    void adopt(MainWindow &window, const QString &file, const QString &desc = QString());
    QString fileUrl(const QString &file) const { return server.url(QStringLiteral("/files/") + file); }
    void serveArchive(const QString &file, const QByteArray &bytes, int chunkSize = 0, int chunkDelayMs = 0);
    QByteArray zipOf(const ZipBuilder &builder);
    static QString mainCaption(MainWindow &window) { return parts(window).mainButtonLabel->text(); }

    FlowWindowFixture fixture;
    TestHttpServer &server = fixture.server;
    std::shared_ptr<RecordingOpener> &opener = fixture.opener;
    std::unique_ptr<ModalAnswerer> &answerer = fixture.answerer;
    std::unique_ptr<QTemporaryDir> &saveDir = fixture.saveDir;
    QMap<QString, QByteArray> archiveFiles;
    QByteArray archive;
};

void PaidFlowTest::initTestCase()
{
    QVERIFY(fixture.start());
    archiveFiles = {{QStringLiteral("setup.exe"), pseudoRandom(300000, 1)},
                    {QStringLiteral("说明.txt"), QByteArray("安装前请关闭杀毒软件\n")},
                    {QStringLiteral("data/core.bin"), pseudoRandom(200000, 2)}};
    ZipBuilder builder;
    for (auto it = archiveFiles.cbegin(); it != archiveFiles.cend(); ++it)
        builder.add(it.key().toUtf8(), it.value(), true);
    archive = zipOf(builder);
    QVERIFY(!archive.isEmpty());
}

void PaidFlowTest::init()
{
    QVERIFY(fixture.reset(R"({"data":{"products":[)"
                          R"({"id":20,"name":"Tessara 2020","version":"2020","brief":"约 850 MB","price":49},)"
                          R"({"id":22,"name":"Tessara 2022","version":"2022","brief":"约 2.1 GB","price":99}]}})"));
}

void PaidFlowTest::cleanup()
{
    fixture.finish();
}

QByteArray PaidFlowTest::zipOf(const ZipBuilder &builder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    if (!builder.write(path))
        return {};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

std::unique_ptr<MainWindow> PaidFlowTest::makeWindow()
{
    auto window = std::make_unique<MainWindow>(fixture.options());
    window->show();
    return window;
}

std::unique_ptr<MainWindow> PaidFlowTest::readyWindow()
{
    auto window = makeWindow();
    // Checked by the callers through productsLoaded.
    (void)QTest::qWaitFor([&] { return window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived(); }, 15000);
    parts(*window).savePathEdit->setText(saveDir->path());
    return window;
}

void PaidFlowTest::typePhone(MainWindow &window, const QString &phone)
{
    parts(window).phoneEdit->clear();
    QTest::keyClicks(parts(window).phoneEdit, phone);
}

void PaidFlowTest::adopt(MainWindow &window, const QString &file, const QString &desc)
{
    ApiClient::PaidOrderInfo order;
    order.orderSn = QStringLiteral("SN-ADOPTED");
    order.name = QStringLiteral("Tessara 2022");
    order.url = fileUrl(file);
    order.file = file;
    order.desc = desc;
    adoptOrder(window, order);
}

void PaidFlowTest::adoptOrder(MainWindow &window, const ApiClient::PaidOrderInfo &order)
{
    // Taken up as a returning customer would: the number's paid order, through the card.
    server.setReply("/api/soft/orders",
                    TestHttpServer::Reply::json(ordersAnswer({paidOrderJson(order.orderSn, order.name,
                                                                            QStringLiteral("2024-01-01 10:00:00"),
                                                                            order.url, order.file, order.desc)})));
    // A number not looked up yet in this window, on the page that shows the card.
    static int numbers = 0;
    invoke(window, "onBackToSelection");
    typePhone(window, QStringLiteral("1370000%1").arg(++numbers, 4, 10, QLatin1Char('0')));
    QTRY_VERIFY_WITH_TIMEOUT(parts(window).returningCard->isVisible(), 10000);
    QTest::mouseClick(parts(window).returningCard, Qt::LeftButton);
    if (!order.url.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(parts(window).pageStack->currentIndex(), 2, 10000);
}

void PaidFlowTest::serveArchive(const QString &file, const QByteArray &bytes, int chunkSize, int chunkDelayMs)
{
    fixture.serveFile(QByteArray("/files/") + file.toUtf8(), bytes, chunkSize, chunkDelayMs);
}

void PaidFlowTest::openMyOrders(MainWindow &window)
{
    for (QLabel *label : parts(window).sideBar->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("我的订单")) {
            QTest::mouseClick(label->parentWidget(), Qt::LeftButton);
            return;
        }
    }
    QFAIL("no 我的订单 in the side bar");
}

bool PaidFlowTest::clickDialogDownload(MainWindow &window, const QString &orderSn)
{
    const auto findButton = [&]() -> QPushButton * {
        if (!parts(window).orderDialog || !parts(window).orderDialog->isVisible())
            return nullptr;
        for (QLabel *line : parts(window).orderDialog->findChildren<QLabel *>()) {
            if (!line->text().startsWith(QStringLiteral("订单号：") + orderSn + QStringLiteral("　")))
                continue;
            if (auto *button = line->parentWidget()->findChild<QPushButton *>())
                return button;
        }
        return nullptr;
    };
    if (!QTest::qWaitFor([&] { return findButton() != nullptr; }, 15000))
        return false;
    findButton()->click();
    return true;
}

bool PaidFlowTest::clickButton(QWidget *page, const QString &caption)
{
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        if (button->text() == caption) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

void PaidFlowTest::wholePurchaseRoadEndsInTheOpenedExtractionFolder()
{
    const QString file = QStringLiteral("Tessara2022.zip");
    serveArchive(file, archive, 16384, 40);
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN2022A"))));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
    const StartupLogWatch log;
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());

    // Products: the newest compatible version is recommended.
    QCOMPARE(window->purchaseFlow().currentProduct().name, QStringLiteral("Tessara 2022"));
    QCOMPARE(mainCaption(*window), QStringLiteral("立 即 激 活"));
    QSignalSpy lookups(parts(*window).api, &ApiClient::ordersFetched);
    typePhone(*window, kPhone);
    QVERIFY(lookups.wait(30000)); // the silent lookup: nothing bought yet
    QVERIFY(parts(*window).returningCard->isHidden());

    // Order, payment, paid.
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN2022A"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024-01-11 14:05:52"), fileUrl(file), file,
                                                            QStringLiteral("https://help.example/tutorial"))})));
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentIndex(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentIndex(), 2, 15000);
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN2022A"));
    QCOMPARE(parts(*window).orderProductLabel->text(), QStringLiteral("Tessara 2022"));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("点 击 下 载"));

    // "点 击 下 载": the reminder, then the download on both panels.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 1);
    QCOMPARE(answerer->seen.last().title, QStringLiteral("安装提醒"));
    QVERIFY(parts(*window).downloadService);
    QSignalSpy progress(parts(*window).downloadService, &DownloadService::progress);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 3, 10000);
    QVERIFY(busy(*window));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("下载中..."));
    QVERIFY(!parts(*window).downloadButton->isEnabled());
    QVERIFY(!parts(*window).phoneEdit->isEnabled());
    QVERIFY(parts(*window).paidProgressPanel->isVisible());
    QVERIFY(parts(*window).selectionProgressPanel->isVisibleTo(parts(*window).selectionPage));
    // What the bars draw; their accessible values follow at a reader's pace.
    const int paidValue = parts(*window).paidProgressPanel->shownPerMille();
    QVERIFY(paidValue > 0);
    QCOMPARE(parts(*window).selectionProgressPanel->shownPerMille(), paidValue);
    QVERIFY(window->grab().save(applicationDirectory() + QStringLiteral("/paid_page_downloading.png")));
    QVERIFY(log.contains(QStringLiteral("正在下载... ") + fileUrl(file)));

    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    const QString archivePath = QDir(saveDir->path()).filePath(file);
    QCOMPARE(window->purchaseFlow().downloadedFilePath(), archivePath);
    const SeenDialog done = answerer->seen.last();
    QCOMPARE(done.kind, QStringLiteral("information"));
    QCOMPARE(done.title, QStringLiteral("下载完成"));
    QCOMPARE(done.text, QStringLiteral("Tessara 安装包已下载完成！<br><br>点击「打开文件」按钮解压并打开安装文件目录。"
                                       "<br><br>【安装教程】<br>"
                                       "<a href=\"https://help.example/tutorial\">https://help.example/tutorial</a>"));
    QVERIFY(log.contains(QStringLiteral("下载完成！文件已保存到：")));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    QCOMPARE(mainCaption(*window), QStringLiteral("打 开 文 件"));
    QVERIFY(parts(*window).paidProgressPanel->isHidden());
    QVERIFY(parts(*window).phoneEdit->isEnabled());
    QVERIFY(window->grab().save(applicationDirectory() + QStringLiteral("/paid_page_downloaded.png")));

    // "打 开 文 件": extraction beside the archive, then the folder is opened.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QVERIFY(busy(*window));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("解压中..."));
    const QString target = QDir(saveDir->path()).filePath(QStringLiteral("Tessara2022_解压"));
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {target}, 20000);
    QVERIFY(!busy(*window));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    QCOMPARE(filesBelow(target), archiveFiles);
    QVERIFY(log.contains(QStringLiteral("开始解压：") + archivePath));
    QVERIFY(log.contains(QStringLiteral("解压完成：") + target));

    // A second click opens the folder again without extracting.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QCOMPARE(opener->folders, (QStringList {target, target}));
    QVERIFY(!busy(*window));
    QCOMPARE(log.newLines().filter(QStringLiteral("开始解压：")).size(), 1);
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 1);
}

void PaidFlowTest::returningCustomerDownloadsTheChosenYearFromTheSelectionPage()
{
    serveArchive(QStringLiteral("Tessara2022-new.zip"), archive);
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer(
                        {paidOrderJson(QStringLiteral("SN20"), QStringLiteral("Tessara 2020"), QStringLiteral("2023-05-01 10:00:00"),
                                       fileUrl(QStringLiteral("Tessara2020.zip")), QStringLiteral("Tessara2020.zip")),
                         paidOrderJson(QStringLiteral("SN22-OLD"), QStringLiteral("Tessara 2022 专业版"),
                                       QStringLiteral("2023-06-01 10:00:00"), fileUrl(QStringLiteral("Tessara2022-old.zip")),
                                       QStringLiteral("Tessara2022-old.zip")),
                         paidOrderJson(QStringLiteral("SN-OTHER"), QStringLiteral("Canvas Studio 2022"),
                                       QStringLiteral("2025-01-01 10:00:00"), fileUrl(QStringLiteral("other.zip")),
                                       QStringLiteral("other.zip")),
                         paidOrderJson(QStringLiteral("SN22-NEW"), QStringLiteral("Tessara 2022"), QStringLiteral("2024-02-01 10:00:00"),
                                       fileUrl(QStringLiteral("Tessara2022-new.zip")), QStringLiteral("Tessara2022-new.zip"))})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    parts(*window).productCombo->setCurrentIndex(0); // Tessara 2020, no warning on this machine
    typePhone(*window, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).returningCard->isVisible(), 30000);
    QCOMPARE(parts(*window).returningCardLabel->text(), QStringLiteral("你已购买 Tessara 2020 ／ "));
    QCOMPARE(window->purchaseFlow().knownPaidOrders().size(), 3);
    QCOMPARE(mainCaption(*window), QStringLiteral("重 新 下 载"));
    QVERIFY(window->grab().save(applicationDirectory() + QStringLiteral("/selection_page_returning_card.png")));

    parts(*window).productCombo->setCurrentIndex(1);
    QCOMPARE(mainCaption(*window), QStringLiteral("重 新 下 载"));
    QVERIFY(parts(*window).mainButtonSubLabel->isHidden());
    QVERIFY(parts(*window).mainButton->isEnabled());

    // The later of the two 2022 orders, downloaded on the selection page without the reminder.
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QVERIFY(parts(*window).downloadService);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(downloaded.wait(20000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    QCOMPARE(parts(*window).pageStack->currentIndex(), 0);
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 0);
    QCOMPARE(server.requestsFor("/files/Tessara2022-new.zip").size(), 1);
    QCOMPARE(window->purchaseFlow().takenUpOrderSn(), QStringLiteral("SN22-NEW"));
    QVERIFY(QFile::exists(QDir(saveDir->path()).filePath(QStringLiteral("Tessara2022-new.zip"))));
    QCOMPARE(mainCaption(*window), QStringLiteral("打 开 文 件"));
}

void PaidFlowTest::returningCustomerWithTheArchiveOnDiskIsOfferedToOpenIt()
{
    QFile onDisk(QDir(saveDir->path()).filePath(QStringLiteral("Tessara2022.zip")));
    QVERIFY(onDisk.open(QIODevice::WriteOnly));
    onDisk.write(archive);
    onDisk.close();
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN22"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024-02-01 10:00:00"),
                                                            fileUrl(QStringLiteral("Tessara2022.zip")),
                                                            QStringLiteral("Tessara2022.zip"))})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    typePhone(*window, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).returningCard->isVisible(), 30000);
    QCOMPARE(mainCaption(*window), QStringLiteral("打 开 文 件"));

    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    const QString target = QDir(saveDir->path()).filePath(QStringLiteral("Tessara2022_解压"));
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {target}, 20000);
    QCOMPARE(filesBelow(target), archiveFiles);
    QVERIFY(server.requestsFor("/files/Tessara2022.zip").isEmpty());
}

void PaidFlowTest::returningCardLookupFailures_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");
    QTest::newRow("lookup fails") << QByteArray("500") << QByteArray("{}")
                                  << QStringLiteral("获取订单失败，请检查网络后重试。");
    QTest::newRow("no orders at all") << QByteArray("200") << QByteArray(R"({"data":[]})")
                                      << QStringLiteral("获取订单失败，请检查网络后重试。");
    QTest::newRow("other applications only")
        << QByteArray("200")
        << ordersAnswer({paidOrderJson(QStringLiteral("X1"), QStringLiteral("Canvas Studio"), QStringLiteral("2024"),
                                       QStringLiteral("http://127.0.0.1:1/x.zip"), QStringLiteral("x.zip"))})
        << QStringLiteral("该手机号暂无已支付订单。");
}

void PaidFlowTest::returningCardLookupFailures()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN22"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024"), fileUrl(QStringLiteral("a.zip")),
                                                            QStringLiteral("a.zip"))})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    typePhone(*window, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).returningCard->isVisible(), 30000);

    // The field now holds another number: the card asks the backend about that one.
    server.setReply("/api/soft/orders", Reply::json(answer, status.toInt()));
    parts(*window).phoneLookupTimer->stop();
    parts(*window).phoneEdit->setText(kOtherPhone);
    parts(*window).phoneLookupTimer->stop();
    QSignalSpy fetched(parts(*window).api, &ApiClient::ordersFetched);
    QTest::mouseClick(parts(*window).returningCard, Qt::LeftButton);
    QVERIFY(fetched.wait(15000));
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.first().text, text);
    QCOMPARE(parts(*window).pageStack->currentIndex(), 0);
    QVERIFY(!window->purchaseFlow().downloadTakenUp());
}

void PaidFlowTest::returningCardWithAnotherNumberAdoptsThatNumbersOrder()
{
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-FIRST"), QStringLiteral("Tessara 2020"),
                                                            QStringLiteral("2024"), fileUrl(QStringLiteral("a.zip")),
                                                            QStringLiteral("a.zip"))})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    typePhone(*window, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).returningCard->isVisible(), 30000);

    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-SECOND"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024"), fileUrl(QStringLiteral("b.zip")),
                                                            QStringLiteral("b.zip"))})));
    parts(*window).phoneEdit->setText(kOtherPhone);
    parts(*window).phoneLookupTimer->stop();
    QTest::mouseClick(parts(*window).returningCard, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentIndex(), 2, 15000);
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN-SECOND"));
    QCOMPARE(window->purchaseFlow().downloadUrl(), fileUrl(QStringLiteral("b.zip")));
    const auto last = server.requestsFor("/api/soft/orders").last();
    QVERIFY(last.body.contains(kOtherPhone.toUtf8()));
    QVERIFY(answerer->seen.isEmpty());
}

void PaidFlowTest::silentLookupShowsNoCardForFailuresOrOtherApplications_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("lookup fails") << 500 << QByteArray("{}");
    QTest::newRow("other applications only")
        << 200
        << ordersAnswer({paidOrderJson(QStringLiteral("X1"), QStringLiteral("Canvas Studio 2022"), QStringLiteral("2024"),
                                       QStringLiteral("http://127.0.0.1:1/x.zip"), QStringLiteral("x.zip"))});
}

void PaidFlowTest::silentLookupShowsNoCardForFailuresOrOtherApplications()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    server.setReply("/api/soft/orders", Reply::json(answer, status));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    const QString caption = mainCaption(*window);
    QSignalSpy fetched(parts(*window).api, &ApiClient::ordersFetched);
    typePhone(*window, kPhone);
    QVERIFY(fetched.wait(15000));
    QVERIFY(parts(*window).returningCard->isHidden());
    QCOMPARE(mainCaption(*window), caption);
    QVERIFY(parts(*window).mainButtonSubLabel->isVisible());
    QVERIFY(answerer->seen.isEmpty());
}

void PaidFlowTest::orderWithoutAddressFromMyOrdersAdoptsNothing()
{
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-NOURL"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024"), QString(), QStringLiteral("a.zip"))})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    parts(*window).phoneEdit->setText(kPhone);
    parts(*window).phoneLookupTimer->stop();
    invoke(*window, "onMyOrders");
    QVERIFY(parts(*window).orderDialog);
    QPushButton *download = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (QPushButton *button : parts(*window).orderDialog->findChildren<QPushButton *>())
                                     download = button->text() == QStringLiteral("下载") ? button : download;
                                 return download != nullptr;
                             }()),
                             15000);
    download->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().kind, QStringLiteral("information"));
    QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.first().text, QStringLiteral("该订单未配置下载地址，请点击侧栏「在线客服」处理。"));
    QVERIFY(!window->purchaseFlow().downloadTakenUp());
    QVERIFY(!parts(*window).downloadService);
    QCOMPARE(parts(*window).pageStack->currentIndex(), 0);
}

void PaidFlowTest::myOrdersDownloadStartsAtOnceWithoutTheReminder()
{
    const QString file = QStringLiteral("Tessara2020.zip");
    serveArchive(file, archive);
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-OTHER"), QStringLiteral("Canvas Studio"),
                                                            QStringLiteral("2024"), fileUrl(QStringLiteral("o.zip")),
                                                            QStringLiteral("o.zip")),
                                              paidOrderJson(QStringLiteral("SN20"), QStringLiteral("Tessara 2020"),
                                                            QStringLiteral("2024"), fileUrl(file), file)})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    parts(*window).phoneEdit->setText(kPhone);
    parts(*window).phoneLookupTimer->stop();
    invoke(*window, "onMyOrders");
    QTRY_VERIFY_WITH_TIMEOUT(window->purchaseFlow().dialogOrders().size() == 1, 15000);
    QVERIFY(parts(*window).orderDialog->isVisible());
    QPushButton *download = nullptr;
    for (QPushButton *button : parts(*window).orderDialog->findChildren<QPushButton *>())
        download = button->text() == QStringLiteral("下载") ? button : download;
    QVERIFY(download);
    download->click();
    QVERIFY(!parts(*window).orderDialog->isVisible());
    QCOMPARE(parts(*window).pageStack->currentIndex(), 2);
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN20"));
    QVERIFY(busy(*window));
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(downloaded.wait(20000));
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 0);

    // Chosen again with the archive on disk: it is opened, not downloaded.
    const StartupLogWatch log;
    QSignalSpy fetched(parts(*window).api, &ApiClient::ordersFetched);
    invoke(*window, "onMyOrders");
    QVERIFY(fetched.wait(15000));
    download = nullptr;
    for (QPushButton *button : parts(*window).orderDialog->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("下载") && button->isVisible())
            download = button;
    }
    QVERIFY(download);
    download->click();
    const QString path = QDir(saveDir->path()).filePath(file);
    QVERIFY(log.contains(QStringLiteral("本地已有完整文件，直接打开：") + path));
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders.size(), 1, 20000);
    QCOMPARE(server.requestsFor(QByteArray("/files/") + file.toUtf8()).size(), 1);
}

void PaidFlowTest::myOrdersArchiveOnDiskIsNotExtractedDuringADownload()
{
    serveArchive(QStringLiteral("slow.zip"), archive, 1024, 100);
    const QString onDisk = QStringLiteral("Tessara2020.zip");
    QFile file(QDir(saveDir->path()).filePath(onDisk));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN20"), QStringLiteral("Tessara 2020"),
                                                            QStringLiteral("2024"), fileUrl(onDisk), onDisk)})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("slow.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QVERIFY(busy(*window));

    // The dialog stays usable during the download; its order's archive lies on disk already.
    parts(*window).phoneEdit->setText(kPhone);
    parts(*window).phoneLookupTimer->stop();
    invoke(*window, "onMyOrders");
    QTRY_VERIFY_WITH_TIMEOUT(window->purchaseFlow().dialogOrders().size() == 1, 15000);
    QPushButton *download = nullptr;
    for (QPushButton *button : parts(*window).orderDialog->findChildren<QPushButton *>())
        download = button->text() == QStringLiteral("下载") ? button : download;
    QVERIFY(download);
    QVERIFY(parts(*window).downloadService->isRunning());
    download->click();
    QVERIFY(!parts(*window).extractService);
    QVERIFY(busy(*window));
    QVERIFY(!QFileInfo::exists(QDir(saveDir->path()).filePath(QStringLiteral("Tessara2020_解压"))));
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!busy(*window), 10000);
}

void PaidFlowTest::myOrdersRefusesEmptyOrMalformedNumbers_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringLiteral("   ") << QStringLiteral("information") << QStringLiteral("提示")
                           << QStringLiteral("请输入您的手机号后查询订单。");
    const QString malformed = QStringLiteral("您输入的手机号格式不正确，请检查后重新输入。\n\n"
                                             "手机号格式：11位数字，以1开头（例如：13812345678）");
    QTest::newRow("second digit 2") << QStringLiteral("12812345678") << QStringLiteral("warning")
                                    << QStringLiteral("格式错误") << malformed;
    QTest::newRow("ten digits") << QStringLiteral("1381234567") << QStringLiteral("warning")
                                << QStringLiteral("格式错误") << malformed;
}

void PaidFlowTest::myOrdersRefusesEmptyOrMalformedNumbers()
{
    QFETCH(QString, phone);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    parts(*window).phoneEdit->setText(phone);
    parts(*window).phoneLookupTimer->stop();
    server.clearRequests();
    invoke(*window, "onMyOrders");
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().kind, kind);
    QCOMPARE(answerer->seen.first().title, title);
    QCOMPARE(answerer->seen.first().text, text);
    QVERIFY(!parts(*window).orderDialog);
    QVERIFY(server.requestsFor("/api/soft/orders").isEmpty());
}

void PaidFlowTest::myOrdersStatusLine_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line");
    QTest::newRow("lookup fails") << 500 << QByteArray("{}") << QStringLiteral("获取订单失败，请检查网络后重试。");
    QTest::newRow("no product order")
        << 200
        << ordersAnswer({paidOrderJson(QStringLiteral("X1"), QStringLiteral("Canvas Studio"), QStringLiteral("2024"),
                                       QStringLiteral("http://127.0.0.1:1/x.zip"), QStringLiteral("x.zip"))})
        << QStringLiteral("该手机号暂无已支付订单。");
}

void PaidFlowTest::myOrdersStatusLine()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    parts(*window).phoneEdit->setText(kPhone);
    parts(*window).phoneLookupTimer->stop();
    server.setReply("/api/soft/orders", Reply::json(answer, status));
    QSignalSpy fetched(parts(*window).api, &ApiClient::ordersFetched);
    invoke(*window, "onMyOrders");
    QVERIFY(fetched.wait(15000));
    bool shown = false;
    for (QLabel *label : parts(*window).orderDialog->findChildren<QLabel *>())
        shown = shown || (label->text() == line && label->isVisible());
    QVERIFY(shown);
    QVERIFY(answerer->seen.isEmpty());
    QVERIFY(parts(*window).returningCard->isHidden());
}

void PaidFlowTest::reminderClosedThroughTitleBarStartsNoDownload()
{
    serveArchive(QStringLiteral("a.zip"), archive);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("a.zip"));
    answerer->acceptReminder = false;
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 2);
    QVERIFY(!parts(*window).downloadService);
    QVERIFY(!window->purchaseFlow().reminderAccepted());
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("点 击 下 载"));
    QVERIFY(server.requestsFor("/files/a.zip").isEmpty());
}

void PaidFlowTest::failedDownloadOffersRetry_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << QStringLiteral("/files/missing.zip")
                                << QStringLiteral("下载失败：203（服务器上没有这个文件）");
    QTest::newRow("not a web address") << QStringLiteral("ftp://127.0.0.1/a.zip")
                                       << QStringLiteral("服务器配置的下载地址无效，请点击标题栏「联系客服」处理。");
}

void PaidFlowTest::failedDownloadOffersRetry()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    ApiClient::PaidOrderInfo order;
    order.orderSn = QStringLiteral("SN1");
    order.name = QStringLiteral("Tessara 2022");
    order.url = url.startsWith(QLatin1Char('/')) ? server.url(url) : url;
    order.file = QStringLiteral("a.zip");
    adoptOrder(*window, order);
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    // The antivirus reminder first, accepted, then the failure.
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 2, 15000);
    QCOMPARE(answerer->seen.first().kind, QStringLiteral("reminder"));
    QCOMPARE(answerer->seen.last().kind, QStringLiteral("warning"));
    QCOMPARE(answerer->seen.last().title, QStringLiteral("下载失败"));
    QCOMPARE(answerer->seen.last().text, reason + QStringLiteral("\n\n已支付订单可直接点击「重新下载」按钮重试。"));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("重新下载"));
    QVERIFY(parts(*window).downloadButton->isEnabled());
    QVERIFY(!busy(*window));
    QVERIFY(parts(*window).paidProgressPanel->isHidden());
    QCOMPARE(mainCaption(*window), QStringLiteral("重 新 下 载"));
}

void PaidFlowTest::pauseShowsOnBothPanels()
{
    serveArchive(QStringLiteral("slow.zip"), archive, 4096, 50);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("slow.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QSignalSpy paused(parts(*window).downloadService, &DownloadService::pausedChanged);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    emit parts(*window).paidProgressPanel->pauseRequested();
    QTRY_VERIFY_WITH_TIMEOUT(!paused.isEmpty(), 10000);
    QCOMPARE(paused.last().at(0).toBool(), true);
    for (ProgressPanel *panel : {parts(*window).paidProgressPanel, parts(*window).selectionProgressPanel}) {
        QVERIFY(panel->isPaused());
        QStringList texts;
        for (QLabel *label : panel->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("已暂停，点击继续")), qPrintable(texts.join(QLatin1Char('|'))));
    }
    emit parts(*window).selectionProgressPanel->pauseRequested();
    QTRY_VERIFY_WITH_TIMEOUT(paused.size() == 2, 10000);
    QCOMPARE(paused.last().at(0).toBool(), false);
    QVERIFY(!parts(*window).paidProgressPanel->isPaused());
    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
}

void PaidFlowTest::lateCardAnswerDuringADownloadRaisesNoBox()
{
    serveArchive(QStringLiteral("slow.zip"), archive, 4096, 40);
    const QString order = paidOrderJson(QStringLiteral("SN22"), QStringLiteral("Tessara 2022"), QStringLiteral("2024-01-01 10:00:00"),
                                        fileUrl(QStringLiteral("slow.zip")), QStringLiteral("slow.zip"));
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer({order})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    typePhone(*window, kOtherPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).returningCard->isVisible(), 30000);
    // The card's lookup is slow; meanwhile the user downloads the 2022 order from the main button.
    Reply slow = Reply::json(ordersAnswer({order}));
    slow.delayMs = 1500;
    server.setReply("/api/soft/orders", slow);
    QSignalSpy answered(parts(*window).api, &ApiClient::ordersFetched);
    QTest::mouseClick(parts(*window).returningCard, Qt::LeftButton);
    parts(*window).productCombo->setCurrentIndex(1);
    QCOMPARE(mainCaption(*window), QStringLiteral("重 新 下 载"));
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QVERIFY(busy(*window));
    QVERIFY(answered.wait(10000));
    QTest::qWait(100);
    // Nobody asked for a switch: no refusal box, and the download goes on, on the selection page.
    QVERIFY(answerer->seen.isEmpty());
    QVERIFY(busy(*window));
    QCOMPARE(parts(*window).pageStack->currentIndex(), 0);
    window->close();
}

void PaidFlowTest::closingDuringDownloadKeepsItsProgressForTheNextRun_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("closed while it runs") << false;
    QTest::newRow("closed while it is paused") << true;
}

void PaidFlowTest::closingDuringDownloadKeepsItsProgressForTheNextRun()
{
    QFETCH(bool, paused);
    serveArchive(QStringLiteral("slow.zip"), archive, 4096, 40);
    const QString partial = QDir(saveDir->path()).filePath(QStringLiteral("slow.zip.part"));
    const QString final = QDir(saveDir->path()).filePath(QStringLiteral("slow.zip"));
    const StartupLogWatch log;
    {
        auto window = readyWindow();
        QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
        adopt(*window, QStringLiteral("slow.zip"));
        QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
        QSignalSpy progress(parts(*window).downloadService, &DownloadService::progress);
        const quint64 size = quint64(archive.size());
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toULongLong() * 3 >= size, 20000);
        if (paused) {
            QSignalSpy pausedChanged(parts(*window).downloadService, &DownloadService::pausedChanged);
            emit parts(*window).paidProgressPanel->pauseRequested();
            QTRY_VERIFY_WITH_TIMEOUT(!pausedChanged.isEmpty() && pausedChanged.last().at(0).toBool(), 10000);
        }
        window->close();
    }
    // Kept like a pause, not cancelled: nothing under the final name, nothing said.
    QVERIFY(!log.contains(QStringLiteral("下载已取消")));
    QVERIFY(!QFile::exists(final));
    const qint64 kept = QFileInfo(partial).size();
    QVERIFY(kept > 0);

    server.clearRequests();
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("slow.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    // The panel starts from what is on disk, not from 0.
    const int perMille = int(kept * 1000 / archive.size());
    QCOMPARE(parts(*window).paidProgressPanel->findChildren<QLabel *>().at(1)->text(),
             QStringLiteral("%1%").arg(perMille / 10.0, 0, 'f', 1));
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    const QList<TestHttpServer::Request> fetches = server.requestsFor("/files/slow.zip");
    QCOMPARE(fetches.size(), 1);
    QCOMPARE(fetches.first().header("Range"), QByteArray("bytes=") + QByteArray::number(kept) + '-');
    QFile done(final);
    QVERIFY(done.open(QIODevice::ReadOnly));
    QVERIFY(done.readAll() == archive);
}

void PaidFlowTest::droppedConnectionShowsTheRetryOnThePanelAndEndsWhole()
{
    Reply dropped = Reply::file(archive);
    dropped.dropAfterBytes = 100000;
    server.queueReply("/files/flaky.zip", dropped);
    serveArchive(QStringLiteral("flaky.zip"), archive);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("flaky.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QLabel *status = parts(*window).paidProgressPanel->findChildren<QLabel *>().at(2);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("网络中断，正在重试（1/5）…"), 10000);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    QFile done(QDir(saveDir->path()).filePath(QStringLiteral("flaky.zip")));
    QVERIFY(done.open(QIODevice::ReadOnly));
    QVERIFY(done.readAll() == archive);
    QVERIFY(answerer->seen.last().title == QStringLiteral("下载完成"));
}

void PaidFlowTest::closingDuringExtractionStopsAndRemovesTheFolder()
{
    ZipBuilder builder;
    for (int i = 0; i < 8; ++i)
        builder.add(QByteArray("part") + QByteArray::number(i) + ".bin", pseudoRandom(1 << 20, quint32(i + 7)));
    QFile file(QDir(saveDir->path()).filePath(QStringLiteral("big.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(zipOf(builder));
    file.close();
    const StartupLogWatch log;
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("big.zip"));
    // The archive is on disk already: the button says that a click opens it.
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    // The close must come while the workers run, however the machine schedules them: the shared
    // pool is kept busy until the test has its hand on the extraction, which then waits at its
    // first report until the close has asked it to stop.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore occupied, released;
    for (int i = 0; i < pool->maxThreadCount(); ++i) {
        pool->start([&occupied, &released] {
            occupied.release();
            released.tryAcquire(1, 60000);
        });
    }
    QVERIFY(occupied.tryAcquire(pool->maxThreadCount(), 60000));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    ExtractService *service = parts(*window).extractService;
    QVERIFY(service);
    QVERIFY(service->isRunning());
    std::atomic<bool> reported{false};
    connect(
        service, &ExtractService::progress, service,
        [service, &reported] {
            if (reported.exchange(true))
                return;
            QDeadlineTimer bound(60000);
            while (!service->isCancelling() && !bound.hasExpired())
                QThread::msleep(1);
        },
        Qt::DirectConnection);
    QSignalSpy extracted(service, &ExtractService::finished);
    released.release(pool->maxThreadCount());
    QTRY_VERIFY_WITH_TIMEOUT(reported.load(), 60000);
    // The program's event loop ends with its last window, so the window goes at once.
    window->close();
    window.reset();
    QCOMPARE(extracted.size(), 1);
    QCOMPARE(extracted.first().at(1).toString(), QStringLiteral("解压已取消"));
    QVERIFY(log.contains(QStringLiteral("解压已取消")));
    QVERIFY(!QFileInfo::exists(QDir(saveDir->path()).filePath(QStringLiteral("big_解压"))));
    QVERIFY(answerer->seen.isEmpty());
    QVERIFY(opener->folders.isEmpty());
}

void PaidFlowTest::aDamagedArchiveIsDownloadedAgainAndOpened_data()
{
    QTest::addColumn<QByteArray>("archiveBytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not an archive") << pseudoRandom(5000, 3) << QStringLiteral("解压失败：无法打开压缩包");
    // The first entry is written before the second turns out short.
    ZipBuilder damaged;
    damaged.add("readme.txt", "first").addShortEntry("setup.exe", pseudoRandom(4000, 5), 9000);
    QTest::newRow("damaged entry") << zipOf(damaged) << QStringLiteral("解压失败：压缩包损坏");
}

void PaidFlowTest::aDamagedArchiveIsDownloadedAgainAndOpened()
{
    QFETCH(QByteArray, archiveBytes);
    QFETCH(QString, reason);
    const QString path = QDir(saveDir->path()).filePath(QStringLiteral("Tessara.ZIP"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(archiveBytes) == archiveBytes.size());
    }
    // The order's address serves the whole archive.
    serveArchive(QStringLiteral("Tessara.ZIP"), archive);
    const StartupLogWatch log;
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("Tessara.ZIP"));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 20000);
    QCOMPARE(answerer->seen.first().kind, QStringLiteral("warning"));
    QCOMPARE(answerer->seen.first().title, QStringLiteral("解压失败"));
    QCOMPARE(answerer->seen.first().text, reason + QStringLiteral("\n\n压缩包已损坏，请点击「重新下载」。"));
    QTRY_COMPARE(parts(*window).downloadButton->text(), QStringLiteral("重新下载"));

    // The button the box names downloads the archive afresh, after the reminder of the run.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer->seen.isEmpty() && answerer->seen.last().title == QStringLiteral("下载完成"), 30000);
    QCOMPARE(answerer->count(QStringLiteral("reminder")), 1);
    QVERIFY(log.contains(QStringLiteral("压缩包已损坏，重新下载：") + path));
    QFile downloaded(path);
    QVERIFY(downloaded.open(QIODevice::ReadOnly));
    QCOMPARE(downloaded.readAll(), archive);
    QTRY_COMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));

    // And this one extracts, and its folder is opened.
    const QString target = QDir(saveDir->path()).filePath(QStringLiteral("Tessara_解压"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {target}, 20000);
    QCOMPARE(filesBelow(target), archiveFiles);
}

void PaidFlowTest::anArchiveThatLostItsDigestIsDownloadedAgain_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("unchanged: extracted") << false;
    // A sound archive of other files: only the kept digest tells it from the one downloaded.
    QTest::newRow("replaced since: downloaded again") << true;
}

void PaidFlowTest::anArchiveThatLostItsDigestIsDownloadedAgain()
{
    QFETCH(bool, replaced);
    TestHttpServer::Reply reply = TestHttpServer::Reply::file(archive);
    reply.setHeader("Repr-Digest",
                    "sha-256=:" + QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toBase64() + ":");
    server.setReply("/files/Kept.zip", reply);
    const QString path = QDir(saveDir->path()).filePath(QStringLiteral("Kept.zip"));
    const QString target = QDir(saveDir->path()).filePath(QStringLiteral("Kept_解压"));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("Kept.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer->seen.isEmpty() && answerer->seen.last().title == QStringLiteral("下载完成"), 30000);
    QVERIFY(QFileInfo::exists(path + QStringLiteral(".sha256")));
    QTRY_COMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    const int boxesBefore = answerer->seen.size();

    if (replaced) {
        ZipBuilder other;
        other.add("setup.exe", pseudoRandom(5000, 7), true);
        const QByteArray otherBytes = zipOf(other);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(otherBytes) == otherBytes.size());
        file.close();
        QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), boxesBefore + 1, 20000);
        QCOMPARE(answerer->seen.last().kind, QStringLiteral("warning"));
        QCOMPARE(answerer->seen.last().title, QStringLiteral("解压失败"));
        QCOMPARE(answerer->seen.last().text,
                 QStringLiteral("下载文件校验失败，请重新下载\n\n压缩包已损坏，请点击「重新下载」。"));
        QTRY_COMPARE(parts(*window).downloadButton->text(), QStringLiteral("重新下载"));
        QVERIFY(!QFileInfo::exists(target));

        // The same road as any damaged archive: removed, downloaded afresh, checked again.
        QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(answerer->seen.size() > boxesBefore + 1
                                     && answerer->seen.last().title == QStringLiteral("下载完成"),
                                 30000);
        QFile downloaded(path);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), archive);
        QTRY_COMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    }

    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {target}, 20000);
    QCOMPARE(filesBelow(target), archiveFiles);
    QCOMPARE(answerer->count(QStringLiteral("warning")), replaced ? 1 : 0);
}

void PaidFlowTest::anotherOrderAfterAFinishedDownloadIsCaptionedForItsOwnFiles()
{
    serveArchive(QStringLiteral("First.zip"), archive);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("First.zip"));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("点 击 下 载"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer->seen.isEmpty() && answerer->seen.last().title == QStringLiteral("下载完成"), 30000);
    QTRY_COMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));

    // Another order, with nothing on disk: its button downloads, as any first one does.
    ApiClient::PaidOrderInfo second;
    second.orderSn = QStringLiteral("SN-SECOND");
    second.name = QStringLiteral("Tessara 2022");
    second.url = fileUrl(QStringLiteral("Second.zip"));
    second.file = QStringLiteral("Second.zip");
    adoptOrder(*window, second);
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN-SECOND"));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("点 击 下 载"));
}

void PaidFlowTest::extractionFailureLeavesNoFolderAndOpenFileExtractsAgain_data()
{
    QTest::addColumn<QByteArray>("archiveBytes");
    QTest::addColumn<QString>("reason");
    // (A damaged archive is downloaded again instead: see aDamagedArchiveIsDownloadedAgainAndOpened.)
    // A name Windows holds (255 units) that this file system does not (255 bytes): refused before writing.
    ZipBuilder tooLong;
    tooLong.add("readme.txt", "first").add(QString(100, QChar(0x4e2d)).toUtf8() + ".txt", "x", true);
    QTest::newRow("name longer than this system holds") << zipOf(tooLong)
                                                        << QStringLiteral("解压失败：压缩包内包含非法路径");
    // A file named "setup" and then an entry inside a folder of the same name: refused before writing.
    ZipBuilder clash;
    clash.add("readme.txt", "first").add("setup", "a file").add("setup/inner.txt", "x");
    QTest::newRow("file and folder of one name") << zipOf(clash)
                                                 << QStringLiteral("解压失败：压缩包中有同名的文件和文件夹");
    ZipBuilder device;
    device.add("readme.txt", "first").add("setup/CON", "x");
    QTest::newRow("a name Windows reads as a device") << zipOf(device) << QStringLiteral("解压失败：压缩包内包含非法路径");
}

void PaidFlowTest::extractionFailureLeavesNoFolderAndOpenFileExtractsAgain()
{
    QFETCH(QByteArray, archiveBytes);
    QFETCH(QString, reason);
    const auto writeArchive = [this](const QByteArray &bytes) {
        QFile file(QDir(saveDir->path()).filePath(QStringLiteral("Tessara.ZIP")));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(writeArchive(archiveBytes));
    const StartupLogWatch log;
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("Tessara.ZIP"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 20000);
    QCOMPARE(answerer->seen.first().kind, QStringLiteral("warning"));
    QCOMPARE(answerer->seen.first().title, QStringLiteral("解压失败"));
    QCOMPARE(answerer->seen.first().text, reason + QStringLiteral("\n\n可点击「打开文件」重试，无需重新下载。"));
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("打 开 文 件"));
    QVERIFY(!busy(*window));
    // Nothing stands under the folder's name, nor beside it.
    const QString target = QDir(saveDir->path()).filePath(QStringLiteral("Tessara_解压"));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(QDir(saveDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("Tessara.ZIP")});
    QVERIFY(opener->folders.isEmpty());

    // As the box says, 「打开文件」 extracts again: the same archive fails again the same way...
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 2, 20000);
    QCOMPARE(answerer->seen.last().text, answerer->seen.first().text);
    QCOMPARE(log.newLines().filter(QStringLiteral("开始解压：")).size(), 2);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(opener->folders.isEmpty());
    // ...and once the archive is whole, the next click extracts it and opens the folder.
    QVERIFY(writeArchive(archive));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {target}, 20000);
    QCOMPARE(filesBelow(target), archiveFiles);
    QCOMPARE(answerer->seen.size(), 2);
    QVERIFY(log.contains(QStringLiteral("解压完成：") + target));
}

void PaidFlowTest::eachExtractionOpensOrRemovesItsOwnFolder()
{
    ZipBuilder damaged;
    damaged.add("readme.txt", "first").addShortEntry("setup.exe", pseudoRandom(4000, 5), 9000);
    for (const auto &[name, bytes] : {std::pair<QString, QByteArray> {QStringLiteral("good.zip"), archive},
                                      std::pair<QString, QByteArray> {QStringLiteral("bad.zip"), zipOf(damaged)}}) {
        QFile file(QDir(saveDir->path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    const QString good = QDir(saveDir->path()).filePath(QStringLiteral("good_解压"));
    const QString bad = QDir(saveDir->path()).filePath(QStringLiteral("bad_解压"));

    adopt(*window, QStringLiteral("good.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {good}, 20000);

    adopt(*window, QStringLiteral("bad.zip"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 20000);
    QCOMPARE(answerer->seen.first().title, QStringLiteral("解压失败"));
    QVERIFY(!QFileInfo::exists(bad));
    QCOMPARE(filesBelow(good), archiveFiles);
    QCOMPARE(opener->folders, QStringList {good});
}

void PaidFlowTest::archiveThatIsNoZipIsShownInTheFileManager()
{
    const QString path = QDir(saveDir->path()).filePath(QStringLiteral("Tessara_Setup.exe"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("MZ");
    file.close();
    const StartupLogWatch log;
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    adopt(*window, QStringLiteral("Tessara_Setup.exe"));
    QCOMPARE(mainCaption(*window), QStringLiteral("打 开 文 件"));
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QCOMPARE(opener->shown, QStringList {QDir::toNativeSeparators(path)});
    QVERIFY(!parts(*window).extractService);
    QVERIFY(opener->folders.isEmpty());

    // The file manager cannot be started: logged, nothing else.
    opener->fileManagerWorks = false;
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QVERIFY(log.contains(QStringLiteral("打开文件所在目录失败：") + path));
    QVERIFY(answerer->seen.isEmpty());

    // Deleted after the download: the button downloads again.
    QVERIFY(QFile::remove(path));
    invoke(*window, "onPollTick"); // any event shows the state afresh

    QCOMPARE(mainCaption(*window), QStringLiteral("重 新 下 载"));
}

void PaidFlowTest::backendFileNameNeverReachesOutsideTheSaveFolder()
{
    // A file of that name lies beside the save folder; the backend names it with "../".
    QFile outside(QDir(saveDir->path()).filePath(QStringLiteral("outside.exe")));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("MZ");
    outside.close();
    const QString folder = QDir(saveDir->path()).filePath(QStringLiteral("inner"));
    serveArchive(QStringLiteral("outside.exe"), QByteArray("MZ-downloaded"));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    parts(*window).savePathEdit->setText(folder);
    ApiClient::PaidOrderInfo order;
    order.orderSn = QStringLiteral("SN1");
    order.name = QStringLiteral("Tessara 2022");
    order.url = fileUrl(QStringLiteral("outside.exe"));
    order.file = QStringLiteral("../outside.exe");
    adoptOrder(*window, order);
    QVERIFY(window->purchaseFlow().localArchivePath().isEmpty());
    QCOMPARE(mainCaption(*window), QStringLiteral("重 新 下 载"));

    // The download lands in the save folder under the bare name, and that is what is opened.
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QVERIFY(downloaded.wait(20000));
    const QString inside = QDir(folder).filePath(QStringLiteral("outside.exe"));
    QCOMPARE(window->purchaseFlow().localArchivePath(), inside);
    window->purchaseFlow().downloadedFilePath().clear();
    QCOMPARE(window->purchaseFlow().localArchivePath(), inside);
    QTest::mouseClick(parts(*window).downloadButton, Qt::LeftButton);
    QCOMPARE(opener->shown, QStringList {QDir::toNativeSeparators(inside)});
}

void PaidFlowTest::fileFolderButtonFallsBack()
{
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    QPushButton *folderButton = nullptr;
    for (QPushButton *button : parts(*window).paidPage->findChildren<QPushButton *>())
        folderButton = button->text() == QStringLiteral("打开文件所在文件夹") ? button : folderButton;
    QVERIFY(folderButton);

    // Nothing downloaded and no save folder on disk.
    parts(*window).savePathEdit->setText(saveDir->filePath(QStringLiteral("not-there")));
    folderButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.first().text, QStringLiteral("暂未找到已下载的文件，请先点击「点击下载」完成下载。"));

    // Nothing downloaded, the save folder exists: it is opened.
    parts(*window).savePathEdit->setText(saveDir->path());
    folderButton->click();
    QCOMPARE(opener->folders, QStringList {saveDir->path()});

    // An archive on disk, but the file manager cannot be started: the save folder instead.
    QFile file(QDir(saveDir->path()).filePath(QStringLiteral("a.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    adopt(*window, QStringLiteral("a.zip"));
    opener->fileManagerWorks = false;
    const StartupLogWatch log;
    folderButton->click();
    QCOMPARE(opener->shown.size(), 1);
    QVERIFY(log.contains(QStringLiteral("打开文件所在目录失败：") + file.fileName()));
    QCOMPARE(opener->folders, (QStringList {saveDir->path(), saveDir->path()}));
    QCOMPARE(answerer->seen.size(), 1);

    // No file manager and no folder opens either: the user is told where to look.
    opener->foldersWork = false;
    folderButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 2, 30000);
    QCOMPARE(answerer->seen.last().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.last().text,
             QStringLiteral("无法打开文件夹，请手动打开以下位置：\n") + QDir::toNativeSeparators(saveDir->path()));
    QVERIFY(answerer->seen.last().selectable);
    QVERIFY(log.contains(QStringLiteral("打开文件夹失败：") + saveDir->path()));
}

void PaidFlowTest::copyingTheOrderNumber()
{
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    const QString idle = parts(*window).copyLink->text();

    // "--": nothing to copy.
    invoke(*window, "onCopyOrderSn");
    QVERIFY(opener->copied.isEmpty());
    QCOMPARE(parts(*window).copyLink->text(), idle);

    adopt(*window, QStringLiteral("a.zip"));
    emit parts(*window).copyLink->linkActivated(QStringLiteral("copy"));
    QCOMPARE(opener->copied, QStringList {QStringLiteral("SN-ADOPTED")});
    QCOMPARE(parts(*window).copyLink->text(),
             QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（已复制）</a>"));
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).copyLink->text(), idle, 30000);
    QCOMPARE(idle, QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（点击复制）</a>"));

    opener->clipboardWorks = false;
    invoke(*window, "onCopyOrderSn");
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.first().text, QStringLiteral("订单号：SN-ADOPTED\n\n复制失败，请手动记录。"));
    QCOMPARE(parts(*window).copyLink->text(), idle);
}

void PaidFlowTest::tutorialOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("desc");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("browserWorks");
    QTest::newRow("https") << QStringLiteral("https://help.example/tutorial?id=7")
                           << QStringLiteral("https://help.example/tutorial?id=7") << true;
    QTest::newRow("http, upper case") << QStringLiteral("HTTP://help.example/a b") << QStringLiteral("http://help.example/a%20b")
                                      << true;
    QTest::newRow("a web address the desktop cannot open") << QStringLiteral("https://help.example/t")
                                                           << QStringLiteral("https://help.example/t") << false;
    QTest::newRow("local file") << QStringLiteral("file:///C:/Windows/System32/calc.exe") << QString() << true;
    QTest::newRow("bare program") << QStringLiteral("calc.exe") << QString() << true;
    QTest::newRow("other scheme") << QStringLiteral("ms-settings:windowsupdate") << QString() << true;
}

void PaidFlowTest::tutorialOpensOnlyWebAddresses()
{
    QFETCH(QString, desc);
    QFETCH(QString, opened);
    QFETCH(bool, browserWorks);
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    opener->addressesWork = browserWorks;
    const StartupLogWatch log;
    adopt(*window, QStringLiteral("a.zip"), desc);
    QVERIFY(clickButton(parts(*window).paidPage, QStringLiteral("点击学习")));
    QCOMPARE(opener->addresses, opened.isEmpty() ? QStringList() : QStringList {opened});
    const bool failed = opened.isEmpty() || !browserWorks;
    QCOMPARE(log.contains(QStringLiteral("打开教程失败：") + desc), failed);
    if (failed) {
        // Told, with the address to copy into a browser by hand.
        QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
        QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
        QCOMPARE(answerer->seen.first().text, QStringLiteral("无法打开教程页面，请复制以下地址到浏览器中打开：\n") + desc);
        QVERIFY(answerer->seen.first().selectable);
        answerer->seen.clear();
    }
    QVERIFY(answerer->seen.isEmpty());

    adopt(*window, QStringLiteral("a.zip"));
    invoke(*window, "onOpenTutorial");
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.first().text, QStringLiteral("安装教程暂未配置，请点击侧栏「在线客服」获取。"));
}

void PaidFlowTest::serviceBeforeTheInitAnswerAsksOnceMore()
{
    server.setReply("/api/soft/init", Reply::silent(60000));
    auto window = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->purchaseFlow().productsLoaded() && !server.requestsFor("/api/soft/init").isEmpty(), 15000);
    QVERIFY(!window->purchaseFlow().initReceived());
    const int before = server.requestsFor("/api/soft/init").size();
    invoke(*window, "onService");
    invoke(*window, "onOpenFaq");
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 2, 30000);
    for (const SeenDialog &box : answerer->seen) {
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.text, QStringLiteral("客服信息加载中，请稍后再试。"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/api/soft/init").size(), before + 1, 10000);
    // Once per run only.
    invoke(*window, "onService");
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 3, 30000);
    QTest::qWait(300);
    QCOMPARE(server.requestsFor("/api/soft/init").size(), before + 1);
}

void PaidFlowTest::serviceWithItsData_data()
{
    QTest::addColumn<QByteArray>("init");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("failureLine");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("box");
    QTest::newRow("none configured") << QByteArray(R"({"data":{"advice":"","service":""}})") << QString() << QString()
                                     << QString() << QStringLiteral("暂未配置客服联系方式，请联系管理员在后台设置。");
    QTest::newRow("failed init") << QByteArray("{}") << QString() << QString() << QString()
                                 << QStringLiteral("暂未配置客服联系方式，请联系管理员在后台设置。");
    QTest::newRow("contacts only") << QByteArray(R"({"data":{"advice":"","service":"c2VydmljZQ=="}})") << QString()
                                   << QString() << QStringLiteral("联系客服") << QString();
    QTest::newRow("online service") << QByteArray(R"({"data":{"advice":"https://kf.example/chat?id=1","service":""}})")
                                    << QStringLiteral("https://kf.example/chat?id=1") << QString() << QString() << QString();
    QTest::newRow("local program") << QByteArray(R"({"data":{"advice":"file:///C:/Windows/System32/cmd.exe","service":""}})")
                                   << QString() << QStringLiteral("打开在线客服失败：file:///C:/Windows/System32/cmd.exe")
                                   << QStringLiteral("联系客服") << QString();
}

void PaidFlowTest::serviceWithItsData()
{
    QFETCH(QByteArray, init);
    QFETCH(QString, opened);
    QFETCH(QString, failureLine);
    QFETCH(QString, dialog);
    QFETCH(QString, box);
    server.setReply("/api/soft/init", Reply::json(init, init == "{}" ? 500 : 200));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    const StartupLogWatch log;
    const int initRequests = server.requestsFor("/api/soft/init").size();
    invoke(*window, "onService");
    invoke(*window, "onOpenFaq");
    QCOMPARE(opener->addresses, opened.isEmpty() ? QStringList() : (QStringList {opened, opened}));
    if (!failureLine.isEmpty())
        QCOMPARE(log.newLines().filter(failureLine).size(), 2);
    QList<SeenDialog> expected;
    if (!dialog.isEmpty())
        expected = {{QStringLiteral("dialog"), dialog, QString()}, {QStringLiteral("dialog"), dialog, QString()}};
    if (!box.isEmpty())
        expected = {{QStringLiteral("information"), QStringLiteral("提示"), box},
                    {QStringLiteral("information"), QStringLiteral("提示"), box}};
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), expected.size(), 30000);
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(answerer->seen.at(i).kind, expected.at(i).kind);
        QCOMPARE(answerer->seen.at(i).title, expected.at(i).title);
        QCOMPARE(answerer->seen.at(i).text, expected.at(i).text);
    }
    QCOMPARE(server.requestsFor("/api/soft/init").size(), initRequests);
}

void PaidFlowTest::myOrdersDuringThePaymentConfirmationStillLeadsToThePaidPage()
{
    const QString file = QStringLiteral("Tessara2022.zip");
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-PAID"))));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    QSignalSpy lists(parts(*window).api, &ApiClient::ordersFetched);
    typePhone(*window, kPhone);
    QVERIFY(lists.wait(30000)); // the silent lookup: nothing bought yet

    // The download data of the paid order takes 1.5 s; my orders, asked for meanwhile, answers at once.
    Reply slow = Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-PAID"), QStringLiteral("Tessara 2022"),
                                                         QStringLiteral("2024-06-01"), fileUrl(file), file)}));
    slow.delayMs = 1500;
    server.queueReply("/api/soft/orders", slow);
    server.queueReply("/api/soft/orders",
                      Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-EARLIER"), QStringLiteral("Tessara 2020"),
                                                              QStringLiteral("2023-01-01"), fileUrl(file), file)})));
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).payStatusLabel->text(), QStringLiteral("已支付，正在确认…"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/api/soft/orders").size(), 2, 10000);
    openMyOrders(*window);
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 2, 10000);
    QCOMPARE(window->purchaseFlow().dialogOrders().size(), 1);
    QCOMPARE(window->purchaseFlow().dialogOrders().first().orderSn, QStringLiteral("SN-EARLIER"));

    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentIndex(), 2, 10000);
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN-PAID"));
    QCOMPARE(window->purchaseFlow().dialogOrders().first().orderSn, QStringLiteral("SN-EARLIER"));
}

void PaidFlowTest::takingUpAnotherOrderDuringPaymentStillConfirmsTheCodeShown()
{
    const QString file = QStringLiteral("Tessara2020.zip");
    serveArchive(file, archive);
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-NEW"))));
    server.setReply("/pay/check", Reply::json(R"({"data":null})"));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    QSignalSpy lists(parts(*window).api, &ApiClient::ordersFetched);
    typePhone(*window, kPhone);
    QVERIFY(lists.wait(30000));
    QTest::mouseClick(parts(*window).mainButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentIndex(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/pay/check").isEmpty(), 10000);

    // An older paid order, taken up from my orders while the new QR code is still shown; its
    // download starts at once.
    const QString older = paidOrderJson(QStringLiteral("SN-OLDER"), QStringLiteral("Tessara 2020"),
                                           QStringLiteral("2023-01-01"), fileUrl(file), file);
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer({older})));
    openMyOrders(*window);
    QVERIFY(clickDialogDownload(*window, QStringLiteral("SN-OLDER")));
    QCOMPARE(parts(*window).pageStack->currentIndex(), 2);
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN-OLDER"));
    // The code shown before is still checked at the pace of the payment page.
    const int checks = server.requestsFor("/pay/check").size();
    QTRY_VERIFY_WITH_TIMEOUT(server.requestsFor("/pay/check").size() > checks, 30000);
    for (const TestHttpServer::Request &check : server.requestsFor("/pay/check"))
        QCOMPARE(QUrlQuery(QString::fromUtf8(check.body)).queryItemValue(QStringLiteral("id")), QStringLiteral("SN-NEW"));
    QVERIFY(parts(*window).pollTimer->isActive());

    // Paid now on the phone: once the download has ended, its own paid page comes.
    QTRY_COMPARE_WITH_TIMEOUT(window->purchaseFlow().transfer(), PurchaseFlow::Transfer::None, 10000);
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-NEW"), QStringLiteral("Tessara 2020"),
                                                            QStringLiteral("2025-01-01"), fileUrl(file), file),
                                              older})));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).orderSnLabel->text(), QStringLiteral("SN-NEW"), 10000);
    QCOMPARE(parts(*window).pageStack->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!parts(*window).pollTimer->isActive(), 30000);
}

void PaidFlowTest::anotherOrderIsRefusedWhileADownloadRuns_data()
{
    QTest::addColumn<bool>("fromCard");
    QTest::newRow("another order chosen in my orders") << false;
    QTest::newRow("the returning-customer card clicked") << true;
}

void PaidFlowTest::anotherOrderIsRefusedWhileADownloadRuns()
{
    QFETCH(bool, fromCard);
    serveArchive(QStringLiteral("A.zip"), archive, 16384, 80);
    serveArchive(QStringLiteral("B.zip"), archive);
    // B comes first, so the returning-customer card offers B.
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-B"), QStringLiteral("Tessara 2020"),
                                                            QStringLiteral("2023-01-01"), fileUrl(QStringLiteral("B.zip")),
                                                            QStringLiteral("B.zip")),
                                              paidOrderJson(QStringLiteral("SN-A"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024-01-01"), fileUrl(QStringLiteral("A.zip")),
                                                            QStringLiteral("A.zip"))})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    typePhone(*window, kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).returningCard->isVisible(), 10000);
    openMyOrders(*window);
    QVERIFY(clickDialogDownload(*window, QStringLiteral("SN-A")));
    QVERIFY(parts(*window).downloadService);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    QCOMPARE(parts(*window).downloadButton->text(), QStringLiteral("下载中..."));

    if (fromCard) {
        QVERIFY(clickButton(parts(*window).paidPage, QStringLiteral("返回首页重新选择")));
        QTest::mouseClick(parts(*window).returningCard, Qt::LeftButton);
    } else {
        openMyOrders(*window);
        QVERIFY(clickDialogDownload(*window, QStringLiteral("SN-B")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().kind, QStringLiteral("information"));
    QCOMPARE(answerer->seen.first().title, QStringLiteral("提示"));
    QCOMPARE(answerer->seen.first().text, QStringLiteral("当前正在下载或解压安装包，请等待完成后再切换订单。"));
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN-A"));
    QCOMPARE(parts(*window).pageStack->currentIndex(), fromCard ? 0 : 2);

    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    QCOMPARE(window->purchaseFlow().downloadedFilePath(), QDir(saveDir->path()).filePath(QStringLiteral("A.zip")));
    QVERIFY(server.requestsFor("/files/B.zip").isEmpty());
    QCOMPARE(parts(*window).orderSnLabel->text(), QStringLiteral("SN-A"));
}

void PaidFlowTest::listLoadedDuringADownloadKeepsTheVersionListDisabled()
{
    serveArchive(QStringLiteral("A.zip"), archive, 16384, 80);
    server.setReply("/api/soft/products", Reply::text("down", 503));
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-A"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024-01-01"), fileUrl(QStringLiteral("A.zip")),
                                                            QStringLiteral("A.zip"))})));
    auto window = makeWindow();
    parts(*window).savePathEdit->setText(saveDir->path());
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).bannerLabel->text(), QStringLiteral("无法连接服务器，请检查网络后点击重试。"), 15000);
    typePhone(*window, kPhone);
    openMyOrders(*window);
    QVERIFY(clickDialogDownload(*window, QStringLiteral("SN-A")));
    QVERIFY(parts(*window).downloadService);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);

    // Back on the selection page during the download, the list is loaded after all.
    server.setReply("/api/soft/products",
                    Reply::json(R"({"data":{"products":[{"id":22,"name":"Tessara 2022","price":99}]}})"));
    QVERIFY(clickButton(parts(*window).paidPage, QStringLiteral("返回首页重新选择")));
    QTest::mouseClick(parts(*window).retryButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(parts(*window).bannerBox->isHidden(), 10000);
    QVERIFY(parts(*window).productCombo->count() == 1);
    QVERIFY(!parts(*window).productCombo->isEnabled());
    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    QVERIFY(parts(*window).productCombo->isEnabled());
}

void PaidFlowTest::progressStaysInViewAndSaysWhatRuns_data()
{
    QTest::addColumn<bool>("fromSelectionPage");
    QTest::newRow("a returning customer's download on the selection page") << true;
    QTest::newRow("a download on the paid page") << false;
}

void PaidFlowTest::progressStaysInViewAndSaysWhatRuns()
{
    QFETCH(bool, fromSelectionPage);
    const QString file = QStringLiteral("Tessara2022.zip");
    serveArchive(file, archive, 16384, 60);
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN22"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("2024-01-01"), fileUrl(file), file)})));
    auto window = readyWindow();
    QVERIFY(window->purchaseFlow().productsLoaded() && window->purchaseFlow().initReceived());
    typePhone(*window, kPhone);
    QTRY_COMPARE_WITH_TIMEOUT(mainCaption(*window), QStringLiteral("重 新 下 载"), 10000);
    QWidget *page = fromSelectionPage ? parts(*window).selectionPage : parts(*window).paidPage;
    ProgressPanel *panel = fromSelectionPage ? parts(*window).selectionProgressPanel : parts(*window).paidProgressPanel;
    if (!fromSelectionPage)
        QTest::mouseClick(parts(*window).returningCard, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(parts(*window).pageStack->currentWidget(), page, 10000);
    const int pageWidth = page->width();

    QTest::mouseClick(fromSelectionPage ? parts(*window).mainButton : parts(*window).downloadButton, Qt::LeftButton);
    QVERIFY(parts(*window).downloadService);
    QSignalSpy downloaded(parts(*window).downloadService, &DownloadService::finished);
    // The whole panel is scrolled into the column's view, and the page keeps its width.
    QWidget *viewport = parts(*window).pageScroll->viewport();
    const auto panelInView = [&] {
        return viewport->rect().contains(QRect(panel->mapTo(viewport, QPoint(0, 0)), panel->size()));
    };
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible() && panelInView(), 30000);
    QCOMPARE(page->width(), pageWidth);
    // The main button says what runs, and the fields that take no input look it.
    QCOMPARE(mainCaption(*window), QStringLiteral("下载中..."));
    QVERIFY(!parts(*window).mainButton->isEnabled());
    QVERIFY(!parts(*window).phoneEdit->isEnabled());
    const QImage field = parts(*window).phoneEdit->grab().toImage();
    QCOMPARE(field.pixelColor(field.width() - 4, field.height() / 2), QColor(0xF5, 0xF5, 0xF5));
    QVERIFY(panel->findChild<QPushButton *>()->isVisible());
    QVERIFY(downloaded.wait(30000));
    QCOMPARE(downloaded.first().at(0).toBool(), true);
    QCOMPARE(mainCaption(*window), QStringLiteral("打 开 文 件"));
    QVERIFY(parts(*window).phoneEdit->isEnabled());

    // The extraction is shown as one: its own title and caption, no speed, nothing to pause.
    QTest::mouseClick(fromSelectionPage ? parts(*window).mainButton : parts(*window).downloadButton, Qt::LeftButton);
    QVERIFY(busy(*window));
    QCOMPARE(mainCaption(*window), QStringLiteral("解压中..."));
    QCOMPARE(panel->findChildren<QLabel *>().first()->text(), QStringLiteral("解压进度"));
    QVERIFY(!panel->findChild<QPushButton *>()->isVisible());
    QVERIFY(!panel->findChildren<QLabel *>().at(2)->text().contains(QStringLiteral("下载速度")));
    QTRY_VERIFY_WITH_TIMEOUT(!busy(*window), 20000);
    QCOMPARE(opener->folders, QStringList {QDir(saveDir->path()).filePath(QStringLiteral("Tessara2022_解压"))});
}

QTEST_MAIN(PaidFlowTest)
#include "tst_paidflow.moc"
