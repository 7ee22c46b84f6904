#pragma once

#include "flow/pageviews.h"
#include "widgets/focuskeepingpage.h"

#include <QList>

class LinkLabel;
class WaitingDots;

class QLabel;
class QPushButton;

// The order and payment page: the order's amount, the QR code of the chosen method, the state of
// the payment and the way back.
class PaymentPage : public FocusKeepingPage
{
    Q_OBJECT

public:
    explicit PaymentPage(QWidget *parent);

    void render(const PaymentView &view);
    // The method's tab chosen and its code shown.
    void chooseAlipay();
    void chooseWechat();

    // The page's controls in Tab order, top to bottom.
    QList<QWidget *> tabStops() const;

signals:
    void backClicked();
    void regenerateClicked();
    void serviceClicked();

private:
    void showQrCode();
    void setUpKeyboardAccess();

    int shownPaymentId = -1;
    Payment payment; // the order whose codes are shown

    QLabel *payTitleLabel = nullptr;
    QLabel *payPhoneLabel = nullptr;
    QLabel *payAmountLabel = nullptr;
    QLabel *qrLabel = nullptr;
    QPushButton *alipayButton = nullptr;
    QPushButton *wechatButton = nullptr;
    QPushButton *backButton = nullptr;
    QLabel *payStatusLabel = nullptr;
    WaitingDots *waitingDots = nullptr;
    QPushButton *regenerateButton = nullptr;
    LinkLabel *payServiceLink = nullptr;
};
