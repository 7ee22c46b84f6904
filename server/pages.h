#pragma once

#include "store.h"

#include <QString>
#include <QVector>

// The storefront's HTML pages, UTF-8; every value from the database is escaped.
namespace pages {

QString payPage(const Order &order, int payType);
QString servicePage(const QString &serviceQrBase64);
QString tutorialPage(const Product &product);
QString indexPage(const QVector<Product> &products);
QString notFoundPage();

QString formatTime(qint64 secondsSinceEpoch);
QString formatYuan(int cents);

} // namespace pages
