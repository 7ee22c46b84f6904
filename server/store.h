#pragma once

#include <QString>
#include <QVector>

#include <mutex>
#include <optional>

struct sqlite3;

// One product of the catalogue as the storefront sells it.
struct Product
{
    int id = 0;
    QString name;
    QString version;
    QString brief;
    int priceCents = 0;
    QString file;
};

// One order; paid orders carry the payment method and time.
struct Order
{
    QString orderSn;
    int productId = 0;
    QString productName;
    QString productFile;
    QString phone;
    QString channel;
    int priceCents = 0;
    qint64 createdAt = 0;
    bool paid = false;
    int payby = 0;
    qint64 paidAt = 0;
};

// The storefront's database: products and orders in one SQLite file, every statement with bound
// parameters. One connection, serialised by a mutex, shared by all request threads.
class Store
{
public:
    enum class InsertResult { Inserted, Duplicate, Failed };
    enum class MarkResult { Marked, AlreadyPaid, NotFound, Failed };

    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool open(const QString &path, QString *error);

    // Puts the catalogue in place when the database holds no product yet; *seeded tells whether it did.
    bool seedProducts(const QVector<Product> &products, bool *seeded, QString *error);

    QVector<Product> products();
    std::optional<Product> product(int id);

    InsertResult insertOrder(const Order &order);
    std::optional<Order> order(const QString &orderSn);
    QVector<Order> paidOrders(const QString &phone);
    MarkResult markPaid(const QString &orderSn, int payby, qint64 paidAt);

    qint64 orderCount();
    QString latestOrderSn();

private:
    bool exec(const char *sql, QString *error);

    sqlite3 *db = nullptr;
    std::mutex mutex;
};
