#include "catalogue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

bool isSafeFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    return pattern.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

bool loadCatalogue(const QString &path, QVector<Product> *products, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return false;
    }
    const QJsonValue list = document.object().value(QStringLiteral("products"));
    if (!list.isArray() || list.toArray().isEmpty()) {
        *error = QStringLiteral("%1 has no \"products\" array").arg(path);
        return false;
    }

    QSet<int> ids;
    QSet<QString> files;
    products->clear();
    for (const QJsonValue &value : list.toArray()) {
        const QJsonObject object = value.toObject();
        Product p;
        const double id = object.value(QStringLiteral("id")).toDouble(-1);
        const double price = object.value(QStringLiteral("price")).toDouble(-1);
        p.id = static_cast<int>(id);
        p.name = object.value(QStringLiteral("name")).toString();
        p.version = object.value(QStringLiteral("version")).toString();
        p.brief = object.value(QStringLiteral("brief")).toString();
        p.priceCents = static_cast<int>(std::lround(price * 100));
        p.file = object.value(QStringLiteral("file")).toString();

        const QString where = QStringLiteral("%1: product %2").arg(path).arg(products->size() + 1);
        if (id < 1 || id > 999999999 || id != std::floor(id) || ids.contains(p.id)) {
            *error = where + QStringLiteral(": \"id\" must be a unique whole number from 1");
            return false;
        }
        if (p.name.trimmed().isEmpty()) {
            *error = where + QStringLiteral(": \"name\" is empty");
            return false;
        }
        if (price <= 0 || price > 1000000) {
            *error = where + QStringLiteral(": \"price\" must be a positive number of yuan");
            return false;
        }
        if (!isSafeFileName(p.file) || files.contains(p.file)) {
            *error = where + QStringLiteral(": \"file\" must be a unique plain file name");
            return false;
        }
        ids.insert(p.id);
        files.insert(p.file);
        products->append(p);
    }
    return true;
}
