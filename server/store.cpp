#include "store.h"

#include "postgresstore.h"
#include "sqlitestore.h"

bool Store::isPostgresAddress(const QString &database)
{
    return database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://"))
        || database.contains(QLatin1Char('='));
}

std::unique_ptr<Store> Store::open(const QString &database, const QString &sqliteFile, int connections, QString *error)
{
    if (database.isEmpty()) {
        auto store = std::make_unique<SqliteStore>();
        if (!store->open(sqliteFile, error))
            return nullptr;
        return store;
    }
    if (!isPostgresAddress(database)) {
        *error = QStringLiteral("--database must be a postgresql:// address or a libpq key/value string");
        return nullptr;
    }
    auto store = std::make_unique<PostgresStore>(connections);
    if (!store->open(database, error))
        return nullptr;
    return store;
}
