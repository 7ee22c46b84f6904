#pragma once

#include "api/apiclient.h"
#include "flow/flowclock.h"
#include "flow/floweffects.h"
#include "flow/flowrequests.h"
#include "flow/orderknowledge.h"

#include <optional>

#include <QSet>
#include <QString>
#include <QVector>

// The phone number in the field and what the backend's order lists tell of numbers: the silent
// lookup of a typed number, the returning-customer card of its first paid order, and the
// my-orders dialog with the number it was opened for.
class OrderLookups
{
public:
    // As the field keeps it: a number pasted with spaces or dashes is its digits. Its lookup is
    // due once the typing stops.
    void phoneEdited(const QString &text);
    // The number in the field, trimmed.
    QString phone() const { return m_phone.trimmed(); }

    // The silent lookup of the number in the field, when it is worth one: valid, not known as of
    // now, not asked already.
    FlowEffects lookUp(FlowRequests &requests);
    // The silent lookup of that number answered.
    void lookupAnswered(const QString &phone) { m_pendingLookups.remove(phone); }
    bool lookupPending() const { return !m_pendingLookups.isEmpty(); }
    // What was known of the number went stale and a fresh answer is to come: typed and its lookup
    // due, or asked for and on its way.
    bool freshAnswerAwaited(const QString &phone) const
    {
        return m_knowledge.isStale(phone) && (m_pendingLookups.contains(phone) || m_lookupDue == phone);
    }

    // Every list of a number tells what it owned when its request left.
    void learn(const QString &phone, int sentAt, const QVector<ApiClient::PaidOrderInfo> &orders)
    {
        m_knowledge.learn(phone, sentAt, orders);
    }
    // The code of that number may be paid from now on, unseen: its lists no longer prove what it lacks.
    void mayOwnMore(const QString &phone, FlowClock &clock) { m_knowledge.mayOwnMoreSince(phone, clock.tick()); }
    const OrderKnowledge &knowledge() const { return m_knowledge; }

    // The card speaks of this paid order of the number from now on.
    void showOnCard(const QString &phone, const ApiClient::PaidOrderInfo &order);
    bool cardVisible() const;
    QString cardText() const;
    const ApiClient::PaidOrderInfo &cardOrder() const { return m_cardOrder; }
    bool cardOrderKnown() const { return m_cardOrderKnown; }
    // The latest click on the card, whose answer is the only one that counts; 0 when none is out.
    int cardToken() const { return m_cardToken; }
    void cardAsked(int token) { m_cardToken = token; }
    // The card is clicked: the number in the field is asked for its orders again.
    FlowEffects askForCard(FlowRequests &requests);

    // "我的订单": the dialog opens, loading, for the number in the field.
    FlowEffects myOrdersClicked(FlowRequests &requests);
    // A list asked for the dialog; only the latest counts, while it asks about that number.
    FlowEffects dialogAnswered(int token, const QString &phone, const QVector<ApiClient::PaidOrderInfo> &orders, bool ok);
    QString dialogPhone() const { return m_dialogPhone; }
    const QVector<ApiClient::PaidOrderInfo> &dialogOrders() const { return m_dialogOrders; }

    // The phone field's boxes: emptyText when it is empty, the format warning when it is malformed.
    std::optional<FlowBox> phoneFieldBox(const QString &emptyText) const;

private:
    QString m_phone; // the field's text
    OrderKnowledge m_knowledge;
    QSet<QString> m_pendingLookups; // the numbers whose silent lookup is on its way
    QString m_lookupDue;            // the number typed, until its lookup is due
    QString m_cardPhone; // the number the card speaks of
    ApiClient::PaidOrderInfo m_cardOrder;
    bool m_cardOrderKnown = false;
    int m_cardToken = 0;
    int m_dialogToken = 0; // the latest my-orders list
    QString m_dialogPhone;
    QVector<ApiClient::PaidOrderInfo> m_dialogOrders;
    bool m_dialogOpen = false;
};
