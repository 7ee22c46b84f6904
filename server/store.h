#pragma once

#include <QString>
#include <QVector>

#include <memory>
#include <optional>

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

// What a read of the database gives: what it found (perhaps nothing), or that the database failed,
// which no caller may show as having found nothing.
template <typename Value>
struct Read
{
    Value value {};
    bool failed = false;

    static Read failure()
    {
        Read read;
        read.failed = true;
        return read;
    }
};

// The storefront's database: products and orders, every statement with bound parameters. One SQLite
// file beside the data, or a PostgreSQL database that several storefront processes share. Safe to call
// from every request thread at once.
class Store
{
public:
    enum class InsertResult { Inserted, Duplicate, Failed };
    enum class MarkResult { Marked, AlreadyPaid, NotFound, Failed };

    // The schema revision this build writes; a database at an older one is upgraded when opened.
    static constexpr int schemaVersion = 2;

    virtual ~Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // An empty database string opens (or creates) the SQLite file; a "postgresql://" address or a
    // key/value string connects to PostgreSQL with at most `connections` connections at a time.
    // Either way the schema is created or upgraded before this returns.
    static std::unique_ptr<Store> open(
        const QString &database, const QString &sqliteFile, int connections, QString *error);

    // True for the strings that open() takes as PostgreSQL rather than refusing them.
    static bool isPostgresAddress(const QString &database);

    // The database as log lines may show it: never with its password.
    virtual QString description() const = 0;

    // Puts the catalogue in place when the database holds no product yet; *seeded tells whether it did.
    // Instances starting together on one database seed it once.
    virtual bool seedProducts(const QVector<Product> &products, bool *seeded, QString *error) = 0;

    virtual Read<QVector<Product>> products() = 0;
    virtual Read<std::optional<Product>> product(int id) = 0;

    // Duplicate when the order number is taken already, by this process or another.
    virtual InsertResult insertOrder(const Order &order) = 0;
    virtual Read<std::optional<Order>> order(const QString &orderSn) = 0;
    virtual Read<QVector<Order>> paidOrders(const QString &phone) = 0;
    // The first payment of an order stands; any later one, from whichever instance, is AlreadyPaid.
    virtual MarkResult markPaid(const QString &orderSn, int payby, qint64 paidAt) = 0;

    virtual qint64 orderCount() = 0;
    virtual QString latestOrderSn() = 0;

protected:
    Store() = default;
};
