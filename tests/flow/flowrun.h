#pragma once

#include "flow/purchaseflow.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// One run of the purchase flow against a scripted storefront, driven by steps written as text
// ("type A", "click", "answer orders 0 ok"), with the contract checked after every step. The same
// steps make the fixed sequences of known faults and the random sequences of the model test.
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
        QString checkedSn;
    };
    struct StoreOrder
    {
        QString sn;
        QString phone;
        int productId = 0;
        QString name;
        bool paid = false;
        QString time;
    };

    void take(const FlowEffects &effects, Tag tag, bool userAction, bool allowsCreate);
    void answerOrders(int index, bool ok);
    void answerCreate(int index, const QString &outcome);
    void answerCheck(int index, bool networkError);
    void answerProducts(const QString &outcome);
    QVector<ApiClient::PaidOrderInfo> paidOf(const QString &phone) const;
    bool owns(const QString &phone, const ProductEntry &product) const;
    QString orderName(const QString &sn) const;
    // The row checks that hold after every step.
    void checkAlways();
    void fail(const QString &row);
    int indexOf(Tag first, Tag second, int n) const;

    PurchaseFlow m_flow;
    QVector<ApiClient::ProductItem> m_products;
    QVector<StoreOrder> m_store;
    QVector<Sent> m_sent;
    int m_now = 0;
    int m_nextSn = 0;
    int m_reminderToken = 0; // the reminder is up
    bool m_dialogShown = false;
    bool m_closed = false;
    bool m_closeAsked = false; // the close question is up
    int m_retryDue = 0;
    // Per number: the step since which it may own more than a lookup said, and whether an answer
    // about it has come since (and no failed lookup after that).
    QMap<QString, int> m_mayHavePaidAt;
    QMap<QString, bool> m_fresh;
    // The paid order whose paid page is owed, once its download data has come.
    QString m_owedPaidSn;
    QString m_fieldPhone;
    QString m_violation;
};
