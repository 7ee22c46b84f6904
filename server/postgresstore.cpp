#include "postgresstore.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>

namespace {

// Held by whichever instance creates, upgrades or seeds the schema, so that instances starting together
// on an empty database do it once, one after the other.
constexpr qint64 schemaLockKey = 0x54657373617261;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Values travel beside the statement as text parameters, never inside its SQL.
class Params
{
public:
    Params &operator<<(const QString &text)
    {
        values.push_back(text.toUtf8());
        return *this;
    }
    Params &operator<<(qint64 number)
    {
        values.push_back(QByteArray::number(number));
        return *this;
    }
    Params &operator<<(int number)
    {
        values.push_back(QByteArray::number(number));
        return *this;
    }

    Result run(PGconn *connection, const char *sql) const
    {
        std::vector<const char *> pointers;
        for (const QByteArray &value : values)
            pointers.push_back(value.constData());
        return Result(PQexecParams(connection, sql, static_cast<int>(pointers.size()), nullptr, pointers.data(),
                          nullptr, nullptr, 0),
            PQclear);
    }

private:
    std::vector<QByteArray> values;
};

// Statements without values; only these may hold several commands, as the schema's do.
Result run(PGconn *connection, const char *sql)
{
    return Result(PQexec(connection, sql), PQclear);
}

bool succeeded(const Result &result)
{
    const ExecStatusType status = PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

bool hasRow(const Result &result)
{
    return PQresultStatus(result.get()) == PGRES_TUPLES_OK && PQntuples(result.get()) > 0;
}

QString text(const Result &result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result.get(), row, column), PQgetlength(result.get(), row, column));
}

qint64 number(const Result &result, int row, int column)
{
    return QByteArray(PQgetvalue(result.get(), row, column)).toLongLong();
}

bool isNull(const Result &result, int row, int column)
{
    return PQgetisnull(result.get(), row, column) == 1;
}

int changedRows(const Result &result)
{
    return QByteArray(PQcmdTuples(result.get())).toInt();
}

QString errorOf(PGconn *connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

const char productColumns[] = "SELECT id, name, version, brief, price_cents, file FROM products ";

Product readProduct(const Result &result, int row)
{
    Product p;
    p.id = static_cast<int>(number(result, row, 0));
    p.name = text(result, row, 1);
    p.version = text(result, row, 2);
    p.brief = text(result, row, 3);
    p.priceCents = static_cast<int>(number(result, row, 4));
    p.file = text(result, row, 5);
    return p;
}

const char orderColumns[] = "SELECT o.order_sn, o.product_id, p.name, p.file, o.phone, o.channel, o.price_cents, "
                            "o.created_at, o.paid_at, o.payby FROM orders o JOIN products p ON p.id = o.product_id ";

Order readOrder(const Result &result, int row)
{
    Order order;
    order.orderSn = text(result, row, 0);
    order.productId = static_cast<int>(number(result, row, 1));
    order.productName = text(result, row, 2);
    order.productFile = text(result, row, 3);
    order.phone = text(result, row, 4);
    order.channel = text(result, row, 5);
    order.priceCents = static_cast<int>(number(result, row, 6));
    order.createdAt = number(result, row, 7);
    order.paid = !isNull(result, row, 8);
    order.paidAt = order.paid ? number(result, row, 8) : 0;
    order.payby = isNull(result, row, 9) ? 0 : static_cast<int>(number(result, row, 9));
    return order;
}

} // namespace

PostgresStore::PostgresStore(int connections) : limit(connections)
{
}

PostgresStore::~PostgresStore()
{
    for (PGconn *connection : idle)
        PQfinish(connection);
}

bool PostgresStore::open(const QString &text, QString *error)
{
    address = text.toUtf8();
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(address.constData(), &parseError);
    if (!options) {
        // The parser's message may quote the address, password and all.
        PQfreemem(parseError);
        *error = QStringLiteral("--database is neither a postgresql:// address nor a key/value string libpq reads");
        return false;
    }
    QString user, host, port, dbname;
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QByteArray keyword(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        if (keyword == "user")
            user = value;
        else if (keyword == "host" || (keyword == "hostaddr" && host.isEmpty()))
            host = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "dbname")
            dbname = value;
        else if (keyword == "password")
            password = option->val;
    }
    PQconninfoFree(options);
    shown = QStringLiteral("postgresql://%1%2%3/%4")
                .arg(user.isEmpty() ? QString() : user + QLatin1Char('@'), host,
                    port.isEmpty() ? QString() : QLatin1Char(':') + port, dbname);

    PGconn *connection = connect(error);
    if (!connection)
        return false;
    const bool upgraded = upgradeSchema(connection, error);
    release(connection);
    return upgraded;
}

QString PostgresStore::description() const
{
    return shown;
}

QString PostgresStore::withoutPassword(QString message) const
{
    if (!password.isEmpty())
        message.replace(QString::fromUtf8(password), QStringLiteral("***"));
    return message;
}

PGconn *PostgresStore::connect(QString *error)
{
    // The address comes first, so that the encoding and the name below are always ours.
    const char *const keywords[] = {"connect_timeout", "dbname", "client_encoding", "application_name", nullptr};
    const char *const values[] = {"10", address.constData(), "UTF8", "tessara-storefront", nullptr};
    PGconn *connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString message = withoutPassword(errorOf(connection));
        PQfinish(connection);
        if (error)
            *error = message;
        else
            std::fprintf(stderr, "tessara-storefront: cannot connect to %s: %s\n", shown.toLocal8Bit().constData(),
                message.toLocal8Bit().constData());
        return nullptr;
    }
    // Notices ("already exists, skipping") are no news to the operator.
    PQsetNoticeProcessor(connection, [](void *, const char *) {}, nullptr);
    return connection;
}

PGconn *PostgresStore::acquire(QString *error)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        returned.wait(lock, [this] { return !idle.empty() || opened < limit; });
        if (!idle.empty()) {
            PGconn *connection = idle.back();
            idle.pop_back();
            return connection;
        }
        ++opened;
    }
    // Connecting takes a round trip or more; the other threads go on meanwhile.
    PGconn *connection = connect(error);
    if (!connection) {
        std::lock_guard<std::mutex> lock(mutex);
        --opened;
        returned.notify_one();
    }
    return connection;
}

void PostgresStore::release(PGconn *connection)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) == PQTRANS_IDLE) {
        idle.push_back(connection);
        returned.notify_one();
        return;
    }
    const bool lost = PQstatus(connection) != CONNECTION_OK;
    PQfinish(connection);
    --opened;
    // A lost connection means a restart or an outage, which took the idle ones too: the next request
    // connects afresh instead of finding them dead one after another.
    if (lost) {
        for (PGconn *other : idle)
            PQfinish(other);
        opened -= static_cast<int>(idle.size());
        idle.clear();
    }
    returned.notify_all();
}

template <typename Value, typename Work>
Value PostgresStore::withConnection(bool repeatable, Value failed, Work work)
{
    for (int attempt = 0; attempt < (repeatable ? 2 : 1); ++attempt) {
        PGconn *connection = acquire(nullptr);
        if (!connection)
            return failed;
        Value value = work(connection);
        const bool lost = PQstatus(connection) != CONNECTION_OK;
        release(connection);
        if (!lost)
            return value;
    }
    return failed;
}

// The revision lives in a one-row table; each step below brings a database from the revision before it.
bool PostgresStore::upgradeSchema(PGconn *connection, QString *error)
{
    const auto failWith = [&](const QString &message) {
        *error = message;
        run(connection, "ROLLBACK");
        return false;
    };
    if (!succeeded(run(connection, "BEGIN")))
        return failWith(errorOf(connection));
    if (!succeeded((Params() << schemaLockKey).run(connection, "SELECT pg_advisory_xact_lock($1)"))
        || !succeeded(run(connection, "CREATE TABLE IF NOT EXISTS storefront_schema (version integer NOT NULL)")))
        return failWith(errorOf(connection));
    const Result version = run(connection, "SELECT version FROM storefront_schema");
    if (!succeeded(version))
        return failWith(errorOf(connection));
    const bool recorded = hasRow(version);
    const int found = recorded ? static_cast<int>(number(version, 0, 0)) : 0;
    if (found > schemaVersion)
        return failWith(QStringLiteral("the database is at schema revision %1, newer than this storefront's %2")
                            .arg(found)
                            .arg(schemaVersion));
    if (found < 1
        && !succeeded(run(connection,
            "CREATE TABLE products ("
            " id integer PRIMARY KEY,"
            " position integer NOT NULL,"
            " name text NOT NULL,"
            " version text NOT NULL,"
            " brief text NOT NULL,"
            " price_cents integer NOT NULL,"
            " file text NOT NULL);"
            "CREATE TABLE orders ("
            " seq bigint GENERATED ALWAYS AS IDENTITY,"
            " order_sn text PRIMARY KEY,"
            " product_id integer NOT NULL REFERENCES products(id),"
            " phone text NOT NULL,"
            " channel text NOT NULL,"
            " price_cents integer NOT NULL,"
            " created_at bigint NOT NULL,"
            " paid_at bigint,"
            " payby integer);"
            "CREATE INDEX orders_by_phone ON orders (phone, paid_at);")))
        return failWith(errorOf(connection));
    if (found < 2 && !succeeded(run(connection, "CREATE INDEX orders_by_created ON orders (created_at)")))
        return failWith(errorOf(connection));
    if (found != schemaVersion || !recorded) {
        Params revision;
        revision << schemaVersion;
        const Result written = recorded ? revision.run(connection, "UPDATE storefront_schema SET version = $1")
                                        : revision.run(connection, "INSERT INTO storefront_schema VALUES ($1)");
        if (!succeeded(written))
            return failWith(errorOf(connection));
    }
    if (!succeeded(run(connection, "COMMIT")))
        return failWith(errorOf(connection));
    return true;
}

bool PostgresStore::seedProducts(const QVector<Product> &products, bool *seeded, QString *error)
{
    *seeded = false;
    PGconn *connection = acquire(error);
    if (!connection)
        return false;
    const auto finish = [&](bool good) {
        if (!good) {
            *error = errorOf(connection);
            run(connection, "ROLLBACK");
        }
        release(connection);
        return good;
    };
    if (!succeeded(run(connection, "BEGIN"))
        || !succeeded((Params() << schemaLockKey).run(connection, "SELECT pg_advisory_xact_lock($1)")))
        return finish(false);
    const Result count = run(connection, "SELECT count(*) FROM products");
    if (!hasRow(count))
        return finish(false);
    if (number(count, 0, 0) > 0)
        return finish(succeeded(run(connection, "COMMIT")));
    for (int i = 0; i < products.size(); ++i) {
        const Product &p = products.at(i);
        const Result inserted = (Params() << p.id << i << p.name << p.version << p.brief << p.priceCents << p.file)
                                    .run(connection,
                                        "INSERT INTO products (id, position, name, version, brief, price_cents, file) "
                                        "VALUES ($1, $2, $3, $4, $5, $6, $7)");
        if (!succeeded(inserted))
            return finish(false);
    }
    if (!succeeded(run(connection, "COMMIT")))
        return finish(false);
    *seeded = true;
    return finish(true);
}

Read<QVector<Product>> PostgresStore::products()
{
    using Found = Read<QVector<Product>>;
    return withConnection(true, Found::failure(), [](PGconn *connection) {
        const Result rows = run(connection, QByteArray(QByteArray(productColumns) + "ORDER BY position").constData());
        if (!succeeded(rows))
            return Found::failure();
        Found read;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            read.value.append(readProduct(rows, row));
        return read;
    });
}

Read<std::optional<Product>> PostgresStore::product(int id)
{
    using Found = Read<std::optional<Product>>;
    return withConnection(true, Found::failure(), [id](PGconn *connection) {
        const Result rows
            = (Params() << id).run(connection, QByteArray(QByteArray(productColumns) + "WHERE id = $1").constData());
        if (!succeeded(rows))
            return Found::failure();
        Found read;
        if (hasRow(rows))
            read.value = readProduct(rows, 0);
        return read;
    });
}

Store::InsertResult PostgresStore::insertOrder(const Order &order)
{
    // Not repeated on a lost connection: the first attempt may have been stored, and the caller's next
    // draw would then leave a second order behind.
    return withConnection(false, InsertResult::Failed, [&order](PGconn *connection) {
        const Result inserted
            = (Params() << order.orderSn << order.productId << order.phone << order.channel << order.priceCents
                        << order.createdAt)
                  .run(connection,
                      "INSERT INTO orders (order_sn, product_id, phone, channel, price_cents, created_at) "
                      "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (order_sn) DO NOTHING");
        if (!succeeded(inserted))
            return InsertResult::Failed;
        return changedRows(inserted) == 1 ? InsertResult::Inserted : InsertResult::Duplicate;
    });
}

Read<std::optional<Order>> PostgresStore::order(const QString &orderSn)
{
    using Found = Read<std::optional<Order>>;
    return withConnection(true, Found::failure(), [&orderSn](PGconn *connection) {
        const Result rows = (Params() << orderSn)
                                .run(connection, QByteArray(QByteArray(orderColumns) + "WHERE o.order_sn = $1").constData());
        if (!succeeded(rows))
            return Found::failure();
        Found read;
        if (hasRow(rows))
            read.value = readOrder(rows, 0);
        return read;
    });
}

Read<QVector<Order>> PostgresStore::paidOrders(const QString &phone)
{
    using Found = Read<QVector<Order>>;
    return withConnection(true, Found::failure(), [&phone](PGconn *connection) {
        const Result rows = (Params() << phone)
                                .run(connection,
                                    QByteArray(QByteArray(orderColumns)
                                        + "WHERE o.phone = $1 AND o.paid_at IS NOT NULL "
                                          "ORDER BY o.paid_at DESC, o.seq DESC")
                                        .constData());
        if (!succeeded(rows))
            return Found::failure();
        Found read;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            read.value.append(readOrder(rows, row));
        return read;
    });
}

Store::MarkResult PostgresStore::markPaid(const QString &orderSn, int payby, qint64 paidAt)
{
    // Repeatable: a second run after a lost answer finds the order paid and says so.
    return withConnection(true, MarkResult::Failed, [&](PGconn *connection) {
        // Row locking makes a concurrent second payment wait, then find paid_at set and change nothing.
        const Result updated = (Params() << orderSn << paidAt << payby)
                                   .run(connection,
                                       "UPDATE orders SET paid_at = $2, payby = $3 "
                                       "WHERE order_sn = $1 AND paid_at IS NULL");
        if (!succeeded(updated))
            return MarkResult::Failed;
        if (changedRows(updated) == 1)
            return MarkResult::Marked;
        const Result exists = (Params() << orderSn).run(connection, "SELECT 1 FROM orders WHERE order_sn = $1");
        if (!succeeded(exists))
            return MarkResult::Failed;
        return hasRow(exists) ? MarkResult::AlreadyPaid : MarkResult::NotFound;
    });
}

qint64 PostgresStore::orderCount()
{
    return withConnection(true, qint64(-1), [](PGconn *connection) {
        const Result count = run(connection, "SELECT count(*) FROM orders");
        return hasRow(count) ? number(count, 0, 0) : qint64(-1);
    });
}

QString PostgresStore::latestOrderSn()
{
    return withConnection(true, QString(), [](PGconn *connection) {
        const Result latest
            = run(connection, "SELECT order_sn FROM orders ORDER BY created_at DESC, seq DESC LIMIT 1");
        return hasRow(latest) ? text(latest, 0, 0) : QString();
    });
}
