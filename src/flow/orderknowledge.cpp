#include "orderknowledge.h"

void OrderKnowledge::learn(const QString &phone, int sentAt, const QVector<ApiClient::PaidOrderInfo> &orders)
{
    Entry &entry = m_entries[phone];
    // Answers come in any order, and a list answered late may hold a payment that a newer one
    // answered earlier lacks: every order listed stays known, the newest first.
    QVector<ApiClient::PaidOrderInfo> merged = filterProductOrders(orders);
    for (const ApiClient::PaidOrderInfo &known : qAsConst(entry.orders)) {
        bool listed = false;
        for (const ApiClient::PaidOrderInfo &order : qAsConst(merged))
            listed = listed || order.orderSn == known.orderSn;
        if (!listed)
            merged.append(known);
    }
    entry.orders = merged;
    entry.asOf = entry.listed ? qMax(entry.asOf, sentAt) : sentAt;
    entry.listed = true;
}

void OrderKnowledge::mayOwnMoreSince(const QString &phone, int at)
{
    Entry &entry = m_entries[phone];
    entry.mayOwnMoreSince = qMax(entry.mayOwnMoreSince, at);
}

bool OrderKnowledge::isCurrent(const QString &phone) const
{
    const auto found = m_entries.constFind(phone);
    return !phone.isEmpty() && found != m_entries.constEnd() && found->listed && found->asOf > found->mayOwnMoreSince;
}

bool OrderKnowledge::isStale(const QString &phone) const
{
    const auto found = m_entries.constFind(phone);
    return found != m_entries.constEnd() && found->listed && !isCurrent(phone);
}

const ApiClient::PaidOrderInfo *OrderKnowledge::ownedOrder(const ProductEntry &product, const QString &phone) const
{
    const auto found = m_entries.constFind(phone);
    if (phone.isEmpty() || product.name.isEmpty() || found == m_entries.constEnd())
        return nullptr;
    const ApiClient::PaidOrderInfo *owned = nullptr;
    for (const ApiClient::PaidOrderInfo &order : found->orders) {
        if (!orderIsFor(order.name, product))
            continue;
        // The latest time text wins; the earlier order stays on a tie.
        if (!owned || order.time > owned->time)
            owned = &order;
    }
    return owned;
}

QVector<ApiClient::PaidOrderInfo> OrderKnowledge::orders(const QString &phone) const
{
    return m_entries.value(phone).orders;
}
