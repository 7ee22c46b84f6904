// The paid page: the order that was paid or taken up again, its download, extraction and opening,
// and what the other pages share of that.

#include "mainwindow.h"

#include "api/buildsettings.h"
#include "diag/logging.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "mainwindow/desktopopener.h"
#include "widgets/addressbox.h"
#include "widgets/avreminderdialog.h"
#include "widgets/progresspanel.h"
#include "widgets/translucentpage.h"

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

const QString kCopyLinkIdle = QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（点击复制）</a>");
const QString kBusyFileReason = QStringLiteral("文件被占用，请关闭相关程序后点击重试");

QLabel *styledLabel(const QString &text, const QString &styleSheet, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(styleSheet);
    return label;
}

// Beside the archive: its folder, its name without the last suffix, and "_解压".
QString extractionFolderOf(const QString &archivePath)
{
    const QFileInfo archive(archivePath);
    return archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName() + QStringLiteral("_解压");
}

} // namespace

QWidget *MainWindow::buildPaidPage()
{
    // Built inside the stack, under its styled parents already.
    auto *page = new TranslucentPage(pageStack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 12);
    layout->setSpacing(16);

    layout->addWidget(new QLabel(QStringLiteral("<span style='color:#2E9E44;font-size:22px;font-weight:bold;'>✓</span> "
                                                "<span style='font-size:20px;font-weight:bold;color:#1A1A1A;'>支付成功</span>"),
                                 page));

    downloadButton = new QPushButton(QStringLiteral("点 击 下 载"), page);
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
    paidProgressPanel->hide();
    layout->addWidget(paidProgressPanel);

    auto *orderRow = new QWidget(page);
    auto *orderRowLayout = new QHBoxLayout(orderRow);
    orderRowLayout->setContentsMargins(0, 0, 0, 0);
    orderRowLayout->setSpacing(0);
    orderRowLayout->addWidget(styledLabel(QStringLiteral("订单号："), QStringLiteral("font-size:12px;color:#1A1A1A;"), orderRow));
    orderSnLabel = styledLabel(QStringLiteral("--"), QStringLiteral("font-size:12px;font-weight:bold;color:#1A1A1A;"), orderRow);
    orderSnLabel->setCursor(Qt::PointingHandCursor);
    orderRowLayout->addWidget(orderSnLabel);
    copyLink = styledLabel(kCopyLinkIdle, QStringLiteral("font-size:12px;"), orderRow);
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
    orderProductLabel->setWordWrap(true);
    productLayout->addWidget(orderProductLabel);
    layout->addWidget(productBox);

    auto *noteBox = new QWidget(page);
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

    auto *faqLabel = styledLabel(QStringLiteral("备注：安装如有问题，点击查看 <a style='color:#1A73E8;text-decoration:none;' href='faq'>常见问题</a>"),
                                 QStringLiteral("font-size:12px;color:#555555;"), page);
    connect(faqLabel, &QLabel::linkActivated, this, &MainWindow::onOpenFaq);
    layout->addWidget(faqLabel);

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

bool MainWindow::refuseWhileBusy()
{
    if (!busy)
        return false;
    // The running transfer ends in the download data of its own order; another order would take it over.
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("当前正在下载或解压安装包，请等待完成后再切换订单。"));
    return true;
}

bool MainWindow::adoptPaidOrder(const ApiClient::PaidOrderInfo &order)
{
    if (refuseWhileBusy())
        return false;
    if (order.url.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("该订单未配置下载地址，请点击侧栏「在线客服」处理。"));
        return false;
    }
    takeUpOrder(order);
    showPaidPage(order);
    return true;
}

void MainWindow::takeUpOrder(const ApiClient::PaidOrderInfo &order)
{
    // From here on the paid page is about this order; a QR code still waited on is left behind.
    abandonPayment();
    downloadUrl = order.url;
    downloadFileName = order.file;
    downloadDesc = order.desc;
    orderSn = order.orderSn;
    downloadLinkKnown = true;
    downloadedFilePath.clear();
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
    return archiveInSaveFolder(downloadFileName);
}

QString MainWindow::archiveInSaveFolder(const QString &fileName) const
{
    // Only the bare name counts, as for the download itself: a name from the backend never
    // reaches outside the save folder.
    const QString bareName = QFileInfo(fileName).fileName();
    const QString folder = savePathEdit->text().trimmed();
    if (bareName.isEmpty() || folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(bareName);
    return QFileInfo(path).isFile() ? path : QString();
}

void MainWindow::onDownloadClicked()
{
    if (busy)
        return;
    if (!localArchivePath().isEmpty()) {
        openDownloadedArchive();
        return;
    }
    if (downloadUrl.isEmpty())
        return;
    if (!avReminderAccepted) {
        AvReminderDialog reminder(this);
        if (reminder.exec() != QDialog::Accepted)
            return;
        avReminderAccepted = true;
    }
    startDownload();
}

void MainWindow::startDownload()
{
    if (busy)
        return;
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
        connect(downloadService, &DownloadService::finished, this, &MainWindow::onDownloadFinished);
    }
    beginBusy(false);
    appendStartupLog(QStringLiteral("正在下载... ") + downloadUrl);
    downloadService->start(downloadUrl, savePathEdit->text().trimmed(), downloadFileName);
}

void MainWindow::onPauseToggle()
{
    if (!downloadService)
        return;
    if (downloadService->isPaused())
        downloadService->resume();
    else
        downloadService->pause();
}

void MainWindow::beginBusy(bool extraction)
{
    busy = true;
    busyCaption = extraction ? QStringLiteral("解压中...") : QStringLiteral("下载中...");
    refreshInputs();
    downloadButton->setEnabled(false);
    downloadButton->setText(busyCaption);
    // The main button says what runs, rather than keep a caption that ignores clicks.
    updateMainButton();
    for (ProgressPanel *panel : {selectionProgressPanel, paidProgressPanel}) {
        panel->setMode(extraction ? ProgressPanel::Mode::Extraction : ProgressPanel::Mode::Download);
        panel->show();
    }
    revealProgressPanel();
}

void MainWindow::endBusy()
{
    busy = false;
    refreshInputs();
    selectionProgressPanel->hide();
    paidProgressPanel->hide();
    downloadButton->setEnabled(true);
    updateMainButton();
}

void MainWindow::reportNotOpened(const QString &text, const QString &target)
{
    // The path or address can be selected in the box, or copied with its "复制", and opened by hand.
    showAddressBox(this, text, target, [this](const QString &copied) { return opener->copyToClipboard(copied); });
}

bool MainWindow::openFolderOrSay(const QString &folder)
{
    if (opener->openFolder(folder))
        return true;
    appendStartupLog(QStringLiteral("打开文件夹失败：") + folder);
    reportNotOpened(QStringLiteral("无法打开文件夹，请手动打开以下位置："), QDir::toNativeSeparators(folder));
    return false;
}

void MainWindow::onDownloadFinished(bool success, const QString &reason)
{
    endBusy();

    if (success) {
        downloadedFilePath = downloadService->filePath();
        downloadButton->setText(QStringLiteral("打 开 文 件"));
        updateMainButton();
        appendStartupLog(QStringLiteral("下载完成！文件已保存到：\n") + downloadedFilePath);
        showDownloadedBox();
        return;
    }
    if (reason == QStringLiteral("下载已取消")) {
        appendStartupLog(QStringLiteral("下载已取消"));
        updateMainButton();
        return;
    }
    downloadButton->setText(QStringLiteral("重新下载"));
    updateMainButton();
    QMessageBox::warning(this, QStringLiteral("下载失败"),
                         reason + QStringLiteral("\n\n已支付订单可直接点击「重新下载」按钮重试。"));
}

void MainWindow::showDownloadedBox()
{
    QString text = QStringLiteral("Tessara 安装包已下载完成！<br><br>点击「打开文件」按钮解压并打开安装文件目录。");
    const bool webAddress = isWebAddress(QUrl(downloadDesc, QUrl::TolerantMode));
    if (!downloadDesc.isEmpty()) {
        // A web address is a link that opens like "点击学习"; any other text stays text.
        const QString escaped = downloadDesc.toHtmlEscaped();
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
    if (opener->showInFileManager(QDir::toNativeSeparators(path)))
        return true;
    appendStartupLog(QStringLiteral("打开文件所在目录失败：") + path);
    return false;
}

void MainWindow::openDownloadedArchive()
{
    const QString path = localArchivePath();
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) != 0) {
        if (!showArchiveInFileManager(path))
            openFolderOrSay(QFileInfo(path).absolutePath());
        return;
    }
    const QString target = extractionFolderOf(path);
    if (QFileInfo(target).isDir()) {
        openFolderOrSay(target);
        return;
    }
    // The my-orders dialog stays usable during a transfer; a second one would take over its end.
    if (busy)
        return;
    if (!extractService) {
        extractService = new ExtractService(this);
        for (ProgressPanel *panel : {selectionProgressPanel, paidProgressPanel})
            connect(extractService, &ExtractService::progress, panel, &ProgressPanel::updateProgress);
        connect(extractService, &ExtractService::finished, this, &MainWindow::onExtractFinished);
    }
    extractTarget = target;
    beginBusy(true);
    appendStartupLog(QStringLiteral("开始解压：") + path);
    extractService->start(path, target);
}

void MainWindow::onExtractFinished(bool success, const QString &reason)
{
    endBusy();
    downloadButton->setText(QStringLiteral("打 开 文 件"));

    if (success) {
        appendStartupLog(QStringLiteral("解压完成：") + extractTarget);
        openFolderOrSay(extractTarget);
        return;
    }
    if (reason == QStringLiteral("解压已取消")) {
        appendStartupLog(QStringLiteral("解压已取消"));
    } else {
        QMessageBox::warning(this, QStringLiteral("解压失败"),
                             reason + QStringLiteral("\n\n可点击「打开文件」重试，无需重新下载。"));
    }
    // A half-written folder would be opened as if complete next time; a busy file keeps it so the
    // user can see what is in the way.
    if (reason != kBusyFileReason && !extractTarget.isEmpty())
        QDir(extractTarget).removeRecursively();
}

void MainWindow::onOpenFileFolder()
{
    const QString path = localArchivePath();
    if (!path.isEmpty() && showArchiveInFileManager(path))
        return;
    const QString folder = savePathEdit->text().trimmed();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        openFolderOrSay(folder);
        return;
    }
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("暂未找到已下载的文件，请先点击「点击下载」完成下载。"));
}

void MainWindow::onCopyOrderSn()
{
    const QString number = orderSnLabel->text();
    if (number.isEmpty() || number == QStringLiteral("--"))
        return;
    if (opener->copyToClipboard(number)) {
        copyLink->setText(QStringLiteral("<a href='copy' style='color:#1A73E8;text-decoration:none;'>（已复制）</a>"));
        QTimer::singleShot(2000, copyLink, [this] { copyLink->setText(kCopyLinkIdle); });
        return;
    }
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("订单号：%1\n\n复制失败，请手动记录。").arg(number));
}

bool MainWindow::openBackendAddress(const QString &address)
{
    // The address comes from the backend, possibly over plain http: nothing but a web page is opened.
    const QUrl url(address, QUrl::TolerantMode);
    return isWebAddress(url) && opener->openAddress(url);
}

void MainWindow::onOpenTutorial()
{
    if (downloadDesc.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("安装教程暂未配置，请点击侧栏「在线客服」获取。"));
        return;
    }
    if (openBackendAddress(downloadDesc))
        return;
    appendStartupLog(QStringLiteral("打开教程失败：") + downloadDesc);
    reportNotOpened(QStringLiteral("无法打开教程页面，请复制以下地址到浏览器中打开："), downloadDesc);
}
