#pragma once

#include "api/apiclient.h"
#include "flow/floweffects.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class DesktopActions;
class OrderDialog;
class QWidget;

// The boxes and dialogs the window raises for its flow, each over the window: a message box with
// its one button, the question on closing, the antivirus reminder, "下载完成", customer service and
// the my-orders dialog, which is created at its first use and kept.
class WindowDialogs : public QObject
{
    Q_OBJECT

public:
    WindowDialogs(DesktopActions &desktop, QWidget *window);

    void showBox(const FlowBox &box);
    // True when the reminder was accepted.
    bool askReminder();
    // True when closing was confirmed.
    bool askClose(const FlowBox &question);
    // "下载完成", with the tutorial address as a link when it is a web address.
    void showDownloadedBox(const QString &tutorial);
    void showServiceDialog(const ApiClient::InitInfo &info);

    // The my-orders dialog, loading, for the number.
    void openOrders(const QString &phone);
    // actions: what a click on each card does, in the orders' order.
    void showOrders(const QVector<ApiClient::PaidOrderInfo> &orders, const QStringList &actions);
    void setOrdersStatus(const QString &text);
    void closeOrders();

signals:
    // A card's download button in the my-orders dialog: its index in the orders shown.
    void orderChosen(int index);
    void tutorialClicked();

private:
    DesktopActions &desktop;
    QWidget *window;
    OrderDialog *orderDialog = nullptr;
};
