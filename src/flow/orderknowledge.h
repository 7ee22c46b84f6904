#pragma once

#include "flow/productentry.h"

#include <QHash>
#include <QString>
#include <QVector>

// What this run knows numbers to own. Times are the flow's clock: a list holds as of the moment
// its request left. A paid order stays paid, so any list proves what it holds; only a list asked
// for after the number last may have paid proves what it lacks.
class OrderKnowledge
{
public:
    // The number's paid orders (all applications), from a list whose request left at sentAt.
    void learn(const QString &phone, int sentAt, const QVector<ApiClient::PaidOrderInfo> &orders);
    // From `at` on the number may own more than its lists say (a code shown or left, a lookup failed).
    void mayOwnMoreSince(const QString &phone, int at);

    // A list of the number asked for since it last may have paid.
    bool isCurrent(const QString &phone) const;
    // Something was known of the number, but it no longer proves what it lacks.
    bool isStale(const QString &phone) const;
    // The number's paid order for the version, latest time text first; null when none is known.
    const ApiClient::PaidOrderInfo *ownedOrder(const ProductEntry &product, const QString &phone) const;
    // The number's product orders, as far as they are known.
    QVector<ApiClient::PaidOrderInfo> orders(const QString &phone) const;

private:
    struct Entry
    {
        bool listed = false;
        int asOf = 0;
        int mayOwnMoreSince = 0;
        QVector<ApiClient::PaidOrderInfo> orders;
    };
    QHash<QString, Entry> m_entries;
};
