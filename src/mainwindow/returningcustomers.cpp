// Returning customers: the silent lookup of a typed phone number, the card, and the paid order of
// the selected version's year; customer service.

#include "mainwindow.h"

#include "compat/versionrequirement.h"
#include "mainwindow/selectionhelpers.h"

#include <QLabel>
#include <QPushButton>

QVector<ApiClient::PaidOrderInfo> filterProductOrders(const QVector<ApiClient::PaidOrderInfo> &orders)
{
    QVector<ApiClient::PaidOrderInfo> kept;
    for (const ApiClient::PaidOrderInfo &order : orders) {
        if (order.name.contains(QLatin1String("Tessara"), Qt::CaseInsensitive))
            kept.append(order);
    }
    return kept;
}

void MainWindow::onInitFetched(const ApiClient::InitInfo &info)
{
    // A failed init request still counts as an answer; its texts are then empty.
    initInfo = info;
    initReceived = true;
}

void MainWindow::lookUpReturningCustomer(const QString &phone)
{
    if (!isValidPhone(phone) || phone == lookedUpPhone)
        return;
    lookedUpPhone = phone;
    ordersPurpose = OrdersPurpose::ReturningLookup;
    api->fetchOrders(phone);
}

void MainWindow::onOrdersFetchedReturningLookup(const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    if (!ok)
        return;
    paidOrders = filterProductOrders(items);
    if (!paidOrders.isEmpty()) {
        returningOrder = paidOrders.first();
        returningOrderKnown = true;
        showReturningCard(returningOrder);
    }
    updateMainButton();
}

void MainWindow::showReturningCard(const ApiClient::PaidOrderInfo &order)
{
    returningCardLabel->setText(
        QStringLiteral("你已购买 %1 ／ ").arg(order.name.isEmpty() ? QStringLiteral("Tessara") : order.name));
    returningCardLink->setText(QStringLiteral("<a href='dl' style='color:#1A73E8;text-decoration:none;'>重新下载 ›</a>"));
    returningCard->show();
}

const ApiClient::PaidOrderInfo *MainWindow::findPaidOrderForYear(int year) const
{
    const ApiClient::PaidOrderInfo *found = nullptr;
    for (const ApiClient::PaidOrderInfo &order : paidOrders) {
        if (versionYearOf(order.name) != year)
            continue;
        // The latest time text wins; the earlier order stays on a tie.
        if (!found || order.time > found->time)
            found = &order;
    }
    return found;
}

void MainWindow::onReturningCardClicked()
{
    // Taking up the card's order arrives with the paid page's download.
}

void MainWindow::onMyOrders()
{
    // The my-orders dialog arrives with the paid page's download.
}

void MainWindow::onService()
{
    // The customer-service action arrives with the paid page's download.
}
