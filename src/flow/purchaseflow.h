#pragma once

#include "api/apiclient.h"
#include "compat/systemprobe.h"
#include "flow/catalogue.h"
#include "flow/checkout.h"
#include "flow/customerservice.h"
#include "flow/delivery.h"
#include "flow/flowclock.h"
#include "flow/floweffects.h"
#include "flow/flowrequests.h"
#include "flow/flowviews.h"
#include "flow/mainbuttonrow.h"
#include "flow/orderlookups.h"
#include "flow/pageviews.h"
#include "flow/phonenumber.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

struct VersionRequirement;

// The purchase road as one state machine: every event comes in as a call and answers with what is
// to be done; what the window shows is read back from it. It knows no widgets, sends nothing and
// runs no timers: the window does that and reports back. It composes its parts by concern (the
// catalogue, the order lookups, the checkout and the delivery) and decides what crosses them: the
// requests on their way, the page shown and the main button.
class PurchaseFlow
{
public:
    using Transfer = TransferState::Kind;
    enum class Page { Selection = 0, Payment = 1, Paid = 2 };

    // What the selection page's main button shows.
    using MainButton = MainButtonView;

    // The percentage of a download kept from an earlier run for this address, folder and file
    // name; -1 when none is kept (or it cannot be continued).
    using KeptDownloadProbe = Delivery::KeptDownloadProbe;

    using Payment = ::Payment;

    explicit PurchaseFlow(std::optional<MachineFacts> machine = std::nullopt);

    void setKeptDownloadProbe(KeptDownloadProbe probe) { m_delivery.setKeptDownloadProbe(std::move(probe)); }

    // Events: construction, the user's actions, answers with their tokens, timer ticks, services.
    FlowEffects started();
    FlowEffects retryProductsClicked();
    FlowEffects productsAnswered(int token, const QVector<ApiClient::ProductItem> &items, bool ok);
    FlowEffects productSelected(int index);
    FlowEffects savePathChanged(const QString &path) { m_delivery.setSavePath(path); return {}; }
    // A folder the user chose: remembered for the next run.
    FlowEffects savePathChosen(const QString &path);
    FlowEffects phoneEdited(const QString &text) { m_lookups.phoneEdited(text); return {}; }
    FlowEffects phoneLookupDue() { return lookUpReturningCustomer(); }
    FlowEffects mainButtonClicked();
    FlowEffects phoneReturnPressed();
    FlowEffects returningCardClicked();
    FlowEffects orderCreated(int token, const QVector<ApiClient::CreateOrderItem> &items, bool ok);
    FlowEffects pollTick() { return m_checkout.pollTick(m_requests); }
    FlowEffects paymentChecked(int token, bool paid, bool networkError);
    FlowEffects ordersAnswered(int token, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    FlowEffects downloadDataRetryDue(int token) { return m_checkout.downloadDataRetryDue(m_requests, token); }
    FlowEffects backClicked();
    FlowEffects regenerateClicked();
    FlowEffects downloadClicked() { return m_delivery.downloadClicked(m_requests.clock()); }
    FlowEffects reminderAnswered(int token, bool accepted) { return m_delivery.reminderAnswered(token, accepted); }
    FlowEffects downloadPausedChanged(bool paused) { m_delivery.downloadPausedChanged(paused); return {}; }
    FlowEffects downloadFinished(bool success, const QString &reason, const QString &filePath);
    FlowEffects extractionFinished(bool success, const QString &reason);
    FlowEffects openFileFolderClicked() { return m_delivery.openFileFolderClicked(); }
    FlowEffects myOrdersClicked() { return m_lookups.myOrdersClicked(m_requests); }
    FlowEffects dialogOrderChosen(int index);
    FlowEffects serviceClicked() { return m_service.clicked(m_requests); }
    FlowEffects serviceAddressFailed() { return m_service.addressFailed(); }
    FlowEffects initAnswered(const ApiClient::InitInfo &info) { return m_service.initAnswered(info); }
    // The user closes the window: during a download it asks first, otherwise it closes.
    FlowEffects closeRequested() { return m_delivery.closeRequested(); }
    FlowEffects closeAnswered(bool confirmed) { return m_delivery.closeAnswered(confirmed); }
    // Closing the window, quitting the application or the end of the desktop session.
    FlowEffects closing() { return m_delivery.closing(); }
    // The window may go: closing() has run since the last close was asked for.
    bool closeAccepted() const { return m_delivery.closeAccepted(); }

    // What to show: each page's view, and the parts of it one by one.
    SelectionView selectionView() const { return views().selection(); }
    PaymentView paymentView() const { return views().payment(); }
    PaidView paidView() const { return views().paid(); }
    Page page() const { return m_page; }
    MainButton mainButton() const { return row().button(); }
    bool versionListEnabled() const { return row().versionListEnabled(); }
    bool fieldsEnabled() const { return row().fieldsEnabled(); }
    bool bannerVisible() const { return !m_catalogue.banner().isEmpty(); }
    QString bannerText() const { return m_catalogue.banner(); }
    // Set while no version is there to describe; otherwise the requirement text of the selection.
    QString requirementNotice() const { return m_catalogue.requirementNotice(); }
    const QVector<ProductEntry> &products() const { return m_catalogue.products(); }
    int listRevision() const { return m_catalogue.listRevision(); }
    int recommendedIndex() const { return m_catalogue.recommendedIndex(); }
    int selectedIndex() const { return m_catalogue.selectedIndex(); }
    const ProductEntry &currentProduct() const { return m_catalogue.current(); }
    bool returningCardVisible() const { return m_lookups.cardVisible(); }
    QString returningCardText() const { return m_lookups.cardText(); }
    // What the paid page that the card leads to offers for its order: "打开文件 ›", "继续下载（N%） ›" or "重新下载 ›".
    QString returningCardLinkText() const { return views().cardLinkText(); }
    // What a click on a card of 我的订单 does for its order: "打开文件", "继续下载（48%）", "重新下载" or "下载".
    QString dialogOrderAction(int index) const;
    const Payment &shownPayment() const { return m_checkout.shown(); }
    // The code shown is awaited: its checks run at every tick.
    bool polling() const { return m_checkout.polling(); }
    // Some code shown in this run is still checked, perhaps one left behind: the poll timer runs.
    bool pollTimerNeeded() const { return m_checkout.book().anyWatched(); }
    QString payStatus() const { return m_checkout.status(); }
    bool regenerateVisible() const { return m_checkout.regenerateVisible(); }
    bool regenerateEnabled() const { return m_checkout.regenerateEnabled(); }
    QString paidOrderSn() const { return m_delivery.paidOrderSn(); }
    QString paidProductName() const { return m_delivery.paidProductName(); }
    QString downloadButtonCaption() const { return m_delivery.downloadButtonCaption(); }
    bool downloadButtonEnabled() const { return !m_delivery.transfer().running(); }
    Transfer transfer() const { return m_delivery.transfer().kind(); }
    bool downloadPaused() const { return m_delivery.transfer().paused(); }
    QString downloadUrl() const { return m_delivery.downloadUrl(); }
    QString downloadFileName() const { return m_delivery.downloadFileName(); }
    QString downloadDesc() const { return m_delivery.downloadDesc(); }
    QString savePath() const { return m_delivery.savePath(); }
    QString dialogPhone() const { return m_lookups.dialogPhone(); }
    const QVector<ApiClient::PaidOrderInfo> &dialogOrders() const { return m_lookups.dialogOrders(); }
    const ApiClient::InitInfo &initInfo() const { return m_service.info(); }
    bool initReceived() const { return m_service.received(); }
    int pollCount() const { return m_checkout.book().unpaidAnswers(m_checkout.shown().id); }
    bool checkInFlight() const { return m_checkout.book().checkInFlight(m_checkout.shown().id); }
    bool lookupPending() const { return m_lookups.lookupPending(); }
    // The paid orders of the number last looked up, as far as they are known.
    QVector<ApiClient::PaidOrderInfo> knownPaidOrders() const { return m_lookups.knowledge().orders(m_lookups.phone()); }
    bool productsLoaded() const { return m_catalogue.loaded(); }
    bool reminderAccepted() const { return m_delivery.reminderAccepted(); }
    // The downloaded archive of the order taken up; empty before its download ends.
    QString downloadedFilePath() const { return m_delivery.downloadedFilePath(); }
    bool downloadTakenUp() const { return m_delivery.takenUp(); }
    // The order whose archive the buttons offer.
    QString takenUpOrderSn() const { return m_delivery.takenUpSn(); }
    // The archive of the order taken up, when it is on disk; empty otherwise.
    QString localArchivePath() const { return m_delivery.localArchivePath(); }

private:
    using Purpose = FlowRequests::Purpose;
    using Pending = FlowRequests::Pending;

    FlowEffects loadProducts();
    // Selects the version; another one than before lets the download data taken up go.
    void select(int index);
    FlowEffects lookUpReturningCustomer() { return m_lookups.lookUp(m_requests); }
    FlowEffects lookupAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &kept, bool ok);
    FlowEffects cardAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    FlowEffects downloadDataAnswered(const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    const ApiClient::PaidOrderInfo *ownedOrder(const ProductEntry &product, const QString &phone) const
    {
        return m_lookups.knowledge().ownedOrder(product, phone);
    }
    FlowEffects orderAfterLookup(const ProductEntry &product, const QString &phone);
    void leaveAwaitedPayment();
    void showOwnedOnSelection();
    FlowEffects confirmPaid(const Payment &payment, const ApiClient::PaidOrderInfo &order);
    FlowEffects takeUpPaidAfterTransfer();
    void showPage(Page page);
    void showPaidPage(const ApiClient::PaidOrderInfo &order);
    FlowEffects adoptPaidOrder(const ApiClient::PaidOrderInfo &order);
    // productId: the version it was bought as, when this run made the order (0 otherwise).
    void takeUpOrder(const ApiClient::PaidOrderInfo &order, int productId = 0);
    // An order is being made or confirmed, or its code is shown.
    bool orderBusy() const;

    // Read views of the parts, made for each question: the flow stays a plain value to copy.
    MainButtonRow row() const { return MainButtonRow(m_catalogue, m_lookups, m_checkout, m_delivery); }
    FlowViews views() const { return FlowViews(m_catalogue, m_lookups, m_checkout, m_delivery); }
    void mayOwnMore(const QString &phone) { m_lookups.mayOwnMore(phone, m_requests.clock()); }

    FlowRequests m_requests;
    Catalogue m_catalogue;
    OrderLookups m_lookups;
    Checkout m_checkout;
    Delivery m_delivery;
    CustomerService m_service;
    Page m_page = Page::Selection;
};
