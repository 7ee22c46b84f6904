#include "sqlitestore.h"

#include <sqlite3.h>

namespace {

// A prepared statement that finalises itself; text goes in and out as UTF-8.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return stmt != nullptr; }

    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt, index, value); }
    void bind(int index, int value) { sqlite3_bind_int(stmt, index, value); }

    int step() { return sqlite3_step(stmt); }
    void reset()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

    QString text(int column)
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt, column));
    }
    qint64 int64(int column) { return sqlite3_column_int64(stmt, column); }
    int int32(int column) { return sqlite3_column_int(stmt, column); }
    bool isNull(int column) { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

private:
    sqlite3_stmt *stmt = nullptr;
};

const char orderColumns[] = "SELECT o.order_sn, o.product_id, p.name, p.file, o.phone, o.channel, o.price_cents, "
                            "o.created_at, o.paid_at, o.payby FROM orders o JOIN products p ON p.id = o.product_id ";

Order readOrder(Statement &statement)
{
    Order order;
    order.orderSn = statement.text(0);
    order.productId = statement.int32(1);
    order.productName = statement.text(2);
    order.productFile = statement.text(3);
    order.phone = statement.text(4);
    order.channel = statement.text(5);
    order.priceCents = statement.int32(6);
    order.createdAt = statement.int64(7);
    order.paid = !statement.isNull(8);
    order.paidAt = order.paid ? statement.int64(8) : 0;
    order.payby = statement.isNull(9) ? 0 : statement.int32(9);
    return order;
}

const char productColumns[] = "SELECT id, name, version, brief, price_cents, file FROM products ";

Product readProduct(Statement &statement)
{
    Product p;
    p.id = statement.int32(0);
    p.name = statement.text(1);
    p.version = statement.text(2);
    p.brief = statement.text(3);
    p.priceCents = statement.int32(4);
    p.file = statement.text(5);
    return p;
}

} // namespace

SqliteStore::~SqliteStore()
{
    sqlite3_close(db);
}

bool SqliteStore::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

bool SqliteStore::open(const QString &file, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    path = file;
    if (sqlite3_open_v2(
            file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    // Another process (the mark-paid command) may hold the write lock for a moment.
    sqlite3_busy_timeout(db, 5000);
    return exec("PRAGMA journal_mode=WAL;"
                "PRAGMA synchronous=NORMAL;"
                "PRAGMA foreign_keys=ON;",
               error)
        && upgradeSchema(error);
}

// The revision lives in the file's user_version; files of earlier builds have the tables at revision 0.
bool SqliteStore::upgradeSchema(QString *error)
{
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    int found = -1;
    {
        Statement version(db, "PRAGMA user_version");
        if (version.ok() && version.step() == SQLITE_ROW)
            found = version.int32(0);
    }
    if (found < 0) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        exec("ROLLBACK", nullptr);
        return false;
    }
    if (found > schemaVersion) {
        *error = QStringLiteral("the database is at schema revision %1, newer than this storefront's %2")
                     .arg(found)
                     .arg(schemaVersion);
        exec("ROLLBACK", nullptr);
        return false;
    }
    const bool good = (found >= 1
                          || exec("CREATE TABLE IF NOT EXISTS products ("
                                  " id INTEGER PRIMARY KEY,"
                                  " position INTEGER NOT NULL,"
                                  " name TEXT NOT NULL,"
                                  " version TEXT NOT NULL,"
                                  " brief TEXT NOT NULL,"
                                  " price_cents INTEGER NOT NULL,"
                                  " file TEXT NOT NULL);"
                                  "CREATE TABLE IF NOT EXISTS orders ("
                                  " order_sn TEXT PRIMARY KEY,"
                                  " product_id INTEGER NOT NULL REFERENCES products(id),"
                                  " phone TEXT NOT NULL,"
                                  " channel TEXT NOT NULL,"
                                  " price_cents INTEGER NOT NULL,"
                                  " created_at INTEGER NOT NULL,"
                                  " paid_at INTEGER,"
                                  " payby INTEGER);"
                                  "CREATE INDEX IF NOT EXISTS orders_by_phone ON orders(phone, paid_at);",
                              error))
        // The newest order is asked for by time; without it that is a scan of every order.
        && (found >= 2 || exec("CREATE INDEX IF NOT EXISTS orders_by_created ON orders(created_at);", error))
        && (found == schemaVersion
            || exec(QByteArray("PRAGMA user_version=" + QByteArray::number(schemaVersion)).constData(), error));
    if (!good) {
        exec("ROLLBACK", nullptr);
        return false;
    }
    return exec("COMMIT", error);
}

QString SqliteStore::description() const
{
    return QStringLiteral("SQLite %1").arg(path);
}

bool SqliteStore::seedProducts(const QVector<Product> &products, bool *seeded, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    *seeded = false;
    Statement count(db, "SELECT COUNT(*) FROM products");
    if (!count.ok() || count.step() != SQLITE_ROW) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    if (count.int64(0) > 0)
        return true;

    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    Statement insert(db,
        "INSERT INTO products (id, position, name, version, brief, price_cents, file) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    bool good = insert.ok();
    for (int i = 0; good && i < products.size(); ++i) {
        const Product &p = products.at(i);
        insert.bind(1, p.id);
        insert.bind(2, i);
        insert.bind(3, p.name);
        insert.bind(4, p.version);
        insert.bind(5, p.brief);
        insert.bind(6, p.priceCents);
        insert.bind(7, p.file);
        good = insert.step() == SQLITE_DONE;
        insert.reset();
    }
    if (!good) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        exec("ROLLBACK", nullptr);
        return false;
    }
    if (!exec("COMMIT", error))
        return false;
    *seeded = true;
    return true;
}

Read<QVector<Product>> SqliteStore::products()
{
    std::lock_guard<std::mutex> lock(mutex);
    Read<QVector<Product>> read;
    Statement query(db, QByteArray(QByteArray(productColumns) + "ORDER BY position").constData());
    if (!query.ok())
        return read.failure();
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW)
        read.value.append(readProduct(query));
    return rc == SQLITE_DONE ? read : read.failure();
}

Read<std::optional<Product>> SqliteStore::product(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    Read<std::optional<Product>> read;
    Statement query(db, QByteArray(QByteArray(productColumns) + "WHERE id = ?1").constData());
    if (!query.ok())
        return read.failure();
    query.bind(1, id);
    const int rc = query.step();
    if (rc == SQLITE_ROW)
        read.value = readProduct(query);
    else if (rc != SQLITE_DONE)
        return read.failure();
    return read;
}

Store::InsertResult SqliteStore::insertOrder(const Order &order)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement insert(db,
        "INSERT INTO orders (order_sn, product_id, phone, channel, price_cents, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert.ok())
        return InsertResult::Failed;
    insert.bind(1, order.orderSn);
    insert.bind(2, order.productId);
    insert.bind(3, order.phone);
    insert.bind(4, order.channel);
    insert.bind(5, order.priceCents);
    insert.bind(6, order.createdAt);
    const int rc = insert.step();
    if (rc == SQLITE_DONE)
        return InsertResult::Inserted;
    if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_PRIMARYKEY)
        return InsertResult::Duplicate;
    return InsertResult::Failed;
}

Read<std::optional<Order>> SqliteStore::order(const QString &orderSn)
{
    std::lock_guard<std::mutex> lock(mutex);
    Read<std::optional<Order>> read;
    Statement query(db, QByteArray(QByteArray(orderColumns) + "WHERE o.order_sn = ?1").constData());
    if (!query.ok())
        return read.failure();
    query.bind(1, orderSn);
    const int rc = query.step();
    if (rc == SQLITE_ROW)
        read.value = readOrder(query);
    else if (rc != SQLITE_DONE)
        return read.failure();
    return read;
}

Read<QVector<Order>> SqliteStore::paidOrders(const QString &phone)
{
    std::lock_guard<std::mutex> lock(mutex);
    Read<QVector<Order>> read;
    Statement query(db,
        QByteArray(QByteArray(orderColumns)
            + "WHERE o.phone = ?1 AND o.paid_at IS NOT NULL ORDER BY o.paid_at DESC, o.rowid DESC")
            .constData());
    if (!query.ok())
        return read.failure();
    query.bind(1, phone);
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW)
        read.value.append(readOrder(query));
    return rc == SQLITE_DONE ? read : read.failure();
}

Store::MarkResult SqliteStore::markPaid(const QString &orderSn, int payby, qint64 paidAt)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement update(db, "UPDATE orders SET paid_at = ?2, payby = ?3 WHERE order_sn = ?1 AND paid_at IS NULL");
    if (!update.ok())
        return MarkResult::Failed;
    update.bind(1, orderSn);
    update.bind(2, paidAt);
    update.bind(3, payby);
    if (update.step() != SQLITE_DONE)
        return MarkResult::Failed;
    if (sqlite3_changes(db) == 1)
        return MarkResult::Marked;

    Statement exists(db, "SELECT 1 FROM orders WHERE order_sn = ?1");
    if (!exists.ok())
        return MarkResult::Failed;
    exists.bind(1, orderSn);
    return exists.step() == SQLITE_ROW ? MarkResult::AlreadyPaid : MarkResult::NotFound;
}

qint64 SqliteStore::orderCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement query(db, "SELECT COUNT(*) FROM orders");
    return query.ok() && query.step() == SQLITE_ROW ? query.int64(0) : -1;
}

QString SqliteStore::latestOrderSn()
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement query(db, "SELECT order_sn FROM orders ORDER BY created_at DESC, rowid DESC LIMIT 1");
    return query.ok() && query.step() == SQLITE_ROW ? query.text(0) : QString();
}
