#include "price.h"

#include <cmath>

QString formatPrice(double amount)
{
    const double whole = std::round(amount);
    // Written from the double itself: a cast to an integer would overflow for huge amounts.
    if (std::fabs(amount - whole) < 0.005)
        return QString::number(whole, 'f', 0);
    return QString::number(amount, 'f', 2);
}

QString priceText(double amount)
{
    return QStringLiteral("￥") + formatPrice(amount);
}
