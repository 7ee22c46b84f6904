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
    if (!isValidPhone(phone) || phone == lookedUpPhone || phone == pendingLookupPhone)
        return;
    pendingLookupPhone = phone;
    api->fetchOrders(phone, [this, phone](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
        onReturningLookupAnswered(phone, items, ok);
    });
}

void MainWindow::onReturningLookupAnswered(const QString &phone, const QVector<ApiClient::PaidOrderInfo> &items,
                                           bool ok)
{
    if (phone == pendingLookupPhone)
        pendingLookupPhone.clear();
    // A failed lookup does not count: the number is asked for again when the list loads, and
    // before it orders.
    if (!ok)
        return;
    // The orders of a number no longer in the field say nothing about the one that is.
    if (phone != phoneEdit->text().trimmed())
        return;
    applyPaidOrders(phone, items);
}

void MainWindow::applyPaidOrders(const QString &phone, const QVector<ApiClient::PaidOrderInfo> &items)
{
    lookedUpPhone = phone;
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
    if (refuseWhileBusy())
        return;
    const QString phone = phoneEdit->text().trimmed();
    // Another number in the field than the order was made with: ask the backend for that one.
    if (!phone.isEmpty() && phone != orderPhone && !returningOrder.orderSn.isEmpty()) {
        api->fetchOrders(phone, [this](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
            onReturningCardAnswered(items, ok);
        });
        return;
    }
    if (returningOrderKnown)
        adoptPaidOrder(returningOrder);
}

void MainWindow::onReturningCardAnswered(const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    if (!ok || items.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("获取订单失败，请检查网络后重试。"));
        return;
    }
    const QVector<ApiClient::PaidOrderInfo> kept = filterProductOrders(items);
    if (kept.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("该手机号暂无已支付订单。"));
        return;
    }
    paidOrders = kept;
    returningOrder = kept.first();
    adoptPaidOrder(returningOrder);
    updateMainButton();
}

void MainWindow::onMyOrders()
{
    if (!checkPhoneField(QStringLiteral("请输入您的手机号后查询订单。")))
        return;
    const QString phone = phoneEdit->text().trimmed();
    if (!orderDialog) {
        orderDialog = new OrderDialog(this);
        connect(orderDialog, &OrderDialog::downloadRequested, this,
                [this](const OrderDialog::Order &order) { onOrderDialogDownload(order.record.toInt()); });
    }
    orderDialog->setPhone(phone);
    orderDialog->setLoading();
    orderDialog->show();
    dialogPhone = phone;
    api->fetchOrders(phone, [this, phone](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
        onMyOrdersAnswered(phone, items, ok);
    });
}

void MainWindow::onMyOrdersAnswered(const QString &phone, const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    // The dialog may ask about another number by now.
    if (!orderDialog || phone != dialogPhone)
        return;
    if (!ok) {
        orderDialog->setStatusText(QStringLiteral("获取订单失败，请检查网络后重试。"));
        return;
    }
    dialogOrders = filterProductOrders(items);
    QVector<OrderDialog::Order> cards;
    for (int i = 0; i < dialogOrders.size(); ++i) {
        const ApiClient::PaidOrderInfo &order = dialogOrders.at(i);
        cards.append({order.orderSn, order.name, order.time, order.price, QVariant(i)});
    }
    orderDialog->setOrders(cards);
    if (cards.isEmpty())
        orderDialog->setStatusText(QStringLiteral("该手机号暂无已支付订单。"));
}

void MainWindow::onOrderDialogDownload(int index)
{
    if (index < 0 || index >= dialogOrders.size())
        return;
    const ApiClient::PaidOrderInfo order = dialogOrders.at(index);
    // Refused during a transfer with the dialog left open, so the user can pick again afterwards.
    if (refuseWhileBusy())
        return;
    orderDialog->close();
    if (!adoptPaidOrder(order))
        return;
    const QString path = localArchivePath();
    if (!path.isEmpty()) {
        appendStartupLog(QStringLiteral("本地已有完整文件，直接打开：") + path);
        openDownloadedArchive();
        return;
    }
    // Chosen in the dialog: the download starts at once, without the reminder.
    startDownload();
}

void MainWindow::onService()
{
    if (!initReceived) {
        if (!initRequestedAgain) {
            initRequestedAgain = true;
            api->fetchInit();
        }
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("客服信息加载中，请稍后再试。"));
        return;
    }
    if (!initInfo.advice.isEmpty()) {
        if (openBackendAddress(initInfo.advice))
            return;
        appendStartupLog(QStringLiteral("打开在线客服失败：") + initInfo.advice);
    } else if (initInfo.service.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("暂未配置客服联系方式，请联系管理员在后台设置。"));
        return;
    }
    // The dialog's own button opens its address as given, so it only gets one that may be opened.
    const bool webAddress = isWebAddress(QUrl(initInfo.advice, QUrl::TolerantMode));
    ServiceDialog dialog(ServiceDialog::Contacts {webAddress ? initInfo.advice : QString(), initInfo.service}, this);
    dialog.exec();
}

void MainWindow::onOpenFaq()
{
    onService();
}
