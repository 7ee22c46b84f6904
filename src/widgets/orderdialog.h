#pragma once

#include <QDialog>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVector>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The "我的订单" window: one card per paid order of a phone number, each with a download button
// that hands its order back. It does no network work of its own.
class OrderDialog : public QDialog
{
    Q_OBJECT

public:
    // What a card shows of a paid order; `record` carries the caller's full order record so that
    // it comes back unchanged with downloadRequested.
    struct Order
    {
        QString orderSn;
        QString name;
        QString time;
        double price = 0.0;
        QVariant record;
        // What a click on the card does, as a reader is told: "打开文件", "继续下载（48%）",
        // "重新下载"; empty for a plain download.
        QString action = QString();
    };

    explicit OrderDialog(QWidget *parent = nullptr);

    void setPhone(const QString &phone);
    void setLoading();
    void setStatusText(const QString &text);
    void setOrders(const QVector<OrderDialog::Order> &orders);

signals:
    void downloadRequested(const OrderDialog::Order &order);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildRows();
    // The first card's button has the focus, or 关闭 while there is no card: at every opening and
    // whenever the list arrives, whichever comes first.
    void focusFirstCard();

    QVector<Order> orders;
    QLabel *headerLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QVBoxLayout *listLayout = nullptr;
    QWidget *listContainer = nullptr;
    QPushButton *closeButton = nullptr;
    QList<QPushButton *> cardButtons;
};

Q_DECLARE_METATYPE(OrderDialog::Order)
