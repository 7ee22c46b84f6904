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
class QScrollArea;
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

    // What the main button means at this moment; its caption and its click both follow it.
    enum class MainAction {
        Busy,              // a download or an extraction runs
        OrderPending,      // an order is being created, or the number's paid orders looked up first
        NotReady,          // no product list yet, or no version selected
        OpenLocalArchive,  // the archive of the adopted order is on disk
        DownloadAdopted,   // the adopted order's archive is to be downloaded (again)
        PaidOrderOfYear,   // this number paid for the selected version's year: download or open that
        Buy,               // create an order for the selected version
    };
    struct MainButtonMeaning
    {
        MainAction action = MainAction::NotReady;
        const ApiClient::PaidOrderInfo *paidOrder = nullptr; // for PaidOrderOfYear
        bool paidArchiveOnDisk = false;                      // for PaidOrderOfYear
    };

    // Keyboard and screen readers (keyboardaccess.cpp).
    void setUpKeyboardAccess();

    // Frame (mainwindow.cpp).
    QWidget *buildHeaderBar();
    MainButtonMeaning mainButtonMeaning() const;
    void updateMainButton();
    void setMainButtonText(const QString &caption, const QString &price);
    void setInputsEnabled(bool on);
    // The inputs as the window's state allows: off while busy or while an order is being created.
    void refreshInputs();
    void switchPage(int index);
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
    // The phone field's boxes: emptyText when it is empty, the format warning when it is malformed.
    bool checkPhoneField(const QString &emptyText);
    // Looks the number's paid orders up before it orders, unless they are known already.
    void orderAfterLookup(const ProductEntry &product);

    // Payment page (paymentpage.cpp). Every answer is handed what its request was for: the product
    // of an order, and the order attempt that a check or a fetch of the download data belongs to.
    QWidget *buildPaymentPage();
    void requestOrder(const ProductEntry &product);
    void onOrderCreated(int attempt, const ProductEntry &product, const QVector<ApiClient::CreateOrderItem> &items,
                        bool ok);
    void showQrCode();
    void startPaymentPolling();
    void onPaymentChecked(int attempt, bool paid, bool networkError);
    void fetchDownloadDataAfterPayment(int attempt, const QString &phone, int retriesLeft);
    void onDownloadDataAfterPayment(int attempt, const QString &phone, int retriesLeft,
                                    const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    // Ends the payment being waited for: no more checks, and late answers for it are dropped.
    void abandonPayment();

    // Paid page (paidpage.cpp).
    QWidget *buildPaidPage();
    void showPaidPage(const ApiClient::PaidOrderInfo &order);
    QString localArchivePath() const;
    // The archive of that name in the save folder, by its bare name only; empty when there is none.
    QString archiveInSaveFolder(const QString &fileName) const;
    void startDownload();
    void openDownloadedArchive();
    // Both transfers share this: busy, the inputs and both buttons, the progress panels shown as a
    // download's or an extraction's and scrolled into view.
    void beginBusy(bool extraction);
    void endBusy();
    // Scrolls the progress panel of the page shown into view, once the layout has made room for it.
    void revealProgressPanel();
    // Tells the user that a folder or an address could not be opened, with it as selectable text.
    void reportNotOpened(const QString &text, const QString &target);
    bool openFolderOrSay(const QString &folder);
    // Refuses, with a box that says why, to take up another order while a transfer runs.
    bool refuseWhileBusy();
    // False when nothing was adopted (a transfer runs, or the order has no download address).
    bool adoptPaidOrder(const ApiClient::PaidOrderInfo &order);
    // The order's download data becomes the one in use; a payment still awaited is given up.
    void takeUpOrder(const ApiClient::PaidOrderInfo &order);
    void onDownloadFinished(bool success, const QString &reason);
    // "下载完成", with the tutorial address as a link.
    void showDownloadedBox();
    void onExtractFinished(bool success, const QString &reason);
    // Shows the archive in the file manager; false (and logged) when that could not be started.
    bool showArchiveInFileManager(const QString &path);
    // Opens an address from the backend; only http and https addresses are opened.
    bool openBackendAddress(const QString &address);

    // Returning customers and customer service (returningcustomers.cpp).
    void onInitFetched(const ApiClient::InitInfo &info);
    void lookUpReturningCustomer(const QString &phone);
    void onReturningLookupAnswered(const QString &phone, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    // The number's paid orders are now known: the card and the main button follow them.
    void applyPaidOrders(const QString &phone, const QVector<ApiClient::PaidOrderInfo> &items);
    void showReturningCard(const ApiClient::PaidOrderInfo &order);
    const ApiClient::PaidOrderInfo *findPaidOrderForYear(int year) const;
    void onReturningCardAnswered(const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    void onMyOrdersAnswered(const QString &phone, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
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
    QString orderSn; // the order taken up, whose archive the paid page offers
    // The order being paid for. Its checks and its confirmation carry the attempt that created it,
    // so answers for an order replaced or given up are told apart, whatever the order numbers.
    struct Payment
    {
        int attempt = 0; // 0: no order is being paid for
        QString orderSn;
        ProductEntry product;
    };
    Payment payment;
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
    QString lookedUpPhone;      // the number whose paid orders are known: set by an answer, not a request
    QString pendingLookupPhone; // the number whose silent lookup is on its way
    // Numbers each order request; an answer of an earlier one, or of one given up, is dropped.
    int orderAttempt = 0;
    bool orderRequestPending = false;
    bool checkInFlight = false;
    int pollCount = 0;
    bool compatWarningSuppressed = true;
    bool productsLoaded = false;
    bool busy = false;
    QString busyCaption = QStringLiteral("下载中..."); // what runs: "下载中..." or "解压中..."
    ApiClient::InitInfo initInfo;
    bool initReceived = false;
    bool initRequestedAgain = false;
    OrderDialog *orderDialog = nullptr;
    QStackedWidget *pageStack = nullptr;
    QScrollArea *pageScroll = nullptr;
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
    QPushButton *browseButton = nullptr;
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
    QString dialogPhone; // the number the dialog asks about; answers for another are dropped
    std::shared_ptr<DesktopOpener> opener;

    std::optional<MachineFacts> machineFacts;
};
