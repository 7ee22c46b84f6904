#pragma once

#include "api/apiclient.h"

#include <QString>
#include <QVector>

struct VersionRequirement;

// One version on offer: the product record and the requirement row of its year (null when the
// year has none; the rows are static, the pointer owns nothing).
struct ProductEntry
{
    int id = 0;
    QString name;
    QString version;
    QString brief;
    double price = 0.0;
    const VersionRequirement *requirement = nullptr;
};

// The orders of the sold application only, in their order.
QVector<ApiClient::PaidOrderInfo> filterProductOrders(const QVector<ApiClient::PaidOrderInfo> &orders);

// A paid order is for a version when their years agree; a name without a year only matches itself.
bool orderIsFor(const QString &orderName, const ProductEntry &product);
