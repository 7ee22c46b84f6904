// The order and payment page: the order's amount, the QR code of the chosen method and the
// payment poll, up to the hand-over to the paid page.

#include "mainwindow.h"

#include "diag/logging.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/hidpipicture.h"
#include "widgets/qrpixmap.h"
#include "widgets/translucentpage.h"
#include "widgets/waitingdots.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const char *const kSelectedTabStyle = "QPushButton{background:#FFF9C4;color:#1A1A1A;font-weight:bold;border:none;"
                                      "border-radius:4px;font-size:13px;}";
const char *const kOtherTabStyle =
    "QPushButton{background:transparent;color:#888888;border:none;border-radius:4px;font-size:13px;}";

QString waitingText()
{
    return QStringLiteral("等待支付，请使用微信/支付宝扫码…");
}

QString downloadDataFailedText()
{
    return QStringLiteral("支付成功，但获取下载地址失败，请点击侧栏「在线客服」处理");
}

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
    return button;
}
} // namespace

QWidget *MainWindow::buildPaymentPage()
{
    // Built inside the stack, under its styled parents already.
    auto *page = new TranslucentPage(pageStack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 12);
    layout->setSpacing(16);

    payTitleLabel = styledLabel(QString(), "font-size:15px;font-weight:bold;color:#1A1A1A;", page);
    payTitleLabel->setWordWrap(true);
    layout->addWidget(payTitleLabel);

    payPhoneLabel = styledLabel(QString(), "font-size:12px;color:#555555;", page);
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
    qrLabel->setFixedSize(190, 190);
    qrLabel->setAlignment(Qt::AlignCenter);
    qrRow->addWidget(qrLabel);
    auto *tabColumn = new QVBoxLayout;
    tabColumn->setSpacing(12);
    alipayButton = tabButton(QStringLiteral("支付宝支付"), QStringLiteral(":/res/alipay_icon.png"), whiteBox);
    connect(alipayButton, &QPushButton::clicked, this, &MainWindow::onSwitchToAlipay);
    tabColumn->addWidget(alipayButton);
    wechatButton = tabButton(QStringLiteral("微信支付"), QStringLiteral(":/res/wechat_icon.png"), whiteBox);
    connect(wechatButton, &QPushButton::clicked, this, &MainWindow::onSwitchToWechat);
    tabColumn->addWidget(wechatButton);
    auto *backButton = new QPushButton(QStringLiteral("返回修改"), whiteBox);
    backButton->setFixedSize(120, 34);
    backButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#F5F5F0;color:#555555;border:none;border-radius:4px;font-size:12px;}"
        "QPushButton:hover{background:#EBEBE4;}"));
    connect(backButton, &QPushButton::clicked, this, &MainWindow::onBackToSelection);
    tabColumn->addWidget(backButton);
    tabColumn->addStretch();
    qrRow->addLayout(tabColumn, 1);
    whiteLayout->addLayout(qrRow);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    statusRow->addStretch();
    waitingDots = new WaitingDots(whiteBox);
    waitingDots->hide();
    statusRow->addWidget(waitingDots);
    payStatusLabel = styledLabel(waitingText(), "font-size:11px;color:#888888;border:none;", whiteBox);
    statusRow->addWidget(payStatusLabel);
    statusRow->addStretch();
    whiteLayout->addLayout(statusRow);

    regenerateButton = new QPushButton(QStringLiteral("重新生成二维码"), whiteBox);
    regenerateButton->setFixedHeight(36);
    regenerateButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    connect(regenerateButton, &QPushButton::clicked, this, &MainWindow::onRegenerateQr);
    regenerateButton->hide();
    whiteLayout->addWidget(regenerateButton);

    payServiceLink = styledLabel(
        QStringLiteral("<a style='color:#1A73E8;text-decoration:none;' href='service'>支付遇到问题？联系客服</a>"),
        "font-size:12px;border:none;", whiteBox);
    payServiceLink->setAlignment(Qt::AlignCenter);
    // Whatever the link says, it leads to customer service.
    connect(payServiceLink, &QLabel::linkActivated, this, &MainWindow::onService);
    whiteLayout->addWidget(payServiceLink);
    layout->addWidget(whiteBox);

    layout->addStretch(1);

    onSwitchToAlipay();
    return page;
}

void MainWindow::requestOrder(const ProductEntry &product)
{
    // The product is fixed here: the page shows what was ordered, whatever is picked meanwhile.
    const int attempt = ++orderAttempt;
    orderRequestPending = true;
    regenerateButton->setEnabled(false);
    updateMainButton();
    refreshInputs();
    api->createOrder(product.id, orderPhone,
                     [this, attempt, product](const QVector<ApiClient::CreateOrderItem> &items, bool ok) {
                         onOrderCreated(attempt, product, items, ok);
                     });
}

void MainWindow::onOrderCreated(int attempt, const ProductEntry &product,
                                const QVector<ApiClient::CreateOrderItem> &items, bool ok)
{
    // A request given up meanwhile (another order was taken up) shows nothing.
    if (attempt != orderAttempt)
        return;
    orderRequestPending = false;
    regenerateButton->setEnabled(true);
    refreshInputs();
    if (!ok) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("创建订单失败，请检查网络后重试。"));
        appendStartupLog(QStringLiteral("create 接口失败"));
        updateMainButton();
        return;
    }
    if (items.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("服务器返回空订单，请稍后重试。"));
        updateMainButton();
        return;
    }

    payment = {attempt, items.first().orderSn, product};
    checkUrl = items.first().check;

    wechatQrImage.clear();
    alipayQrImage.clear();
    for (const ApiClient::CreateOrderItem &item : items) {
        if (item.type == 1)
            wechatQrImage = item.image;
        else if (item.type == 2)
            alipayQrImage = item.image;
    }
    // One picture serves both tabs when the backend sent only one.
    if (wechatQrImage.isEmpty())
        wechatQrImage = alipayQrImage;
    if (alipayQrImage.isEmpty())
        alipayQrImage = wechatQrImage;

    payAmount = product.price;
    for (const ApiClient::CreateOrderItem &item : items) {
        if (item.price > 0) {
            payAmount = item.price;
            break;
        }
    }

    payTitleLabel->setText(product.name);
    payPhoneLabel->setText(
        QStringLiteral("订单绑定手机号 <span style='color:#2E9E44;font-weight:bold;'>%1</span>，支付后凭此号码永久免费重下")
            .arg(orderPhone));
    payAmountLabel->setText(
        QStringLiteral("应付金额：<span style='color:#E60012;font-weight:bold;'>￥%1</span> 元/永久激活")
            .arg(formatPrice(payAmount)));

    showQrCode();
    switchPage(1);
    startPaymentPolling();
}

void MainWindow::showQrCode()
{
    const bool alipaySelected = alipayButton->styleSheet().contains(QLatin1String("#FFF9C4"));
    QString text = alipaySelected ? alipayQrImage : wechatQrImage;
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

void MainWindow::onSwitchToAlipay()
{
    alipayButton->setStyleSheet(QLatin1String(kSelectedTabStyle));
    wechatButton->setStyleSheet(QLatin1String(kOtherTabStyle));
    showQrCode();
}

void MainWindow::onSwitchToWechat()
{
    wechatButton->setStyleSheet(QLatin1String(kSelectedTabStyle));
    alipayButton->setStyleSheet(QLatin1String(kOtherTabStyle));
    showQrCode();
}

void MainWindow::startPaymentPolling()
{
    checkInFlight = false;
    pollCount = 0;
    regenerateButton->hide();
    payStatusLabel->setText(waitingText());
    waitingDots->start();
    pollTimer->start();
}

void MainWindow::onPollTick()
{
    // A slow answer lets ticks pass: never more than one check outstanding.
    if (checkInFlight)
        return;
    checkInFlight = true;
    const int attempt = payment.attempt;
    api->checkPayment(checkUrl, payment.orderSn,
                      [this, attempt](bool paid, bool networkError) { onPaymentChecked(attempt, paid, networkError); });
}

void MainWindow::onPaymentChecked(int attempt, bool paid, bool networkError)
{
    // An answer for an order no longer being paid for (replaced by a newer one, or given up) is
    // dropped: it says nothing about the order on the page.
    if (attempt == 0 || attempt != payment.attempt)
        return;
    checkInFlight = false;
    if (paid) {
        pollTimer->stop();
        waitingDots->stop();
        payStatusLabel->setText(QStringLiteral("已支付，正在确认…"));
        fetchDownloadDataAfterPayment(attempt, orderPhone, 3);
        return;
    }

    ++pollCount;
    if (pollCount >= 200) {
        pollTimer->stop();
        waitingDots->stop();
        payStatusLabel->setText(QStringLiteral("二维码已超时，请点击下方按钮重新生成"));
        regenerateButton->show();
        return;
    }
    payStatusLabel->setText(networkError ? QStringLiteral("网络异常，正在重试确认支付状态...") : waitingText());
}

void MainWindow::onRegenerateQr()
{
    // One new order at a time, for the product of the expired one.
    if (orderRequestPending)
        return;
    requestOrder(payment.product);
}

void MainWindow::abandonPayment()
{
    ++orderAttempt; // an order still being created is given up with it
    orderRequestPending = false;
    regenerateButton->setEnabled(true);
    payment = Payment();
    checkInFlight = false;
    pollTimer->stop();
    waitingDots->stop();
    refreshInputs();
}

void MainWindow::fetchDownloadDataAfterPayment(int attempt, const QString &phone, int retriesLeft)
{
    api->fetchOrders(phone, [this, attempt, phone, retriesLeft](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
        onDownloadDataAfterPayment(attempt, phone, retriesLeft, items, ok);
    });
}

void MainWindow::onDownloadDataAfterPayment(int attempt, const QString &phone, int retriesLeft,
                                            const QVector<ApiClient::PaidOrderInfo> &items, bool ok)
{
    if (attempt != payment.attempt)
        return;
    if (ok && !items.isEmpty()) {
        // Only the paid order's own entry counts; download data taken up earlier is another order's.
        for (const ApiClient::PaidOrderInfo &item : items) {
            if (item.orderSn != payment.orderSn || item.url.isEmpty())
                continue;
            ApiClient::PaidOrderInfo paid = item;
            if (paid.name.isEmpty())
                paid.name = payment.product.name;
            takeUpOrder(paid);
            showPaidPage(paid);
            return;
        }
        if (retriesLeft < 1) {
            payStatusLabel->setText(downloadDataFailedText());
            return;
        }
    } else if (retriesLeft < 1) {
        payStatusLabel->setText(downloadDataFailedText());
        appendStartupLog(QStringLiteral("orders 接口失败（取下载信息）"));
        return;
    }
    QTimer::singleShot(2000, this, [this, attempt, phone, retriesLeft] {
        if (attempt == payment.attempt)
            fetchDownloadDataAfterPayment(attempt, phone, retriesLeft - 1);
    });
}
