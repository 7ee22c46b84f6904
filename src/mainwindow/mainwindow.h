#pragma once

#include "api/apiclient.h"
#include "compat/systemprobe.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>

class CompactCombo;
class DesktopOpener;
class DownloadService;
class ExtractService;
class OrderDialog;
class ProgressPanel;
class SideBar;
class WaitingDots;
struct VersionRequirement;

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

// One version on offer: the product record and the requirement row of its year (null when the
// year has none; the rows are static, the pointer owns nothing).
struct ProductEntry
{
    int id = 0;
    QString name;
    QString version;
    QString brief;
    double price = 0.0;
    const VersionRequirement *requirement = nullptr;
};

// What the answer of the pending order-list request is for.
enum class OrdersPurpose {
    ReturningLookup = 0,
    ReturningCard = 1,
    AfterPayment = 2,
    MyOrders = 3,
};

// The orders of the sold application only, in their order.
QVector<ApiClient::PaidOrderInfo> filterProductOrders(const QVector<ApiClient::PaidOrderInfo> &orders);

// Where the window's backend client goes and which machine it judges versions against. The program
// uses the defaults: the build-time backend host, 15000 ms, and this machine probed at each verdict.
struct MainWindowOptions
{
    QString backendHost; // empty: the build-time host
    int requestTimeoutMs = ApiClient::defaultTimeoutMs;
    std::optional<MachineFacts> machine;
    // What opening files, folders and addresses and copying go through; null: this machine's desktop.
    std::shared_ptr<DesktopOpener> opener;
};

// The program's only top-level window: header bar, picture body, a left column with the stack of
// three pages (selection, payment, paid) and the side bar floating over the right edge. It drives
// the purchase flow; the pages' builders and handlers live in a source file each.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(const MainWindowOptions &options, QWidget *parent = nullptr);

private slots:
    void onRetryProducts();
    void onProductChanged(int index);
    void onBrowseSavePath();
    void onMainButtonClicked();
    void onReturningCardClicked();
    void onPhoneReturnPressed();
    void onSwitchToAlipay();
    void onSwitchToWechat();
    void onBackToSelection();
    void onRegenerateQr();
    void onDownloadClicked();
    void onOpenFileFolder();
    void onCopyOrderSn();
    void onOpenTutorial();
    void onOpenFaq();
    void onMyOrders();
    void onService();
    void onPollTick();
    void onPauseToggle();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class MainWindowFlowTest;
    friend class PaidFlowTest;

    // Frame (mainwindow.cpp).
    QWidget *buildHeaderBar();
    void updateMainButton();
    void setMainButtonText(const QString &caption, const QString &price);
    void setInputsEnabled(bool on);
    void switchPage(int index);
    void onOrdersFetched(const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    void logLayoutDiagnostics();
    // The verdict against the machine of the options, or this machine probed now.
    QStringList incompatibilityReasonsOf(const VersionRequirement &requirement) const;
    bool isCompatibleHere(const VersionRequirement *requirement) const;

    // Selection page (selectionpage.cpp).
    QWidget *buildSelectionPage();
    void onProductsFetched(const QVector<ApiClient::ProductItem> &items, bool ok);
    void loadProducts();
    void setBanner(bool visible, const QString &text);
    void applyProductList();
    void fallBackToRecommended();
    void updateRequirementText();
    void updateSizeEstimate();
    bool validatePhone();

    // Payment page (paymentpage.cpp).
    QWidget *buildPaymentPage();
    void requestOrder();
    void onOrderCreated(const QVector<ApiClient::CreateOrderItem> &items, bool ok);
    void showQrCode();
    void startPaymentPolling();
    void onPaymentChecked(bool paid, bool networkError);
    void onOrdersFetchedAfterPayment(const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    void repeatAfterPaymentFetch();

    // Paid page (paidpage.cpp).
    QWidget *buildPaidPage();
    void showPaidPage(const ApiClient::PaidOrderInfo &order);
    QString localArchivePath() const;
    // The archive of that name in the save folder, by its bare name only; empty when there is none.
    QString archiveInSaveFolder(const QString &fileName) const;
    void startDownload();
    void openDownloadedArchive();
    void adoptPaidOrder(const ApiClient::PaidOrderInfo &order);
    void onDownloadFinished(bool success, const QString &reason);
    void onExtractFinished(bool success, const QString &reason);
    // Shows the archive in the file manager; false (and logged) when that could not be started.
    bool showArchiveInFileManager(const QString &path);
    // Opens an address from the backend; only http and https addresses are opened.
    bool openBackendAddress(const QString &address);

    // Returning customers and customer service (returningcustomers.cpp).
    void onInitFetched(const ApiClient::InitInfo &info);
    void lookUpReturningCustomer(const QString &phone);
    void onOrdersFetchedReturningLookup(const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    void showReturningCard(const ApiClient::PaidOrderInfo &order);
    const ApiClient::PaidOrderInfo *findPaidOrderForYear(int year) const;
    void onOrdersFetchedReturningCard(const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    void onOrdersFetchedMyOrders(const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    void onOrderDialogDownload(int index);

    ApiClient *api = nullptr;
    DownloadService *downloadService = nullptr;
    ExtractService *extractService = nullptr;
    bool avReminderAccepted = false;
    QVector<ProductEntry> products;
    ProductEntry currentProduct;
    int recommendedIndex = 0;
    bool downloadLinkKnown = false;
    QString downloadUrl;
    QString downloadFileName;
    QString downloadDesc;
    QString downloadedFilePath;
    QString orderSn;
    QString checkUrl;
    QString orderPhone;
    QString wechatQrImage;
    QString alipayQrImage;
    double payAmount = 0.0;
    ApiClient::PaidOrderInfo returningOrder;
    bool returningOrderKnown = false;
    QTimer *pollTimer = nullptr;
    QTimer *phoneLookupTimer = nullptr;
    QVector<ApiClient::PaidOrderInfo> paidOrders;
    QString lookedUpPhone;
    bool checkInFlight = false;
    int pollCount = 0;
    bool compatWarningSuppressed = true;
    bool productsLoaded = false;
    bool busy = false;
    ApiClient::InitInfo initInfo;
    bool initReceived = false;
    bool initRequestedAgain = false;
    OrdersPurpose ordersPurpose = OrdersPurpose::ReturningLookup;
    int ordersRetriesLeft = 3;
    OrderDialog *orderDialog = nullptr;
    QStackedWidget *pageStack = nullptr;
    QWidget *leftColumn = nullptr;
    SideBar *sideBar = nullptr;
    int leftColumnWidth = 330;

    // Selection page.
    QWidget *selectionPage = nullptr;
    CompactCombo *productCombo = nullptr;
    QWidget *sizeBox = nullptr;
    QLabel *sizeLabel = nullptr;
    QWidget *bannerBox = nullptr;
    QLabel *bannerLabel = nullptr;
    QPushButton *retryButton = nullptr;
    QPushButton *returningCard = nullptr;
    QLabel *returningCardLabel = nullptr;
    QLabel *returningCardLink = nullptr;
    QLabel *requirementLabel = nullptr;
    QLineEdit *savePathEdit = nullptr;
    QLineEdit *phoneEdit = nullptr;
    QPushButton *mainButton = nullptr;
    QLabel *mainButtonLabel = nullptr;
    QLabel *mainButtonSubLabel = nullptr;
    ProgressPanel *selectionProgressPanel = nullptr;

    // Payment page.
    QWidget *paymentPage = nullptr;
    QLabel *payTitleLabel = nullptr;
    QLabel *payPhoneLabel = nullptr;
    QLabel *payAmountLabel = nullptr;
    QLabel *qrLabel = nullptr;
    QPushButton *alipayButton = nullptr;
    QPushButton *wechatButton = nullptr;
    QLabel *payStatusLabel = nullptr;
    WaitingDots *waitingDots = nullptr;
    QPushButton *regenerateButton = nullptr;
    QLabel *payServiceLink = nullptr;

    // Paid page.
    QWidget *paidPage = nullptr;
    ProgressPanel *paidProgressPanel = nullptr;
    QLabel *orderSnLabel = nullptr;
    QLabel *orderProductLabel = nullptr;
    QPushButton *downloadButton = nullptr;
    QLabel *copyLink = nullptr;
    QString extractTarget;
    // The orders last handed to the my-orders dialog; its cards carry their index.
    QVector<ApiClient::PaidOrderInfo> dialogOrders;
    std::shared_ptr<DesktopOpener> opener;

    std::optional<MachineFacts> machineFacts;
};
