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
    const QString phone = phoneEdit->text().trimmed();
    // Another number in the field than the order was made with: ask the backend for that one.
    if (!phone.isEmpty() && phone != orderPhone && !returningOrder.orderSn.isEmpty()) {
        ordersPurpose = OrdersPurpose::ReturningCard;
        api->fetchOrders(phone);
        return;
    }
    if (returningOrderKnown)
        adoptPaidOrder(returningOrder);
}

void MainWindow::onOrdersFetchedReturningCard(const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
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
    const QString phone = phoneEdit->text().trimmed();
    if (phone.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请输入您的手机号后查询订单。"));
        phoneEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!isValidPhone(phone)) {
        QMessageBox::warning(this, QStringLiteral("格式错误"),
                             QStringLiteral("您输入的手机号格式不正确，请检查后重新输入。\n\n")
                                 + QStringLiteral("手机号格式：11位数字，以1开头（例如：13812345678）"));
        phoneEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!orderDialog) {
        orderDialog = new OrderDialog(this);
        connect(orderDialog, &OrderDialog::downloadRequested, this,
                [this](const OrderDialog::Order &order) { onOrderDialogDownload(order.record.toInt()); });
    }
    orderDialog->setPhone(phone);
    orderDialog->setLoading();
    orderDialog->show();
    ordersPurpose = OrdersPurpose::MyOrders;
    api->fetchOrders(phone);
}

void MainWindow::onOrdersFetchedMyOrders(const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    if (!orderDialog)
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
    orderDialog->close();
    adoptPaidOrder(order);
    if (order.url.isEmpty())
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
