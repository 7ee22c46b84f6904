// The order and payment page: the order's amount, the QR code of the chosen method and what the
// payment's checks say.

#include "paymentpage.h"

#include "api/price.h"
#include "mainwindow/tabstops.h"
#include "widgets/focusring.h"
#include "widgets/hidpipicture.h"
#include "widgets/linklabel.h"
#include "widgets/qrpixmap.h"
#include "widgets/waitingdots.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The chosen method is the checked tab, which a reader is told as well as shown.
const char *const kTabStyle =
    "QPushButton{background:transparent;color:#888888;border:none;border-radius:4px;font-size:13px;}"
    "QPushButton:checked{background:#FFF9C4;color:#1A1A1A;font-weight:bold;}";

QLabel *styledLabel(const QString &text, const char *styleSheet, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(styleSheet));
    return label;
}

QPushButton *tabButton(const QString &text, const QString &iconPath, QWidget *parent)
{
    auto *button = new QPushButton(QIcon(iconPath), text, parent);
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(120, 40);
    // Checked by the page, not exclusive by the toolkit: exclusive buttons would be one Tab stop.
    button->setCheckable(true);
    button->setStyleSheet(QLatin1String(kTabStyle));
    return button;
}
} // namespace

PaymentPage::PaymentPage(QWidget *parent)
    : FocusKeepingPage(parent)
{
    // Built inside the stack, under its styled parents already.
    QWidget *page = this;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 12);
    layout->setSpacing(16);

    payTitleLabel = styledLabel(QString(), "font-size:15px;font-weight:bold;color:#1A1A1A;", page);
    payTitleLabel->setObjectName(QStringLiteral("payTitleLabel"));
    payTitleLabel->setWordWrap(true);
    layout->addWidget(payTitleLabel);

    payPhoneLabel = styledLabel(QString(), "font-size:12px;color:#555555;", page);
    payPhoneLabel->setObjectName(QStringLiteral("payPhoneLabel"));
    payPhoneLabel->setWordWrap(true);
    layout->addWidget(payPhoneLabel);

    auto *greyBox = new QWidget(page);
    greyBox->setStyleSheet(QStringLiteral("background:#F5F5F0;border-radius:6px;"));
    auto *greyLayout = new QVBoxLayout(greyBox);
    greyLayout->setContentsMargins(12, 10, 12, 10);
    greyLayout->setSpacing(8);
    const char *const greyLabelStyle = "font-size:12px;color:#1A1A1A;border:none;";
    greyLayout->addWidget(
        styledLabel(QStringLiteral("<b>✓ 服务支持：</b>永久激活，激活后永久免费下载"), greyLabelStyle, greyBox));
    greyLayout->addWidget(
        styledLabel(QStringLiteral("<b>✓ 超值赠品：</b>TS排版插件、教程及相关AI课程"), greyLabelStyle, greyBox));
    payAmountLabel = styledLabel(QString(), greyLabelStyle, greyBox);
    payAmountLabel->setObjectName(QStringLiteral("payAmountLabel"));
    greyLayout->addWidget(payAmountLabel);
    layout->addWidget(greyBox);

    auto *whiteBox = new QWidget(page);
    whiteBox->setStyleSheet(QStringLiteral("background:#FFFFFF;border:1px solid #E0E0E0;border-radius:6px;"));
    auto *whiteLayout = new QVBoxLayout(whiteBox);
    whiteLayout->setContentsMargins(14, 12, 14, 12);
    whiteLayout->setSpacing(12);
    whiteLayout->addWidget(
        styledLabel(QStringLiteral("扫码支付"), "font-size:13px;font-weight:bold;color:#1A1A1A;border:none;", whiteBox));

    auto *qrRow = new QHBoxLayout;
    qrRow->setSpacing(14);
    qrLabel = styledLabel(QString(), "border:1px solid #E0E0E0;", whiteBox);
    qrLabel->setObjectName(QStringLiteral("qrLabel"));
    qrLabel->setFixedSize(190, 190);
    qrLabel->setAlignment(Qt::AlignCenter);
    qrRow->addWidget(qrLabel);
    auto *tabColumn = new QVBoxLayout;
    tabColumn->setSpacing(12);
    alipayButton = tabButton(QStringLiteral("支付宝支付"), QStringLiteral(":/res/alipay_icon.png"), whiteBox);
    alipayButton->setObjectName(QStringLiteral("alipayButton"));

    tabColumn->addWidget(alipayButton);
    wechatButton = tabButton(QStringLiteral("微信支付"), QStringLiteral(":/res/wechat_icon.png"), whiteBox);
    wechatButton->setObjectName(QStringLiteral("wechatButton"));
    // By the checked state, not the click: a reader toggles a tab without clicking it. The chosen
    // tab cannot be unchosen, only the other one chosen.
    connect(alipayButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            chooseAlipay();
        else if (!wechatButton->isChecked())
            alipayButton->setChecked(true);
    });
    connect(wechatButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            chooseWechat();
        else if (!alipayButton->isChecked())
            wechatButton->setChecked(true);
    });
    tabColumn->addWidget(wechatButton);
    backButton = new QPushButton(QStringLiteral("返回修改"), whiteBox);
    backButton->setFixedSize(120, 34);
    backButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#F5F5F0;color:#555555;border:none;border-radius:4px;font-size:12px;}"
        "QPushButton:hover{background:#EBEBE4;}"));
    connect(backButton, &QPushButton::clicked, this, &PaymentPage::backClicked);
    tabColumn->addWidget(backButton);
    tabColumn->addStretch();
    qrRow->addLayout(tabColumn, 1);
    whiteLayout->addLayout(qrRow);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    statusRow->addStretch();
    waitingDots = new WaitingDots(whiteBox);
    waitingDots->setObjectName(QStringLiteral("waitingDots"));
    waitingDots->hide();
    statusRow->addWidget(waitingDots);
    payStatusLabel = styledLabel(QString(), "font-size:11px;color:#888888;border:none;", whiteBox);
    payStatusLabel->setObjectName(QStringLiteral("payStatusLabel"));
    statusRow->addWidget(payStatusLabel);
    statusRow->addStretch();
    whiteLayout->addLayout(statusRow);

    regenerateButton = new QPushButton(QStringLiteral("重新生成二维码"), whiteBox);
    regenerateButton->setObjectName(QStringLiteral("regenerateButton"));
    regenerateButton->setFixedHeight(36);
    regenerateButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    connect(regenerateButton, &QPushButton::clicked, this, &PaymentPage::regenerateClicked);
    regenerateButton->hide();
    whiteLayout->addWidget(regenerateButton);

    payServiceLink = new LinkLabel(
        QStringLiteral("<a style='color:#1A73E8;text-decoration:none;' href='service'>支付遇到问题？联系客服</a>"), whiteBox);
    payServiceLink->setStyleSheet(QStringLiteral("font-size:12px;border:none;"));
    payServiceLink->setObjectName(QStringLiteral("payServiceLink"));
    payServiceLink->setAlignment(Qt::AlignCenter);
    // Whatever the link says, it leads to customer service.
    connect(payServiceLink, &QLabel::linkActivated, this, &PaymentPage::serviceClicked);
    whiteLayout->addWidget(payServiceLink);
    layout->addWidget(whiteBox);

    layout->addStretch(1);

    chooseAlipay();
    setUpKeyboardAccess();
}

void PaymentPage::render(const PaymentView &view)
{
    if (view.payment.id != shownPaymentId) {
        shownPaymentId = view.payment.id;
        payment = view.payment;
        payTitleLabel->setText(payment.product.name);
        payPhoneLabel->setText(
            QStringLiteral("订单绑定手机号 <span style='color:#2E9E44;font-weight:bold;'>%1</span>，支付后凭此号码永久免费重下")
                .arg(payment.phone));
        payAmountLabel->setText(
            QStringLiteral("应付金额：<span style='color:#E60012;font-weight:bold;'>￥%1</span> 元/永久激活")
                .arg(formatPrice(payment.amount)));
        showQrCode();
    }
    payStatusLabel->setText(view.status);
    regenerateButton->setVisible(view.regenerateVisible);
    regenerateButton->setEnabled(view.regenerateEnabled);
    if (view.polling == waitingDots->isHidden()) {
        if (view.polling)
            waitingDots->start();
        else
            waitingDots->stop();
    }
}

void PaymentPage::showQrCode()
{
    const bool alipaySelected = alipayButton->isChecked();
    QString text = alipaySelected ? payment.alipayQr : payment.wechatQr;
    const QString fallback = alipaySelected ? QStringLiteral(":/res/alipay_qr.png") : QStringLiteral(":/res/wechat_qr.png");

    // Strips a data-address prefix such as data:image/png;base64,
    const int marker = text.indexOf(QLatin1String("base64,"));
    if (marker >= 0)
        text = text.mid(marker + 7);

    // The backend's code, else the compiled-in fall-back: its @2x twin on a high-DPI screen.
    const qreal ratio = qrLabel->devicePixelRatioF();
    QImage image = QImage::fromData(QByteArray::fromBase64(text.toLatin1()));
    if (image.isNull())
        image = HiDpiPicture(fallback).forRatio(ratio).toImage();
    if (image.isNull()) {
        qrLabel->setPixmap(QPixmap());
        return;
    }
    // Fitted to the screen's pixels and never smoothed, so the modules stay black and white.
    qrLabel->setPixmap(fitQrCode(image, QSize(188, 188), ratio));
}

void PaymentPage::chooseAlipay()
{
    alipayButton->setChecked(true);
    wechatButton->setChecked(false);
    // The ring goes with the choice, so that only the chosen tab looks chosen.
    if (wechatButton->hasFocus())
        alipayButton->setFocus(Qt::TabFocusReason);
    showQrCode();
}

void PaymentPage::chooseWechat()
{
    wechatButton->setChecked(true);
    alipayButton->setChecked(false);
    if (alipayButton->hasFocus())
        wechatButton->setFocus(Qt::TabFocusReason);
    showQrCode();
}

QList<QWidget *> PaymentPage::tabStops() const
{
    return {alipayButton, wechatButton, backButton, regenerateButton, payServiceLink};
}

void PaymentPage::setUpKeyboardAccess()
{
    payServiceLink->setAccessibleDescription(QStringLiteral("联系客服"));
    addFocusRing(payServiceLink);
    makeButtonsKeyboardReachable(this);

    // The QR code is named after the method shown, which the selected tab's style tells.
    const auto nameQrCode = [this] {
        const bool alipay = alipayButton->isChecked();
        qrLabel->setAccessibleName(alipay ? QStringLiteral("支付宝支付二维码") : QStringLiteral("微信支付二维码"));
    };
    connect(alipayButton, &QPushButton::toggled, this, nameQrCode);
    connect(wechatButton, &QPushButton::toggled, this, nameQrCode);
    nameQrCode();
}
