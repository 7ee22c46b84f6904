// Returning customers: the silent lookup of a typed phone number, the card, the paid order of the
// selected version's year and the my-orders dialog; customer service.

#include "mainwindow.h"

#include "compat/versionrequirement.h"
#include "diag/logging.h"
#include "mainwindow/desktopopener.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/orderdialog.h"
#include "widgets/servicedialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVariant>

void MainWindow::renderReturningCard()
{
    const bool visible = flow.returningCardVisible();
    if (visible) {
        returningCardLabel->setText(flow.returningCardText());
        returningCardLink->setText(QStringLiteral("<a href='dl' style='color:#1A73E8;text-decoration:none;'>%1</a>")
                                       .arg(flow.returningCardLinkText()));
    }
    returningCard->setVisible(visible);
}

void MainWindow::onReturningCardClicked()
{
    apply(flow.returningCardClicked());
}

void MainWindow::onMyOrders()
{
    apply(flow.myOrdersClicked());
}

void MainWindow::showOrderDialog()
{
    if (!orderDialog) {
        orderDialog = new OrderDialog(this);
        connect(orderDialog, &OrderDialog::downloadRequested, this, [this](const OrderDialog::Order &order) {
            apply(flow.dialogOrderChosen(order.record.toInt()));
        });
    }
    orderDialog->setPhone(flow.dialogPhone());
    orderDialog->setLoading();
    orderDialog->show();
}

void MainWindow::showDialogOrders()
{
    if (!orderDialog)
        return;
    // Each card carries its index in the flow's list.
    QVector<OrderDialog::Order> cards;
    const QVector<ApiClient::PaidOrderInfo> &orders = flow.dialogOrders();
    for (int i = 0; i < orders.size(); ++i) {
        const ApiClient::PaidOrderInfo &order = orders.at(i);
        cards.append({order.orderSn, order.name, order.time, order.price, QVariant(i)});
    }
    orderDialog->setOrders(cards);
}

void MainWindow::onService()
{
    apply(flow.serviceClicked());
}

void MainWindow::showServiceDialog()
{
    const ApiClient::InitInfo &initInfo = flow.initInfo();
    // The dialog's own button opens its address as given, so it only gets one that may be opened.
    const bool webAddress = isWebAddress(QUrl(initInfo.advice, QUrl::TolerantMode));
    // Through the window's opener, so that an address no browser opens is handed over to copy.
    ServiceDialog dialog(ServiceDialog::Contacts {webAddress ? initInfo.advice : QString(), initInfo.service}, this,
                         [this](const QUrl &address) { return opener->openAddress(address); });
    dialog.exec();
}

void MainWindow::onOpenFaq()
{
    onService();
}
