// The paid page: the order that was paid or taken up again, its download, extraction and opening,
// and what the other pages share of that.

#include "mainwindow.h"

#include "api/buildsettings.h"
#include "diag/logging.h"
#include "download/awakehold.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "mainwindow/desktopopener.h"
#include "widgets/accessibility.h"
#include "widgets/addressbox.h"
#include "widgets/avreminderdialog.h"
#include "widgets/linklabel.h"
#include "widgets/progresspanel.h"
#include "widgets/focuskeepingpage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The paid page's spacing, and the tighter one while a transfer shows its progress.
constexpr int kPaidSpacing = 16;
constexpr int kPaidSpacingBusy = 12;

// The href is a mere token: a click on it emits linkActivated, which runs onCopyOrderSn. The text
// is kept as a constant because it is set twice, when the page is built and again once "（已复制）" has
// been shown.
const QString kCopyLinkIdle = QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（点击复制）</a>");

QLabel *styledLabel(const QString &text, const QString &styleSheet, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(styleSheet);
    return label;
}

} // namespace

QWidget *MainWindow::buildPaidPage()
{
    // Built inside the stack, under its styled parents already.
    auto *page = new FocusKeepingPage(pageStack);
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
    connect(downloadButton, &QPushButton::clicked, this, &MainWindow::onDownloadClicked);
    layout->addWidget(downloadButton);

    auto *folderButton = new QPushButton(QStringLiteral("打开文件所在文件夹"), page);
    folderButton->setFixedHeight(34);
    folderButton->setCursor(Qt::PointingHandCursor);
    folderButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#323130;border:1px solid #8A8886;border-radius:4px;font-size:12px;}"
        "QPushButton:hover{background:#F3F2F1;}"));
    connect(folderButton, &QPushButton::clicked, this, &MainWindow::onOpenFileFolder);
    layout->addWidget(folderButton);

    paidProgressPanel = new ProgressPanel(page);
    paidProgressPanel->setObjectName(QStringLiteral("paidProgressPanel"));
    paidProgressPanel->hide();
    layout->addWidget(paidProgressPanel);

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
    connect(copyLink, &QLabel::linkActivated, this, &MainWindow::onCopyOrderSn);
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
    paidNotesBox = noteBox;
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
    auto *tutorialButton = new QPushButton(QStringLiteral("点击学习"), page);
    tutorialButton->setFixedSize(76, 30);
    tutorialButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #1A1A1A;border-radius:4px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    connect(tutorialButton, &QPushButton::clicked, this, &MainWindow::onOpenTutorial);
    tutorialRow->addWidget(tutorialButton);
    layout->addLayout(tutorialRow);

    // The note and its link apart, so that the link is one stop that says what it is.
    auto *faqRow = new QHBoxLayout();
    faqRow->setSpacing(4);
    faqRow->addWidget(styledLabel(QStringLiteral("备注：安装如有问题，点击查看"), QStringLiteral("font-size:12px;color:#555555;"), page));
    auto *faqLabel = new LinkLabel(QStringLiteral("<a style='color:#1A73E8;text-decoration:none;' href='faq'>常见问题</a>"), page);
    faqLabel->setObjectName(QStringLiteral("faqLink"));
    faqLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#555555;"));
    connect(faqLabel, &QLabel::linkActivated, this, &MainWindow::onOpenFaq);
    faqRow->addWidget(faqLabel);
    faqRow->addStretch(1);
    layout->addLayout(faqRow);

    auto *ordersButton = new QPushButton(QStringLiteral("我 的 订 单"), page);
    ordersButton->setFixedHeight(38);
    ordersButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#F5F5F0;color:#1A1A1A;border:none;border-radius:4px;}QPushButton:hover{background:#EBEBE4;}"));
    connect(ordersButton, &QPushButton::clicked, this, &MainWindow::onMyOrders);
    layout->addWidget(ordersButton);

    auto *backButton = new QPushButton(QStringLiteral("返回首页重新选择"), page);
    backButton->setFlat(true);
    backButton->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:#888888;border:none;font-size:12px;}"
                                             "QPushButton:hover{color:#555555;text-decoration:underline;}"));
    connect(backButton, &QPushButton::clicked, this, &MainWindow::onBackToSelection);
    layout->addWidget(backButton);

    layout->addStretch(1);
    return page;
}

void MainWindow::renderPaid()
{
    orderSnLabel->setText(flow.paidOrderSn().isEmpty() ? QStringLiteral("--") : flow.paidOrderSn());
    orderProductLabel->setText(flow.paidProductName().isEmpty() ? QStringLiteral("--") : flow.paidProductName());
    downloadButton->setText(flow.downloadButtonCaption());
    downloadButton->setAccessibleName(readableCaption(flow.downloadButtonCaption()));
    downloadButton->setEnabled(flow.downloadButtonEnabled());
}

// The flow decides what a click means in its present state; apply then carries out the effects it
// returns and shows the new state.
void MainWindow::onDownloadClicked()
{
    apply(flow.downloadClicked());
}

void MainWindow::startDownload(const QString &url, const QString &folder, const QString &fileName)
{
    if (!downloadService) {
        downloadService = new DownloadService(BuildSettings::downloadSite(), this);
        for (ProgressPanel *panel : {selectionProgressPanel, paidProgressPanel}) {
            connect(downloadService, &DownloadService::progress, panel, &ProgressPanel::updateProgress);
            connect(downloadService, &DownloadService::pausedChanged, panel, [panel](bool paused) {
                panel->setPaused(paused);
                panel->setStatusText(paused ? QStringLiteral("已暂停，点击继续") : QStringLiteral("下载中..."));
            });
            // The wait before the next try, until its first progress report replaces the line.
            connect(downloadService, &DownloadService::retrying, panel, [panel](int attempt, int attempts) {
                panel->setStatusText(QStringLiteral("网络中断，正在重试（%1/%2）…").arg(attempt).arg(attempts));
            });
        }
        connect(downloadService, &DownloadService::pausedChanged, this,
                [this](bool paused) { apply(flow.downloadPausedChanged(paused)); });
        connect(downloadService, &DownloadService::finished, this, [this](bool success, const QString &reason) {
            apply(flow.downloadFinished(success, reason, downloadService->filePath()));
        });
    }
    downloadService->start(url, folder, fileName);
    AwakeHold::of(this)->follow(downloadService);
}

void MainWindow::startExtraction(const QString &archive, const QString &target)
{
    if (!extractService) {
        extractService = new ExtractService(this);
        for (ProgressPanel *panel : {selectionProgressPanel, paidProgressPanel})
            connect(extractService, &ExtractService::progress, panel, &ProgressPanel::updateProgress);
        connect(extractService, &ExtractService::finished, this,
                [this](bool success, const QString &reason) { apply(flow.extractionFinished(success, reason)); });
    }
    extractService->start(archive, target);
    AwakeHold::of(this)->holdUntilFinished(extractService);
}

// Does nothing before the first download has created the service. The state is asked of the
// service rather than remembered here; panels and flow change when pausedChanged comes back, not
// on the click itself.
void MainWindow::onPauseToggle()
{
    if (!downloadService)
        return;
    if (downloadService->isPaused())
        downloadService->resume();
    else
        downloadService->pause();
}

void MainWindow::showProgressPanels(bool extraction)
{
    for (ProgressPanel *panel : {selectionProgressPanel, paidProgressPanel}) {
        panel->setMode(extraction ? ProgressPanel::Mode::Extraction : ProgressPanel::Mode::Download);
        panel->show();
    }
    foldPaidNotes(true);
    foldSelectionNotes(true);
    revealProgressPanel();
}

void MainWindow::foldPaidNotes(bool folded)
{
    // The notes say what the button above does; while it runs they give their room to the progress,
    // so that the page keeps "我 的 订 单" and "返回首页重新选择" in view.
    paidNotesBox->setVisible(!folded);
    // Hiding the box frees its own height and one gap; the remaining gaps shrink from 16 to 12
    // pixels. Unfolding sets 16 again, so repeated calls with the same value change nothing.
    paidPage->layout()->setSpacing(folded ? kPaidSpacingBusy : kPaidSpacing);
}

void MainWindow::foldSelectionNotes(bool folded)
{
    // The selling points give their room to the progress, so that the page keeps its title and
    // the whole version list in view instead of scrolling.
    selectionTicks->setVisible(!folded);
    selectionPromise->setVisible(!folded);
}

// The lambda hands back whether the copy succeeded, so the box can tell the two outcomes apart.
void MainWindow::reportNotOpened(const QString &text, const QString &target)
{
    // The path or address can be selected in the box, or copied with its "复制", and opened by hand.
    showAddressBox(this, text, target, [this](const QString &copied) { return opener->copyToClipboard(copied); });
}

namespace {
// Handing a folder or file to the desktop can take a second or more; the cursor says so meanwhile.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};
} // namespace

bool MainWindow::openFolderOrSay(const QString &folder)
{
    bool opened = false;
    {
        const BusyCursor busy;
        opened = opener->openFolder(folder);
    }
    if (opened)
        return true;
    appendStartupLog(QStringLiteral("打开文件夹失败：") + folder);
    reportNotOpened(QStringLiteral("无法打开文件夹，请手动打开以下位置："), QDir::toNativeSeparators(folder));
    return false;
}

void MainWindow::showDownloadedBox()
{
    QString text = QStringLiteral("Tessara 安装包已下载完成！<br><br>点击「打开文件」按钮解压并打开安装文件目录。");
    const QString downloadDesc = flow.downloadDesc();
    // The same test as in openBackendAddress, so a description is offered as a link just when that
    // method would agree to open it.
    const bool webAddress = isWebAddress(QUrl(downloadDesc, QUrl::TolerantMode));
    if (!downloadDesc.isEmpty()) {
        // A web address is a link that opens like "点击学习"; any other text stays text.
        const QString escaped = downloadDesc.toHtmlEscaped();
        // The text is shown as rich text, so the description is escaped first; otherwise an angle
        // bracket in it would be read as markup. A single arg call fills both %1 places, and a
        // "%20" inside the address is left as it is because no second arg follows.
        text += QStringLiteral("<br><br>【安装教程】<br>")
                + (webAddress ? QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped) : escaped);
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("下载完成"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        connect(label, &QLabel::linkActivated, this, [this] { onOpenTutorial(); });
    box.exec();
}

bool MainWindow::showArchiveInFileManager(const QString &path)
{
    bool shown = false;
    {
        const BusyCursor busy;
        shown = opener->showInFileManager(QDir::toNativeSeparators(path));
    }
    if (shown)
        return true;
    appendStartupLog(QStringLiteral("打开文件所在目录失败：") + path);
    return false;
}

void MainWindow::onOpenFileFolder()
{
    apply(flow.openFileFolderClicked());
}

void MainWindow::onCopyOrderSn()
{
    // Taken from the label, so what is copied is exactly the number the user sees.
    const QString number = orderSnLabel->text();
    if (number.isEmpty() || number == QStringLiteral("--"))
        return;
    if (opener->copyToClipboard(number)) {
        copyLink->setText(QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（已复制）</a>"));
        // Two seconds later the link offers copying again. With copyLink as the timer's context,
        // the call is dropped if the label is destroyed before then.
        QTimer::singleShot(2000, copyLink, [this] { copyLink->setText(kCopyLinkIdle); });
        return;
    }
    // With no clipboard to rely on, the number itself is put in the message so that it can be
    // written down.
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("订单号：%1\n\n复制失败，请手动记录。").arg(number));
}

bool MainWindow::openBackendAddress(const QString &address)
{
    // The address comes from the backend, possibly over plain http: nothing but a web page is opened.
    const QUrl url(address, QUrl::TolerantMode);
    // The test comes first and short-circuits, so an address that fails it does not reach the
    // opener. False covers both a refused address and one that could not be opened.
    return isWebAddress(url) && opener->openAddress(url);
}

// An empty description gets a hint to ask customer service. Anything else is tried as an address;
// plain text such as a sentence fails the web test and ends in the box below, where it can still
// be read and copied.
void MainWindow::onOpenTutorial()
{
    const QString downloadDesc = flow.downloadDesc();
    if (downloadDesc.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("安装教程暂未配置，请点击侧栏「在线客服」获取。"));
        return;
    }
    if (openBackendAddress(downloadDesc))
        return;
    appendStartupLog(QStringLiteral("打开教程失败：") + downloadDesc);
    reportNotOpened(QStringLiteral("无法打开教程页面，请复制以下地址到浏览器中打开："), downloadDesc);
}
