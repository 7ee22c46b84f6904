#pragma once

#include "api/apiclient.h"
#include "compat/systemprobe.h"
#include "flow/purchaseflow.h"
#include "mainwindow/pagestack.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>

class CompactCombo;
class DesktopOpener;
class DownloadService;
class LinkLabel;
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
// three pages (selection, payment, paid) and the side bar floating over the right edge. It forwards
// every event to its PurchaseFlow, sends the requests and shows what the flow says; the pages'
// builders and renderers live in a source file each.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(const MainWindowOptions &options, QWidget *parent = nullptr);

    // The flow whose state the window shows; read only, for those that look at the window.
    const PurchaseFlow &purchaseFlow() const { return flow; }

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
    // Keyboard and screen readers (keyboardaccess.cpp).
    void setUpKeyboardAccess();

    // Frame (mainwindow.cpp).
    QWidget *buildHeaderBar();
    // Shows the flow's state and carries out what it asked for, one effect after the other in its order.
    void apply(const FlowEffects &effects);
    void carryOut(const Effect::Send &effect);
    void carryOut(const Effect::Log &effect);
    void carryOut(const Effect::RememberPhone &effect);
    void carryOut(const Effect::RememberSaveFolder &effect);
    void carryOut(const Effect::AskReminder &effect);
    void carryOut(const Effect::StartDownload &effect);
    void carryOut(const Effect::StartExtraction &effect);
    void carryOut(const Effect::SuspendDownload &effect);
    void carryOut(const Effect::CancelExtraction &effect);
    void carryOut(const Effect::OpenFolder &effect);
    void carryOut(const Effect::ShowInFileManager &effect);
    void carryOut(const Effect::RetryDownloadDataLater &effect);
    void carryOut(const Effect::ShowDownloadedBox &effect);
    void carryOut(const Effect::ShowServiceDialog &effect);
    void carryOut(const Effect::OpenServiceAddress &effect);
    void carryOut(const Effect::OpenOrderDialog &effect);
    void carryOut(const Effect::CloseOrderDialog &effect);
    void carryOut(const Effect::ShowDialogOrders &effect);
    void carryOut(const Effect::SetDialogStatus &effect);
    void carryOut(const Effect::ShowBox &effect);
    void carryOut(const Effect::AskClose &effect);
    void send(const FlowRequest &request);
    // Shows what the flow says: pages, captions, enabled states, the card and the panels.
    void render();
    void setMainButtonText(const QString &caption, const QString &price);
    void switchPage(int index);
    void logLayoutDiagnostics();
    // The verdict against the machine of the options, or this machine probed now.
    QStringList incompatibilityReasonsOf(const VersionRequirement &requirement) const;

    // Selection page (selectionpage.cpp).
    QWidget *buildSelectionPage();
    void setBanner(bool visible, const QString &text);
    void renderSelection();
    void updateRequirementText();
    void updateSizeEstimate();

    // Payment page (paymentpage.cpp).
    QWidget *buildPaymentPage();
    void renderPayment();
    void showQrCode();

    // Paid page (paidpage.cpp).
    QWidget *buildPaidPage();
    void renderPaid();
    void startDownload(const QString &url, const QString &folder, const QString &fileName);
    void startExtraction(const QString &archive, const QString &target);
    // Both transfers share this: the progress panels shown as a download's or an extraction's
    // and scrolled into view.
    void showProgressPanels(bool extraction);
    // Folded while a transfer shows its progress: the installation notes and the page's spacing.
    void foldPaidNotes(bool folded);
    void foldSelectionNotes(bool folded);
    // Scrolls the progress panel of the page shown into view, once the layout has made room for it.
    void revealProgressPanel();
    // Tells the user that a folder or an address could not be opened, with it as selectable text.
    void reportNotOpened(const QString &text, const QString &target);
    bool openFolderOrSay(const QString &folder);
    // "下载完成", with the tutorial address as a link.
    void showDownloadedBox();
    // Shows the archive in the file manager; false (and logged) when that could not be started.
    bool showArchiveInFileManager(const QString &path);
    // Opens an address from the backend; only http and https addresses are opened.
    bool openBackendAddress(const QString &address);

    // Returning customers and customer service (returningcustomers.cpp).
    void renderReturningCard();
    void showOrderDialog();
    void showDialogOrders();
    void showServiceDialog();

    PurchaseFlow flow;
    ApiClient *api = nullptr;
    DownloadService *downloadService = nullptr;
    ExtractService *extractService = nullptr;
    QTimer *pollTimer = nullptr;
    QTimer *phoneLookupTimer = nullptr;
    // What was last shown, so that a render redraws only what changed.
    int shownListRevision = -1;
    int shownProductId = -1;
    QString shownRequirementNotice;
    int shownPaymentId = -1;
    PurchaseFlow::Transfer shownTransfer = PurchaseFlow::Transfer::None;
    OrderDialog *orderDialog = nullptr;
    PageStack *pageStack = nullptr;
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
    WaitingDots *creatingDots = nullptr; // beside "正在创建订单..."
    ProgressPanel *selectionProgressPanel = nullptr;
    QWidget *selectionTicks = nullptr;   // folded while a transfer shows its progress,
    QWidget *selectionPromise = nullptr; // so that the page fits with the panel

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
    LinkLabel *payServiceLink = nullptr;

    // Paid page.
    QWidget *paidPage = nullptr;
    ProgressPanel *paidProgressPanel = nullptr;
    QLabel *orderSnLabel = nullptr;
    QLabel *orderProductLabel = nullptr;
    QWidget *paidNotesBox = nullptr; // folded while a transfer shows its progress
    QPushButton *downloadButton = nullptr;
    LinkLabel *copyLink = nullptr;
    std::shared_ptr<DesktopOpener> opener;

    std::optional<MachineFacts> machineFacts;
};
