#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QUrl>

// A fresh database on the PostgreSQL server of the tests (tests/server/postgres-fixture.sh), reached
// through the Unix socket in the fixture's folder; the fixture's state file names that folder.
class PostgresDatabase
{
public:
    PostgresDatabase(const QString &stateFile, const QString &binDir) : stateFile(stateFile), binDir(binDir) {}

    // Drops the database of that name, if any, and creates it empty.
    bool create(const QString &databaseName, QString *error)
    {
        name = databaseName;
        QFile state(stateFile);
        if (!state.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("no test PostgreSQL server: %1 is missing (the storefront_postgres fixture "
                                    "of ctest starts one)")
                         .arg(stateFile);
            return false;
        }
        folder = QString::fromLocal8Bit(state.readAll()).trimmed();
        const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
        return psql({QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoted),
                        QStringLiteral("CREATE DATABASE %1").arg(quoted)},
                   QStringLiteral("postgres"), nullptr, error);
    }

    // Runs statements in this database (or another one of the server) and gives their unaligned output.
    bool psql(const QStringList &statements, const QString &database, QByteArray *output, QString *error) const
    {
        QStringList arguments = {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
            QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
            folder, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
            database.isEmpty() ? name : database};
        for (const QString &statement : statements)
            arguments << QStringLiteral("-c") << statement;
        QProcess process;
        process.start(QDir(binDir).filePath(QStringLiteral("psql")), arguments);
        const bool ran = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        if (output)
            *output = process.readAllStandardOutput().trimmed();
        if (!ran && error)
            *error = QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return ran;
    }

    // The two spellings that --database takes.
    QString keyValue() const { return QStringLiteral("host=%1 user=postgres dbname=%2").arg(folder, name); }
    QString address() const
    {
        return QStringLiteral("postgresql://postgres@%1/%2")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(folder)), name);
    }

    QString folder;
    QString name;

private:
    QString stateFile;
    QString binDir;
};
