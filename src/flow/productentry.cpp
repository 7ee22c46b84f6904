/*
 * Matches orders to the application and its versions by their names alone.
 */
#include "productentry.h"

#include "compat/versionrequirement.h"

QVector<ApiClient::PaidOrderInfo> filterProductOrders(const QVector<ApiClient::PaidOrderInfo> &orders)
{
    QVector<ApiClient::PaidOrderInfo> kept;
    for (const ApiClient::PaidOrderInfo &order : orders) {
        if (order.name.contains(QLatin1String("Tessara"), Qt::CaseInsensitive))
            kept.append(order);
    }
    return kept;
}

bool orderIsFor(const QString &orderName, const ProductEntry &product)
{
    const int year = versionYearOf(product.name);
    // Editions are not told apart: the Pro and the plain version of one year match the same
    // orders.
    if (year > 0)
        return versionYearOf(orderName) == year;
    return orderName == product.name;
}
