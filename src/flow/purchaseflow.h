#pragma once

#include "api/apiclient.h"
#include "flow/floweffects.h"
#include "flow/orderknowledge.h"
#include "flow/pageviews.h"
#include "flow/paymentbook.h"
#include "flow/transferstate.h"
#include "compat/systemprobe.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

struct VersionRequirement;

// An 11-digit mainland-China mobile number: 1, then 3 to 9, then nine digits (text trimmed first).
bool isValidPhone(const QString &text);

// A number as typed or pasted ("138 1234 5678", "138-1234-5678"): spaces and dashes go, then the
// field's limit of 11 characters applies.
QString phoneFieldText(const QString &typed);

// The purchase road as one state machine: every event comes in as a call and answers with what is
// to be done; what the window shows is read back from it. It knows no widgets, sends nothing and
// runs no timers: the window does that and reports back.
class PurchaseFlow
{
public:
    using Transfer = TransferState::Kind;
    enum class Page { Selection = 0, Payment = 1, Paid = 2 };

    // What the selection page's main button shows.
    using MainButton = MainButtonView;

    // The percentage of a download kept from an earlier run for this address, folder and file
    // name; -1 when none is kept (or it cannot be continued).
    using KeptDownloadProbe = std::function<int(const QString &url, const QString &folder, const QString &fileName)>;

    using Payment = ::Payment;

    explicit PurchaseFlow(std::optional<MachineFacts> machine = std::nullopt);

    void setKeptDownloadProbe(KeptDownloadProbe probe) { m_keptProbe = std::move(probe); }

    // Events: construction, the user's actions, answers with their tokens, timer ticks, services.
    FlowEffects started();
    FlowEffects retryProductsClicked();
    FlowEffects productsAnswered(int token, const QVector<ApiClient::ProductItem> &items, bool ok);
    FlowEffects productSelected(int index);
    FlowEffects savePathChanged(const QString &path);
    // A folder the user chose: remembered for the next run.
    FlowEffects savePathChosen(const QString &path);
    FlowEffects phoneEdited(const QString &text);
    FlowEffects phoneLookupDue();
    FlowEffects mainButtonClicked();
    FlowEffects phoneReturnPressed();
    FlowEffects returningCardClicked();
    FlowEffects orderCreated(int token, const QVector<ApiClient::CreateOrderItem> &items, bool ok);
    FlowEffects pollTick();
    FlowEffects paymentChecked(int token, bool paid, bool networkError);
    FlowEffects ordersAnswered(int token, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    FlowEffects downloadDataRetryDue(int token);
    FlowEffects backClicked();
    FlowEffects regenerateClicked();
    FlowEffects downloadClicked();
    FlowEffects reminderAnswered(int token, bool accepted);
    FlowEffects downloadPausedChanged(bool paused);
    FlowEffects downloadFinished(bool success, const QString &reason, const QString &filePath);
    FlowEffects extractionFinished(bool success, const QString &reason);
    FlowEffects openFileFolderClicked();
    FlowEffects myOrdersClicked();
    FlowEffects dialogOrderChosen(int index);
    FlowEffects serviceClicked();
    FlowEffects serviceAddressFailed();
    FlowEffects initAnswered(const ApiClient::InitInfo &info);
    // The user closes the window: during a download it asks first, otherwise it closes.
    FlowEffects closeRequested();
    FlowEffects closeAnswered(bool confirmed);
    // Closing the window, quitting the application or the end of the desktop session.
    FlowEffects closing();
    // The window may go: closing() has run since the last close was asked for.
    bool closeAccepted() const { return m_closed; }

    // What to show: each page's view, and the parts of it one by one.
    SelectionView selectionView() const;
    PaymentView paymentView() const;
    PaidView paidView() const;
    Page page() const { return m_page; }
    MainButton mainButton() const;
    bool versionListEnabled() const;
    bool fieldsEnabled() const;
    bool bannerVisible() const { return !m_banner.isEmpty(); }
    QString bannerText() const { return m_banner; }
    // Set while no version is there to describe; otherwise the requirement text of the selection.
    QString requirementNotice() const { return m_requirementNotice; }
    const QVector<ProductEntry> &products() const { return m_products; }
    int listRevision() const { return m_listRevision; }
    int recommendedIndex() const { return m_recommended; }
    int selectedIndex() const { return m_selected; }
    const ProductEntry &currentProduct() const { return m_current; }
    bool returningCardVisible() const;
    QString returningCardText() const;
    // What the paid page that the card leads to offers for its order: "打开文件 ›", "继续下载（N%） ›" or "重新下载 ›".
    QString returningCardLinkText() const;
    // What a click on a card of 我的订单 does for its order: "打开文件", "继续下载（48%）", "重新下载" or "下载".
    QString dialogOrderAction(int index) const;
    const Payment &shownPayment() const { return m_shownPayment; }
    // The code shown is awaited: its checks run at every tick.
    bool polling() const { return m_shownPayment.id != 0 && m_book.awaited() == m_shownPayment.id; }
    // Some code shown in this run is still checked, perhaps one left behind: the poll timer runs.
    bool pollTimerNeeded() const { return m_book.anyWatched(); }
    QString payStatus() const { return m_payStatus; }
    bool regenerateVisible() const { return m_regenerateVisible; }
    bool regenerateEnabled() const { return m_orderToken == 0; }
    QString paidOrderSn() const { return m_paidOrderSn; }
    QString paidProductName() const { return m_paidProductName; }
    QString downloadButtonCaption() const;
    bool downloadButtonEnabled() const { return !m_transfer.running(); }
    Transfer transfer() const { return m_transfer.kind(); }
    bool downloadPaused() const { return m_transfer.paused(); }
    QString downloadUrl() const { return m_downloadUrl; }
    QString downloadFileName() const { return m_downloadFileName; }
    QString downloadDesc() const { return m_downloadDesc; }
    QString savePath() const { return m_savePath.trimmed(); }
    QString dialogPhone() const { return m_dialogPhone; }
    const QVector<ApiClient::PaidOrderInfo> &dialogOrders() const { return m_dialogOrders; }
    const ApiClient::InitInfo &initInfo() const { return m_initInfo; }
    bool initReceived() const { return m_initReceived; }
    int pollCount() const { return m_book.unpaidAnswers(m_shownPayment.id); }
    bool checkInFlight() const { return m_book.checkInFlight(m_shownPayment.id); }
    bool lookupPending() const { return !m_pendingLookupPhone.isEmpty(); }
    // The paid orders of the number last looked up, as far as they are known.
    QVector<ApiClient::PaidOrderInfo> knownPaidOrders() const { return m_knowledge.orders(m_phone.trimmed()); }
    bool productsLoaded() const { return m_productsLoaded; }
    bool reminderAccepted() const { return m_reminderAccepted; }
    // The downloaded archive of the order taken up; empty before its download ends.
    QString downloadedFilePath() const { return m_downloadedFilePath; }
    bool downloadTakenUp() const { return m_takenUp; }
    // The order whose archive the buttons offer.
    QString takenUpOrderSn() const { return m_takenUpSn; }
    // The archive of the order taken up, when it is on disk; empty otherwise.
    QString localArchivePath() const;

private:
    enum class Purpose { Products, SilentLookup, OrderLookup, Card, MyOrders, DownloadData, Create, Check };
    struct Pending
    {
        Purpose purpose = Purpose::Products;
        QString phone;
        ProductEntry product;
        int paymentId = 0;
        int retriesLeft = 0;
        int sentAt = 0;
        int pageVisit = 0; // the showing of a page it was asked from
    };
    enum class MainAction { Busy, OrderPending, NotReady, OpenLocalArchive, DownloadTakenUp, PaidOrderOfYear, Checking, Buy };

    FlowRequest send(FlowRequest::Kind kind, const Pending &pending);
    // An order list asked for, with what its answer is for.
    FlowRequest askOrders(Purpose purpose, const QString &phone, const ProductEntry &product = {}, int paymentId = 0,
                          int retriesLeft = 0);
    // The request that this token answers, no longer on its way; none for a token unknown or answered.
    std::optional<Pending> takePending(int token);
    FlowEffects loadProducts();
    void select(int index);
    FlowEffects fallBackToRecommended();
    FlowEffects lookUpReturningCustomer();
    FlowEffects lookupAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &kept, bool ok);
    FlowEffects cardAnswered(int token, const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    FlowEffects downloadDataAnswered(const Pending &pending, const QVector<ApiClient::PaidOrderInfo> &items, bool ok);
    // The code of that number may be paid from now on, unseen: its lists no longer prove what it lacks.
    void mayOwnMore(const QString &phone);
    const ApiClient::PaidOrderInfo *ownedOrder(const ProductEntry &product, const QString &phone) const;
    MainAction mainAction(const ApiClient::PaidOrderInfo **paidOrder = nullptr) const;
    bool takenUpMatchesSelection() const;
    FlowEffects orderAfterLookup(const ProductEntry &product, const QString &phone);
    FlowEffects requestOrder(const ProductEntry &product, const QString &phone);
    void leaveAwaitedPayment();
    void showOwnedOnSelection();
    // Gives up the order being created; the code awaited stays watched.
    void abandonOrder();
    FlowEffects fetchDownloadData(int paymentId, int retriesLeft);
    FlowEffects confirmPaid(const Payment &payment, ApiClient::PaidOrderInfo order);
    FlowEffects takeUpPaidAfterTransfer();
    void showPage(Page page);
    void showPaidPage(const ApiClient::PaidOrderInfo &order);
    // The phone field's boxes: emptyText when it is empty, the format warning when it is malformed.
    std::optional<FlowBox> phoneFieldBox(const QString &emptyText) const;
    std::optional<FlowBox> refusalWhileBusy() const;
    FlowEffects adoptPaidOrder(const ApiClient::PaidOrderInfo &order);
    // productId: the version it was bought as, when this run made the order (0 otherwise).
    void takeUpOrder(const ApiClient::PaidOrderInfo &order, int productId = 0);
    // The version an order was bought as: by product id, then by the exact name, then by the year.
    int versionIndexOf(const ApiClient::PaidOrderInfo &order, int productId) const;
    FlowEffects openDownloadedArchive();
    // The archive on disk failed as damaged: it is removed, and the road that would open it downloads.
    bool localArchiveDamaged() const;
    FlowEffects discardDamagedArchive();
    FlowEffects startDownload();
    QString archiveInSaveFolder(const QString &fileName) const;
    // "继续下载（48%）" when an earlier run kept part of that file, else the caption given.
    QString resumeOr(const QString &url, const QString &fileName, const QString &caption) const;
    bool orderBusy() const;

    std::optional<MachineFacts> m_machine;
    int m_clock = 0; // counts requests and the events that make what is known stale
    QHash<int, Pending> m_pending;

    QVector<ProductEntry> m_products;
    int m_listRevision = 0;
    int m_recommended = 0;
    int m_selected = -1;
    ProductEntry m_current;
    bool m_productsLoaded = false;
    bool m_compatWarningSuppressed = true;
    int m_productsToken = 0; // the product list on its way
    QString m_banner;
    QString m_requirementNotice;

    QString m_savePath;
    QString m_phone; // the field's text
    OrderKnowledge m_knowledge;
    QString m_cardPhone;                 // the number the card speaks of
    ApiClient::PaidOrderInfo m_returningOrder;
    bool m_returningOrderKnown = false;
    QString m_pendingLookupPhone;
    int m_lastOrderActionAt = 0;
    int m_cardToken = 0;   // the latest card lookup
    int m_dialogToken = 0; // the latest my-orders list
    int m_pageVisit = 0;   // counts the showings of pages

    QString m_orderPhone;
    int m_orderToken = 0; // the create, or the lookup before it, on its way
    PaymentBook m_book;
    Payment m_shownPayment;       // what the payment page shows
    QHash<int, int> m_retriesLeft; // per paid payment whose download data is asked for again
    QString m_payStatus;
    bool m_regenerateVisible = false;

    bool m_takenUp = false;
    QString m_downloadUrl;
    QString m_downloadFileName;
    QString m_downloadDesc;
    QString m_takenUpName;
    QString m_takenUpSn;
    QString m_downloadedFilePath;
    QString m_extractingArchive;
    // An archive whose extraction found it damaged in this run: offered to be downloaded again.
    QString m_damagedArchive;
    QString m_paidOrderSn;
    QString m_paidProductName;

    TransferState m_transfer;
    bool m_reminderAccepted = false;
    // The reminder up now, and the order its 确定 is to download.
    struct ReminderAsked
    {
        int token = 0;
        QString orderSn;
        QString url;
    };
    ReminderAsked m_reminder;
    KeptDownloadProbe m_keptProbe;
    bool m_askingClose = false;
    bool m_closed = false;

    Page m_page = Page::Selection;
    QString m_dialogPhone;
    QVector<ApiClient::PaidOrderInfo> m_dialogOrders;
    bool m_dialogOpen = false;

    ApiClient::InitInfo m_initInfo;
    bool m_initReceived = false;
    bool m_initRequestedAgain = false;
};
