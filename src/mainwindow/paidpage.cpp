// The paid page: the order that was paid or taken up again, its download button and the progress
// of its transfer, its number, the tutorial and the way back.

#include "paidpage.h"

#include "widgets/accessibility.h"
#include "mainwindow/tabstops.h"
#include "widgets/focusring.h"
#include "widgets/linklabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The paid page's spacing, and the tighter one while a transfer shows its progress.
constexpr int kPaidSpacing = 16;
constexpr int kPaidSpacingBusy = 12;

const QString kCopyLinkIdle = QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（点击复制）</a>");

QLabel *styledLabel(const QString &text, const QString &styleSheet, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(styleSheet);
    return label;
}

} // namespace

PaidPage::PaidPage(QWidget *parent)
    : FocusKeepingPage(parent)
{
    // Built inside the stack, under its styled parents already.
    QWidget *page = this;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 12);
    layout->setSpacing(kPaidSpacing);

    layout->addWidget(new QLabel(QStringLiteral("<span style='color:#2E9E44;font-size:22px;font-weight:bold;'>✓</span> "
                                                "<span style='font-size:20px;font-weight:bold;color:#1A1A1A;'>支付成功</span>"),
                                 page));

    downloadButton = new QPushButton(QStringLiteral("点 击 下 载"), page);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    downloadButton->setFixedHeight(46);
    downloadButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;font-size:15px;"
        "font-weight:bold;}QPushButton:hover{background:#F5F5F0;}QPushButton:disabled{background:#F5F5F5;"
        "border:1px solid #E0E0E0;color:#A0A0A0;}"));
    connect(downloadButton, &QPushButton::clicked, this, &PaidPage::downloadClicked);
    layout->addWidget(downloadButton);

    folderButton = new QPushButton(QStringLiteral("打开文件所在文件夹"), page);
    folderButton->setFixedHeight(34);
    folderButton->setCursor(Qt::PointingHandCursor);
    folderButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#323130;border:1px solid #8A8886;border-radius:4px;font-size:12px;}"
        "QPushButton:hover{background:#F3F2F1;}"));
    connect(folderButton, &QPushButton::clicked, this, &PaidPage::openFolderClicked);
    layout->addWidget(folderButton);

    panel = new ProgressPanel(page);
    panel->setObjectName(QStringLiteral("paidProgressPanel"));
    panel->hide();
    connect(panel, &ProgressPanel::pauseRequested, this, &PaidPage::pauseClicked);
    layout->addWidget(panel);

    auto *orderRow = new QWidget(page);
    auto *orderRowLayout = new QHBoxLayout(orderRow);
    orderRowLayout->setContentsMargins(0, 0, 0, 0);
    orderRowLayout->setSpacing(0);
    orderRowLayout->addWidget(styledLabel(QStringLiteral("订单号："), QStringLiteral("font-size:12px;color:#1A1A1A;"), orderRow));
    orderSnLabel = styledLabel(QStringLiteral("--"), QStringLiteral("font-size:12px;font-weight:bold;color:#1A1A1A;"), orderRow);
    orderSnLabel->setObjectName(QStringLiteral("orderSnLabel"));
    orderSnLabel->setCursor(Qt::PointingHandCursor);
    orderRowLayout->addWidget(orderSnLabel);
    copyLink = new LinkLabel(kCopyLinkIdle, orderRow);
    copyLink->setStyleSheet(QStringLiteral("font-size:12px;"));
    copyLink->setObjectName(QStringLiteral("copyLink"));
    copyLink->setCursor(Qt::PointingHandCursor);
    connect(copyLink, &QLabel::linkActivated, this, &PaidPage::copyClicked);
    orderRowLayout->addWidget(copyLink);
    orderRowLayout->addStretch();
    layout->addWidget(orderRow);

    const QString boxTitleStyle = QStringLiteral("font-size:13px;font-weight:bold;color:#1A1A1A;border:none;");
    const QString boxTextStyle = QStringLiteral("font-size:12px;color:#555555;border:none;");

    auto *productBox = new QWidget(page);
    productBox->setStyleSheet(QStringLiteral("background:#FFFFFF;border:1px solid #E0E0E0;border-radius:6px;"));
    auto *productLayout = new QVBoxLayout(productBox);
    productLayout->setContentsMargins(12, 10, 12, 10);
    productLayout->setSpacing(8);
    productLayout->addWidget(styledLabel(QStringLiteral("订单商品"), boxTitleStyle, productBox));
    orderProductLabel = styledLabel(QStringLiteral("--"), boxTextStyle, productBox);
    orderProductLabel->setObjectName(QStringLiteral("orderProductLabel"));
    orderProductLabel->setWordWrap(true);
    productLayout->addWidget(orderProductLabel);
    layout->addWidget(productBox);

    auto *noteBox = new QWidget(page);
    noteBox->setObjectName(QStringLiteral("paidNotesBox"));
    notesBox = noteBox;
    noteBox->setStyleSheet(QStringLiteral("background:#F5F5F0;border-radius:6px;"));
    auto *noteLayout = new QVBoxLayout(noteBox);
    noteLayout->setContentsMargins(12, 10, 12, 10);
    noteLayout->setSpacing(8);
    noteLayout->addWidget(styledLabel(QStringLiteral("安装说明"), boxTitleStyle, noteBox));
    auto *noteText = styledLabel(QStringLiteral("点击上方按钮即可下载安装软件，如遇问题请联系右侧客服"), boxTextStyle, noteBox);
    noteText->setWordWrap(true);
    noteLayout->addWidget(noteText);
    layout->addWidget(noteBox);

    auto *tutorialRow = new QHBoxLayout();
    tutorialRow->setSpacing(8);
    tutorialRow->addWidget(styledLabel(QStringLiteral("教学视频"), QStringLiteral("font-size:12px;color:#1A1A1A;"), page));
    tutorialRow->addWidget(styledLabel(QStringLiteral("查看安装教程与使用技巧"), QStringLiteral("font-size:11px;color:#888888;"), page), 1);
    tutorialButton = new QPushButton(QStringLiteral("点击学习"), page);
    tutorialButton->setFixedSize(76, 30);
    tutorialButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    connect(tutorialButton, &QPushButton::clicked, this, &PaidPage::tutorialClicked);
    tutorialRow->addWidget(tutorialButton);
    layout->addLayout(tutorialRow);

    // The note and its link apart, so that the link is one stop that says what it is.
    auto *faqRow = new QHBoxLayout();
    faqRow->setSpacing(4);
    faqRow->addWidget(styledLabel(QStringLiteral("备注：安装如有问题，点击查看"), QStringLiteral("font-size:12px;color:#555555;"), page));
    faqLink = new LinkLabel(QStringLiteral("<a style='color:#1A73E8;text-decoration:none;' href='faq'>常见问题</a>"), page);
    faqLink->setObjectName(QStringLiteral("faqLink"));
    faqLink->setStyleSheet(QStringLiteral("font-size:12px;color:#555555;"));
    connect(faqLink, &QLabel::linkActivated, this, &PaidPage::faqClicked);
    faqRow->addWidget(faqLink);
    faqRow->addStretch(1);
    layout->addLayout(faqRow);

    ordersButton = new QPushButton(QStringLiteral("我 的 订 单"), page);
    ordersButton->setFixedHeight(38);
    ordersButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#F5F5F0;color:#1A1A1A;border:none;border-radius:4px;}QPushButton:hover{background:#EBEBE4;}"));
    connect(ordersButton, &QPushButton::clicked, this, &PaidPage::myOrdersClicked);
    layout->addWidget(ordersButton);

    backButton = new QPushButton(QStringLiteral("返回首页重新选择"), page);
    backButton->setFlat(true);
    backButton->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:#888888;border:none;font-size:12px;}"
                                             "QPushButton:hover{color:#555555;text-decoration:underline;}"));
    connect(backButton, &QPushButton::clicked, this, &PaidPage::backClicked);
    layout->addWidget(backButton);

    layout->addStretch(1);
    setUpKeyboardAccess();
}

void PaidPage::render(const PaidView &view)
{
    orderSnLabel->setText(view.orderSn.isEmpty() ? QStringLiteral("--") : view.orderSn);
    orderProductLabel->setText(view.productName.isEmpty() ? QStringLiteral("--") : view.productName);
    downloadButton->setText(view.downloadCaption);
    downloadButton->setAccessibleName(readableCaption(view.downloadCaption));
    downloadButton->setEnabled(view.downloadEnabled);
}

QString PaidPage::orderSn() const
{
    return orderSnLabel->text();
}

void PaidPage::showCopied()
{
    copyLink->setText(QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（已复制）</a>"));
    QTimer::singleShot(2000, copyLink, [this] { copyLink->setText(kCopyLinkIdle); });
}

void PaidPage::showProgress(ProgressPanel::Mode mode)
{
    panel->setMode(mode);
    panel->show();
    foldNotes(true);
}

void PaidPage::hideProgress()
{
    panel->hide();
    foldNotes(false);
}

void PaidPage::foldNotes(bool folded)
{
    // The notes say what the button above does; while it runs they give their room to the progress,
    // so that the page keeps "我 的 订 单" and "返回首页重新选择" in view.
    notesBox->setVisible(!folded);
    layout()->setSpacing(folded ? kPaidSpacingBusy : kPaidSpacing);
}

QList<QWidget *> PaidPage::tabStops() const
{
    return {downloadButton, folderButton, panel->findChild<QPushButton *>(), copyLink, tutorialButton,
            faqLink, ordersButton, backButton};
}

void PaidPage::setUpKeyboardAccess()
{
    copyLink->setAccessibleDescription(QStringLiteral("复制订单号"));
    addFocusRing(copyLink);
    faqLink->setAccessibleDescription(QStringLiteral("联系客服"));
    addFocusRing(faqLink);
    makeButtonsKeyboardReachable(this);
    tutorialButton->setAccessibleDescription(QStringLiteral("教学视频：查看安装教程与使用技巧"));
    ordersButton->setAccessibleName(QStringLiteral("我的订单"));
}
