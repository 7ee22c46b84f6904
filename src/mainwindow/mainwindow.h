#pragma once

#include "api/apiclient.h"
#include "compat/systemprobe.h"
#include "flow/purchaseflow.h"
#include "mainwindow/desktopactions.h"
#include "mainwindow/pagestack.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>

class DesktopOpener;
class PageColumn;
class PaidPage;
class PaymentPage;
class SelectionPage;
class SideBar;
class StatusAnnouncer;
class TransferServices;
class WindowDialogs;
struct VersionRequirement;

class QScrollArea;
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
// three pages (selection, payment, paid) and the side bar floating over the right edge. It hands
// what the user did on a page to its PurchaseFlow, carries out what the flow asks for (requests,
// services, boxes and dialogs) and has each page render the flow's view of it.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(const MainWindowOptions &options, QWidget *parent = nullptr);

    // The flow whose state the window shows; read only, for those that look at the window.
    const PurchaseFlow &purchaseFlow() const { return flow; }

private slots:
    // What the user did, handed to the flow; the rest in mainwindow.cpp.
    void onRetryProducts() { apply(flow.retryProductsClicked()); }
    void onProductChanged(int index) { apply(flow.productSelected(index)); }
    void onBrowseSavePath();
    void onMainButtonClicked() { apply(flow.mainButtonClicked()); }
    void onReturningCardClicked() { apply(flow.returningCardClicked()); }
    void onPhoneReturnPressed() { apply(flow.phoneReturnPressed()); }
    void onSwitchToAlipay();
    void onSwitchToWechat();
    void onBackToSelection() { apply(flow.backClicked()); }
    void onRegenerateQr() { apply(flow.regenerateClicked()); }
    void onDownloadClicked() { apply(flow.downloadClicked()); }
    void onOpenFileFolder() { apply(flow.openFileFolderClicked()); }
    void onCopyOrderSn();
    void onOpenTutorial();
    void onOpenFaq() { onService(); }
    void onMyOrders() { apply(flow.myOrdersClicked()); }
    void onService() { apply(flow.serviceClicked()); }
    void onPollTick() { apply(flow.pollTick()); }
    void onPauseToggle();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPages();
    void connectPages();
    // The Tab order across the pages and the side bar, the focus of a page shown, and Esc.
    void setUpKeyboardAccess();
    // Shows the flow's state and carries out what it asked for, one effect after the other in its order.
    void apply(const FlowEffects &effects);
    void carryOut(const Effect::Send &effect);
    void carryOut(const Effect::Log &effect);
    void carryOut(const Effect::RememberPhone &effect);
    void carryOut(const Effect::RememberSaveFolder &effect);
    void carryOut(const Effect::AskReminder &effect);
    void carryOut(const Effect::StartDownload &effect);
    void carryOut(const Effect::StartExtraction &effect);
    void carryOut(const Effect::DiscardArchive &effect);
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
    // Shows what the flow says: each page its view, the poll timer, the progress panels and the page.
    void render();
    void switchPage(int index);
    // Where the focus goes on a page shown: the main button back on the selection page, else the
    // page's first control.
    QWidget *focusTargetOf(int index) const;
    // Readers hear the payment's and the transfer's changes of state, each once.
    void announceChanges();
    // Scrolls the progress panel of the page shown into view, once the layout has made room for it.
    void revealProgressPanel();
    void logLayoutDiagnostics();
    // The verdict against the machine of the options, or this machine probed now.
    QStringList incompatibilityReasonsOf(const VersionRequirement &requirement) const;


    PurchaseFlow flow;
    ApiClient *api = nullptr;
    TransferServices *transfers = nullptr; // the download and the extraction service
    QTimer *pollTimer = nullptr;
    QTimer *phoneLookupTimer = nullptr;
    // What was last shown, so that a render restarts the poll and switches the panels only on a change.
    int shownPaymentId = -1;
    PurchaseFlow::Transfer shownTransfer = PurchaseFlow::Transfer::None;
    StatusAnnouncer *announcer = nullptr;
    QString announcedPayStatus;
    int announcedPage = 0;
    PurchaseFlow::Transfer announcedTransfer = PurchaseFlow::Transfer::None;
    WindowDialogs *dialogs = nullptr; // the boxes and dialogs, the my-orders dialog among them
    PageStack *pageStack = nullptr;
    QScrollArea *pageScroll = nullptr;
    PageColumn *leftColumn = nullptr;
    SideBar *sideBar = nullptr;
    int leftColumnWidth = 330;

    SelectionPage *selectionPage = nullptr;
    PaymentPage *paymentPage = nullptr;
    PaidPage *paidPage = nullptr;

    DesktopActions desktop;
    std::optional<MachineFacts> machineFacts;
};
