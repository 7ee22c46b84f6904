#pragma once

#include "store.h"

#include <mutex>

struct sqlite3;

// The store in one SQLite file: one connection, serialised by a mutex, shared by all request threads.
// Other processes (the command-line commands) may open the same file beside it.
class SqliteStore : public Store
{
public:
    SqliteStore() = default;
    ~SqliteStore() override;

    bool open(const QString &path, QString *error);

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
    bool exec(const char *sql, QString *error);
    bool upgradeSchema(QString *error);

    QString path;
    sqlite3 *db = nullptr;
    std::mutex mutex;
};
