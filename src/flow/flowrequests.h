#pragma once

#include "flow/flowclock.h"
#include "flow/floweffects.h"
#include "flow/productentry.h"

#include <QHash>
#include <QString>

#include <optional>

// The backend requests on their way, each with what its answer is for: an answer finds its
// context in what its request carried, never in state a later request may have overwritten.
class FlowRequests
{
public:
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

    // The clock the tokens come from, which the other parts read too.
    FlowClock &clock() { return m_clock; }

    // A request of that kind, its token fresh from the clock; all but the init request are kept.
    FlowRequest send(FlowRequest::Kind kind, const Pending &pending);
    FlowRequest send(FlowRequest::Kind kind) { return send(kind, Pending()); }
    // An order list asked for, with what its answer is for.
    FlowRequest askOrders(Purpose purpose, const QString &phone, const ProductEntry &product = ProductEntry(),
                          int paymentId = 0, int retriesLeft = 0);
    // The request that this token answers, no longer on its way; none for a token unknown or answered.
    std::optional<Pending> take(int token);

    // A page is shown anew: an answer asked for from an earlier showing finds another one now.
    void pageShown() { ++m_pageVisit; }
    int pageVisit() const { return m_pageVisit; }

private:
    FlowClock m_clock;
    QHash<int, Pending> m_pending;
    int m_pageVisit = 0; // counts the showings of pages
};
