#pragma once

#include "api/apiclient.h"
#include "flow/floweffects.h"
#include "flow/flowrequests.h"
#include "flow/orderlookups.h"
#include "flow/paymentbook.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

// Buying: the order being created, the payments of this run with the one shown on the payment
// page and its status line, and the download data of a paid one, asked for again a few times.
class Checkout
{
public:
    // What a payment check's answer led to.
    enum class Checked { Ignored, Paid, Unpaid, Expired };
    // What the download data of a paid payment led to.
    enum class DataAnswer { Ignored, Found, AskAgain, GivenUp };

    Checkout();

    // What the customer is told when a paid order's download data could not be had.
    static QString downloadDataFailedText();

    // The create, or the lookup before it, on its way; 0 when none is.
    int orderToken() const { return m_orderToken; }
    void orderAsked(int token) { m_orderToken = token; }
    // Gives up the order being created; the code awaited stays watched.
    void abandonOrder() { m_orderToken = 0; }
    QString orderPhone() const { return m_orderPhone; }
    void setOrderPhone(const QString &phone) { m_orderPhone = phone; }

    // The create request of the version for the number; the product is fixed with it.
    FlowEffects requestOrder(FlowRequests &requests, const ProductEntry &product, const QString &phone);
    // The last action that made or took up an order: a card answer asked before it is stale.
    int lastOrderActionAt() const { return m_lastOrderActionAt; }
    void orderActionAt(int at) { m_lastOrderActionAt = at; }

    // The checks due at this tick, never more than one of a code on its way.
    FlowEffects pollTick(FlowRequests &requests);
    // The answer of a check: a paid one asks for its download data. What a payment may have made
    // stale of the number is told to `lookups`.
    FlowEffects paymentChecked(FlowRequests &requests, OrderLookups &lookups, int token, bool paid, bool networkError);
    // Asks for the paid payment's download data, with this many tries after it.
    FlowEffects fetchDownloadData(FlowRequests &requests, int paymentId, int retriesLeft);
    // The wait before asking the payment's download data again is over.
    FlowEffects downloadDataRetryDue(FlowRequests &requests, int paymentId);

    // The create answer of an order for the number and version: shown and awaited from now on.
    // Null, with the box that says why, when it brought no code.
    std::optional<Payment> created(const QVector<ApiClient::CreateOrderItem> &items, bool ok, const QString &phone,
                                   const ProductEntry &product, FlowEffects &effects);
    // An order list asked for the payment's download data has answered; its own entry goes to `order`.
    DataAnswer dataAnswered(int paymentId, int retriesLeft, const QVector<ApiClient::PaidOrderInfo> &items, bool ok,
                            ApiClient::PaidOrderInfo &order);
    // The payment's order is taken up, or owed to the page once the transfer ends.
    void confirmed(int paymentId);
    // Going back, or another code: the one awaited is left behind, still checked, more slowly.
    void leaveAwaited() { m_book.leaveAwaited(); }
    // The owned version is offered instead: the payment page is left, no new code is asked for.
    void showOwnedInstead() { m_regenerateVisible = false; }

    PaymentBook &book() { return m_book; }
    const PaymentBook &book() const { return m_book; }
    const Payment &shown() const { return m_shown; }
    QString status() const { return m_status; }
    bool regenerateVisible() const { return m_regenerateVisible; }
    bool regenerateEnabled() const { return m_orderToken == 0; }
    // The code shown is awaited: its checks run at every tick.
    bool polling() const { return m_shown.id != 0 && m_book.awaited() == m_shown.id; }

private:
    // The answer of the check this token asked; the payment it was for goes to `payment`.
    Checked checkAnswered(int token, bool paid, bool networkError, Payment &payment);
    // The tries left for the payment's download data, when it is still asked for.
    std::optional<int> retriesLeft(int paymentId) const;

    int m_lastOrderActionAt = 0;
    QString m_orderPhone;
    int m_orderToken = 0;
    PaymentBook m_book;
    Payment m_shown;               // what the payment page shows
    QHash<int, int> m_retriesLeft; // per paid payment whose download data is asked for again
    QString m_status;
    bool m_regenerateVisible = false;
};
