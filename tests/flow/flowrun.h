#pragma once

#include "flow/purchaseflow.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// One run of the purchase flow against a storefront of its own, driven by steps written as text
// ("type A", "click", "answer orders 0 ok", "pay 0"), with the contract checked after every step.
// The world acts on its own too: any code shown so far may be paid at any step, and answers come
// late, out of order, twice, failed, or for an earlier number or click; the catalogue changes
// between lists, a replica answers stale (a paid order missing from a later list, a check that
// says unpaid after paid), the backend makes an order for another version than asked, and the
// program is quit and started again at any step, a download's progress kept. The same steps make
// the fixed sequences of known faults and the random sequences of the model test.
class FlowRun
{
public:
    FlowRun();

    // The steps that a user, the backend, a timer or a service could take now.
    QStringList possibleSteps() const;
    bool isPossible(const QString &step) const;
    // Takes the step (one that is possible) and checks the contract; the first broken row stays.
    void step(const QString &text);

    const PurchaseFlow &flow() const { return m_flow; }
    // Empty while the contract holds; otherwise which row broke, and how.
    QString violation() const { return m_violation; }

private:
    // What a request on its way was sent for, as far as the steps tell.
    enum class Tag { Products, Lookup, BeforeOrder, Card, MyOrders, DownloadData, Create, Check };
    struct Sent
    {
        FlowRequest request;
        Tag tag = Tag::Lookup;
        int sentAt = 0;
        bool givenUpByBack = false;
        bool allowsCreate = false; // a lookup before an order, started by the user's action
        bool latestCard = true;    // no card click came after it
        int visit = 0;             // the showing of a page it was asked from
        QString phoneInField;      // when it was asked
        QString forSn;             // a check, or the download data of a paid code
    };
    // An answer already given, to be given again.
    struct Answered
    {
        Sent sent;
        bool ok = true;
        QString outcome;
    };
    struct StoreOrder
    {
        QString sn;
        QString phone;
        int productId = 0;
        QString name;
        bool paid = false;
        int paidAt = -1; // the step; -1 unpaid, 0 before the run
        QString time;
        int unpaidChecks = 0;
        bool shown = false; // its code was shown, in this run or an earlier one
        int shownInRun = -1; // the run that showed it
    };

    void take(const FlowEffects &effects, Tag tag, bool userAction, bool allowsCreate, const QString &forSn = QString());
    // stale: a replica that leaves out the order of the number listed last.
    void answerOrders(int index, bool ok, bool stale = false);
    void answerCreate(int index, const QString &outcome);
    // stale: a replica that says unpaid for a paid code.
    void answerCheck(int index, bool networkError, bool stale = false);
    void answerProducts(const QString &outcome);
    void answerAgain(int index);
    void pay(int index);
    // The program is quit and started again: what the store and the disk hold stays.
    void restart();
    // A flow as the program makes it at its start, with this run's kept downloads and remembered number.
    void startFlow();
    void tick();
    QVector<ApiClient::PaidOrderInfo> paidOf(const QString &phone) const;
    bool owned(const QString &phone, const ProductEntry &product, int atStep) const;
    const StoreOrder *storeOrder(const QString &sn) const;
    StoreOrder *storeOrder(const QString &sn);
    QStringList payableSns() const;
    // A check or the download data of the paid code is on its way, or due again.
    bool watched(const QString &sn) const;
    int nth(FlowRequest::Kind kind, int n) const;
    int countOf(FlowRequest::Kind kind) const;
    // The row checks that hold after every step.
    void checkAlways();
    void noteShowing();
    void fail(const QString &row);

    PurchaseFlow m_flow;
    int m_run = 0;            // the program's runs so far, the first one 0
    QString m_rememberedPhone; // kept for the next run when an order is asked for
    QSet<QString> m_keptFiles; // downloads an earlier run left partial
    QVector<ApiClient::ProductItem> m_products;      // the list as it is at first
    QVector<ApiClient::ProductItem> m_otherProducts; // the list as it is after the catalogue changed
    QVector<StoreOrder> m_store;
    QVector<Sent> m_sent;
    QVector<Answered> m_answered; // the last few, newest last
    int m_now = 0;
    int m_nextSn = 0;
    int m_reminderToken = 0;   // the reminder is up
    QString m_reminderForSn;   // the order taken up when it came up
    bool m_dialogShown = false;   // its rows can be clicked
    bool m_dialogHasRows = false; // rows stay from one showing to the next
    QString m_dialogPhone;     // the number the dialog was last opened for
    bool m_closed = false;
    bool m_closeAsked = false; // the close question is up
    QMap<int, QString> m_retriesDue; // token to the paid code whose download data is asked again
    int m_orderClickAt = 0;    // the last click that may order
    // Per number: the steps at which order lists of it left, of those that were answered.
    QMap<QString, QVector<int>> m_listedAt;
    // Per number: the years its answered lists showed owned.
    QMap<QString, QSet<int>> m_listedYears;
    // Paid codes whose paid page is owed, in the order owed: the first once the transfer ends, each
    // next one when its page before is left.
    QStringList m_owedSns;
    // Per number: the last step at which a code of it was on the payment page.
    QMap<QString, int> m_codeShownUntil;
    // Per number: when the freshest list of it that answered left (-1: none), and whether the
    // list answered last answered at all (a failed one tells nothing).
    QMap<QString, QPair<int, bool>> m_lastList;
    // Per number: the orders its answered lists showed, which a stale replica may leave out.
    QMap<QString, QSet<QString>> m_listedSns;
    // Per paid code not yet confirmed: ticks passed without a check of it on its way.
    QMap<QString, int> m_uncheckedTicks;
    QSet<QString> m_confirmedSns; // confirmed, or its download data given up
    QString m_fieldPhone;
    // The showings of pages, as the steps see them.
    int m_visit = 0;
    PurchaseFlow::Page m_shownPage = PurchaseFlow::Page::Selection;
    QString m_shownPaidSn;
    int m_shownPaymentId = 0;
    QString m_violation;
};
