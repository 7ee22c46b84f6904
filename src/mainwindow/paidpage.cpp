// The paid page: the order that was paid or taken up again, and what is shared with the other
// pages for downloading it.

#include "mainwindow.h"

#include "widgets/progresspanel.h"
#include "widgets/translucentpage.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QWidget *MainWindow::buildPaidPage()
{
    auto *page = new TranslucentPage(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 12);
    layout->setSpacing(16);

    layout->addWidget(new QLabel(QStringLiteral("<span style='color:#2E9E44;font-size:22px;font-weight:bold;'>✓</span> "
                                                "<span style='font-size:20px;font-weight:bold;color:#1A1A1A;'>支付成功</span>"),
                                 page));

    paidProgressPanel = new ProgressPanel(page);
    paidProgressPanel->hide();
    layout->addWidget(paidProgressPanel);

    auto *orderRow = new QWidget(page);
    auto *orderRowLayout = new QHBoxLayout(orderRow);
    orderRowLayout->setContentsMargins(0, 0, 0, 0);
    orderRowLayout->setSpacing(0);
    auto *orderCaption = new QLabel(QStringLiteral("订单号："), orderRow);
    orderCaption->setStyleSheet(QStringLiteral("font-size:12px;color:#1A1A1A;"));
    orderRowLayout->addWidget(orderCaption);
    orderSnLabel = new QLabel(QStringLiteral("--"), orderRow);
    orderSnLabel->setStyleSheet(QStringLiteral("font-size:12px;font-weight:bold;color:#1A1A1A;"));
    orderSnLabel->setCursor(Qt::PointingHandCursor);
    orderRowLayout->addWidget(orderSnLabel);
    orderRowLayout->addStretch();
    layout->addWidget(orderRow);

    auto *productBox = new QWidget(page);
    productBox->setStyleSheet(QStringLiteral("background:#FFFFFF;border:1px solid #E0E0E0;border-radius:6px;"));
    auto *productLayout = new QVBoxLayout(productBox);
    productLayout->setContentsMargins(12, 10, 12, 10);
    productLayout->setSpacing(8);
    auto *productTitle = new QLabel(QStringLiteral("订单商品"), productBox);
    productTitle->setStyleSheet(QStringLiteral("font-size:13px;font-weight:bold;color:#1A1A1A;border:none;"));
    productLayout->addWidget(productTitle);
    orderProductLabel = new QLabel(QStringLiteral("--"), productBox);
    orderProductLabel->setWordWrap(true);
    orderProductLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#555555;border:none;"));
    productLayout->addWidget(orderProductLabel);
    layout->addWidget(productBox);

    auto *backButton = new QPushButton(QStringLiteral("返回首页重新选择"), page);
    backButton->setFlat(true);
    backButton->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:#888888;border:none;font-size:12px;}"
                                             "QPushButton:hover{color:#555555;text-decoration:underline;}"));
    connect(backButton, &QPushButton::clicked, this, &MainWindow::onBackToSelection);
    layout->addWidget(backButton);

    layout->addStretch(1);
    return page;
}

void MainWindow::showPaidPage(const ApiClient::PaidOrderInfo &order)
{
    orderSnLabel->setText(order.orderSn.isEmpty() ? QStringLiteral("--") : order.orderSn);
    orderProductLabel->setText(order.name.isEmpty() ? currentProduct.name : order.name);
    switchPage(2);
    updateMainButton();
}

QString MainWindow::localArchivePath() const
{
    if (!downloadedFilePath.isEmpty() && QFileInfo::exists(downloadedFilePath))
        return downloadedFilePath;
    if (!downloadFileName.isEmpty()) {
        const QString path = savePathEdit->text().trimmed() + QLatin1Char('/') + downloadFileName;
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

void MainWindow::startDownload()
{
    // The download service joins the window together with the rest of this page.
}

void MainWindow::openDownloadedArchive()
{
    // Opening and extracting join the window together with the rest of this page.
}

void MainWindow::onPauseToggle()
{
    // Without a download service there is nothing to pause.
}
