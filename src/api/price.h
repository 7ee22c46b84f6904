#pragma once

#include <QString>

// An amount in whole yuan when it is one within half a fen (99), otherwise with two decimals (99.50).
QString formatPrice(double amount);

// The one way an amount is shown to the user: "￥" and formatPrice ("￥129", "￥99.50").
QString priceText(double amount);
