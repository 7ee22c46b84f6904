#include "windowdialogs.h"

#include "mainwindow/desktopactions.h"
#include "mainwindow/desktopopener.h"
#include "widgets/avreminderdialog.h"
#include "widgets/orderdialog.h"
#include "widgets/servicedialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVariant>

WindowDialogs::WindowDialogs(DesktopActions &desktop, QWidget *window)
    : QObject(window),
      desktop(desktop),
      window(window)
{
}

void WindowDialogs::showBox(const FlowBox &box)
{
    if (box.kind == FlowBox::Kind::Warning)
        QMessageBox::warning(window, box.title, box.text);
    else
        QMessageBox::information(window, box.title, box.text);
}

bool WindowDialogs::askReminder()
{
    AvReminderDialog reminder(window);
    return reminder.exec() == QDialog::Accepted;
}

bool WindowDialogs::askClose(const FlowBox &question)
{
    QMessageBox box(QMessageBox::Question, question.title, question.text, QMessageBox::Ok | QMessageBox::Cancel,
                    window);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void WindowDialogs::showDownloadedBox(const QString &tutorial)
{
    QString text = QStringLiteral("Tessara 安装包已下载完成！<br><br>点击「打开文件」按钮解压并打开安装文件目录。");
    const bool webAddress = isWebAddress(QUrl(tutorial, QUrl::TolerantMode));
    if (!tutorial.isEmpty()) {
        // A web address is a link that opens like "点击学习"; any other text stays text.
        const QString escaped = tutorial.toHtmlEscaped();
        text += QStringLiteral("<br><br>【安装教程】<br>")
                + (webAddress ? QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped) : escaped);
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("下载完成"), text, QMessageBox::Ok, window);
    box.setTextFormat(Qt::RichText);
    // The link is followed by the mouse and by a reader, which finds it as a link in the text; Tab
    // goes to 确定 only, which has the focus and its ring from the start.
    box.setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    box.setDefaultButton(QMessageBox::Ok);
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        label->setFocusPolicy(Qt::NoFocus);
        connect(label, &QLabel::linkActivated, this, &WindowDialogs::tutorialClicked);
    }
    QPointer<QAbstractButton> ok = box.button(QMessageBox::Ok);
    QTimer::singleShot(0, ok, [ok] {
        if (ok)
            ok->setFocus(Qt::TabFocusReason);
    });
    box.exec();
}

void WindowDialogs::showServiceDialog(const ApiClient::InitInfo &info)
{
    // The dialog's own button opens its address as given, so it only gets one that may be opened.
    const bool webAddress = isWebAddress(QUrl(info.advice, QUrl::TolerantMode));
    // Through the window's opener, so that an address no browser opens is handed over to copy.
    ServiceDialog dialog(ServiceDialog::Contacts {webAddress ? info.advice : QString(), info.service}, window,
                         [this](const QUrl &address) { return desktop.opener().openAddress(address); });
    dialog.exec();
}

void WindowDialogs::openOrders(const QString &phone)
{
    if (!orderDialog) {
        orderDialog = new OrderDialog(window);
        connect(orderDialog, &OrderDialog::downloadRequested, this,
                [this](const OrderDialog::Order &order) { emit orderChosen(order.record.toInt()); });
    }
    orderDialog->setPhone(phone);
    orderDialog->setLoading();
    orderDialog->show();
}

void WindowDialogs::showOrders(const QVector<ApiClient::PaidOrderInfo> &orders, const QStringList &actions)
{
    if (!orderDialog)
        return;
    // Each card carries its index in the list shown.
    QVector<OrderDialog::Order> cards;
    for (int i = 0; i < orders.size(); ++i) {
        const ApiClient::PaidOrderInfo &order = orders.at(i);
        cards.append({order.orderSn, order.name, order.time, order.price, QVariant(i), actions.value(i)});
    }
    orderDialog->setOrders(cards);
}

void WindowDialogs::setOrdersStatus(const QString &text)
{
    if (orderDialog)
        orderDialog->setStatusText(text);
}

void WindowDialogs::closeOrders()
{
    if (orderDialog)
        orderDialog->close();
}
