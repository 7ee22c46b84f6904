#pragma once

#include "store.h"

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <vector>

struct pg_conn;

// The store in a PostgreSQL database that several storefront processes may share. Request threads
// borrow connections from a small pool, so the number of connections stays bounded whatever the number
// of threads; a connection the server dropped is replaced on the next request.
class PostgresStore : public Store
{
public:
    explicit PostgresStore(int connections);
    ~PostgresStore() override;

    bool open(const QString &address, QString *error);

    QString description() const override;
    bool seedProducts(const QVector<Product> &products, bool *seeded, QString *error) override;
    Read<QVector<Product>> products() override;
    Read<std::optional<Product>> product(int id) override;
    InsertResult insertOrder(const Order &order) override;
    Read<std::optional<Order>> order(const QString &orderSn) override;
    Read<QVector<Order>> paidOrders(const QString &phone) override;
    MarkResult markPaid(const QString &orderSn, int payby, qint64 paidAt) override;
    qint64 orderCount() override;
    QString latestOrderSn() override;

private:
    pg_conn *connect(QString *error);
    pg_conn *acquire(QString *error);
    void release(pg_conn *connection);
    // Runs work on a borrowed connection; work that may safely run twice gets a second connection
    // when the first one turns out to be lost.
    template <typename Value, typename Work>
    Value withConnection(bool repeatable, Value failed, Work work);
    bool upgradeSchema(pg_conn *connection, QString *error);
    QString withoutPassword(QString text) const;

    QByteArray address;
    QString shown;
    QByteArray password;
    const int limit;

    std::mutex mutex;
    std::condition_variable returned;
    std::vector<pg_conn *> idle;
    int opened = 0;
};
