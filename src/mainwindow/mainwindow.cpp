#include "mainwindow.h"

#include "compactcombo.h"
#include "compat/versionrequirement.h"
#include "diag/logging.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "mainwindow/desktopopener.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/overlayscrollbar.h"
#include "widgets/progresspanel.h"
#include "widgets/rightimagepanel.h"
#include "widgets/sidebar.h"
#include "widgets/waitingdots.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSelectionColumnWidth = 330;
constexpr int kPaymentColumnWidth = 430;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(MainWindowOptions(), parent)
{
}

MainWindow::MainWindow(const MainWindowOptions &options, QWidget *parent)
    : QWidget(parent),
      machineFacts(options.machine)
{
    setWindowTitle(QStringLiteral("Orvane Tessara 安装助手"));
    setFixedSize(920, 660);
    opener = options.opener ? options.opener : std::make_shared<SystemDesktopOpener>();

    api = options.backendHost.isEmpty()
              ? new ApiClient(this)
              : new ApiClient(this, options.backendHost, options.requestTimeoutMs, options.requestTimeoutMs);
    // Orders, checks and order lists are answered through handlers that travel with each request.
    connect(api, &ApiClient::productsFetched, this, &MainWindow::onProductsFetched);
    connect(api, &ApiClient::initFetched, this, &MainWindow::onInitFetched);

    pollTimer = new QTimer(this);
    pollTimer->setInterval(3000);
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::onPollTick);

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(buildHeaderBar());

    auto *body = new RightImagePanel(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    // The containers and their style sheets come first and each page is built inside the stack:
    // moving a finished page under a styled parent, or styling an ancestor afterwards, makes the
    // toolkit resolve the style of the whole page again, which was nearly half of the start-up.
    leftColumn = new QWidget(body);
    leftColumn->setAttribute(Qt::WA_TranslucentBackground);
    leftColumn->setStyleSheet(QStringLiteral("background:transparent;"));
    auto *columnLayout = new QVBoxLayout(leftColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    pageScroll = new QScrollArea(leftColumn);
    pageScroll->setWidgetResizable(true);
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    pageScroll->viewport()->setAutoFillBackground(false);
    // Slim and over the page's own margin: a panel appearing never narrows the page.
    new OverlayScrollBar(pageScroll);
    pageStack = new QStackedWidget(pageScroll);
    pageStack->setStyleSheet(QStringLiteral("background:transparent;"));
    pageStack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    pageScroll->setWidget(pageStack);
    columnLayout->addWidget(pageScroll, 1);
    auto *makerLabel = new QLabel(QStringLiteral("ORVANE"), leftColumn);
    makerLabel->setAlignment(Qt::AlignCenter);
    makerLabel->setStyleSheet(QStringLiteral(
        "font-family:Arial;font-size:11px;font-weight:bold;color:#000000;padding:6px 0;background:#FFFFFF;"));
    columnLayout->addWidget(makerLabel);
    leftColumn->setFixedWidth(leftColumnWidth);
    leftColumn->setMinimumWidth(leftColumnWidth);
    leftColumn->setMaximumWidth(leftColumnWidth);

    selectionPage = buildSelectionPage();
    paymentPage = buildPaymentPage();
    paidPage = buildPaidPage();
    pageStack->addWidget(selectionPage);
    pageStack->addWidget(paymentPage);
    pageStack->addWidget(paidPage);
    pageStack->setCurrentIndex(0);

    connect(selectionProgressPanel, &ProgressPanel::pauseRequested, this, &MainWindow::onPauseToggle);
    connect(paidProgressPanel, &ProgressPanel::pauseRequested, this, &MainWindow::onPauseToggle);

    bodyLayout->addWidget(leftColumn, 0);
    bodyLayout->addStretch(1);
    windowLayout->addWidget(body, 1);

    sideBar = new SideBar(this);
    sideBar->setGeometry(width() - 82, 191, 72, 333);
    sideBar->raise();
    connect(sideBar, &SideBar::serviceClicked, this, &MainWindow::onService);
    connect(sideBar, &SideBar::myOrdersClicked, this, &MainWindow::onMyOrders);
    QTimer::singleShot(300, sideBar, &SideBar::slideIn);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // The true centre: QRect::center() falls a pixel short on even sizes.
        const QRect available = screen->availableGeometry();
        move(available.x() + available.width() / 2 - width() / 2,
             available.y() + available.height() / 2 - height() / 2);
    }

    savePathEdit->setText(defaultSavePath());

    phoneLookupTimer = new QTimer(this);
    phoneLookupTimer->setSingleShot(true);
    phoneLookupTimer->setInterval(800);
    connect(phoneLookupTimer, &QTimer::timeout, this,
            [this] { lookUpReturningCustomer(phoneEdit->text().trimmed()); });
    connect(phoneEdit, &QLineEdit::textChanged, phoneLookupTimer, qOverload<>(&QTimer::start));

    // After the lookup timer, so that a remembered number is looked up as if it had been typed.
    phoneEdit->setText(loadRememberedPhone());

    api->fetchInit();
    compatWarningSuppressed = true;
    loadProducts();

    QTimer::singleShot(1200, this, &MainWindow::logLayoutDiagnostics);
    setUpKeyboardAccess();
}

QWidget *MainWindow::buildHeaderBar()
{
    auto *header = new QWidget(this);
    header->setFixedHeight(56);
    header->setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(6);

    auto *badge = new QLabel(QStringLiteral("Ts"), header);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(22, 22);
    badge->setStyleSheet(QStringLiteral(
        "background:#FF3366;color:#FFFFFF;font-weight:bold;font-size:13px;border-radius:3px;"));
    layout->addWidget(badge);

    auto *name = new QLabel(QStringLiteral("Orvane Tessara"), header);
    name->setStyleSheet(
        QStringLiteral("font-size:20px;font-weight:bold;color:#1A1A1A;font-family:'Microsoft YaHei';"));
    layout->addWidget(name);

    auto *suffix = new QLabel(QStringLiteral(" 安装助手"), header);
    suffix->setStyleSheet(QStringLiteral("font-size:16px;color:#888888;font-family:'Microsoft YaHei';"));
    layout->addWidget(suffix);
    layout->addStretch(1);
    return header;
}

MainWindow::MainButtonMeaning MainWindow::mainButtonMeaning() const
{
    if (busy)
        return {MainAction::Busy};
    if (orderRequestPending)
        return {MainAction::OrderPending};
    if (!productsLoaded || currentProduct.name.isEmpty())
        return {MainAction::NotReady};
    if (!localArchivePath().isEmpty())
        return {MainAction::OpenLocalArchive};
    if ((!downloadedFilePath.isEmpty() || downloadLinkKnown) && !downloadUrl.isEmpty())
        return {MainAction::DownloadAdopted};
    if (currentProduct.requirement) {
        if (const ApiClient::PaidOrderInfo *order = findPaidOrderForYear(currentProduct.requirement->year))
            return {MainAction::PaidOrderOfYear, order, !archiveInSaveFolder(order->file).isEmpty()};
    }
    return {MainAction::Buy};
}

void MainWindow::updateMainButton()
{
    const MainButtonMeaning meaning = mainButtonMeaning();
    QString caption = QStringLiteral("立 即 激 活");
    QString price;
    switch (meaning.action) {
    case MainAction::Busy:
        caption = busyCaption;
        break;
    case MainAction::OrderPending:
        caption = QStringLiteral("正在创建订单...");
        break;
    case MainAction::NotReady:
        break;
    case MainAction::OpenLocalArchive:
        caption = QStringLiteral("打 开 文 件");
        break;
    case MainAction::DownloadAdopted:
        caption = QStringLiteral("重 新 下 载");
        break;
    case MainAction::PaidOrderOfYear:
        caption = meaning.paidArchiveOnDisk ? QStringLiteral("打 开 文 件") : QStringLiteral("重 新 下 载");
        break;
    case MainAction::Buy:
        price = QStringLiteral("￥%1").arg(formatPrice(currentProduct.price));
        break;
    }
    mainButton->setEnabled(meaning.action != MainAction::Busy && meaning.action != MainAction::OrderPending
                           && meaning.action != MainAction::NotReady);
    setMainButtonText(caption, price);
}

void MainWindow::setMainButtonText(const QString &caption, const QString &price)
{
    mainButtonLabel->setText(caption);
    mainButtonSubLabel->setText(price);
    mainButtonSubLabel->setVisible(!price.isEmpty());
}

void MainWindow::setInputsEnabled(bool on)
{
    productCombo->setEnabled(on && productsLoaded);
    savePathEdit->setEnabled(on);
    // The field cannot change while it is disabled, so neither can the folder chosen through it.
    browseButton->setEnabled(on);
    phoneEdit->setEnabled(on);
}

void MainWindow::refreshInputs()
{
    setInputsEnabled(!busy && !orderRequestPending);
}

void MainWindow::switchPage(int index)
{
    leftColumnWidth = index == 1 ? kPaymentColumnWidth : kSelectionColumnWidth;
    leftColumn->setFixedWidth(leftColumnWidth);
    leftColumn->setMinimumWidth(leftColumnWidth);
    leftColumn->setMaximumWidth(leftColumnWidth);
    pageStack->setCurrentIndex(index);
    if (busy)
        revealProgressPanel();
}

void MainWindow::revealProgressPanel()
{
    QTimer::singleShot(0, this, [this] {
        ProgressPanel *panel = pageStack->currentIndex() == 2 ? paidProgressPanel : selectionProgressPanel;
        if (!busy || pageStack->currentIndex() == 1)
            return;
        pageStack->currentWidget()->layout()->activate();
        pageScroll->ensureWidgetVisible(panel, 0, 12);
    });
}

void MainWindow::onBackToSelection()
{
    pollTimer->stop();
    waitingDots->stop();
    switchPage(0);
    updateMainButton();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Like a pause that the next run picks up: the partial file stays and is resumed from there.
    // The service says nothing after that, so the window ends its busy state itself.
    if (downloadService && downloadService->isRunning()) {
        downloadService->suspend();
        endBusy();
    }
    if (extractService && extractService->isRunning()) {
        extractService->cancel();
        // The run may end with this window before the worker reports, leaving its half-written folder.
        QEventLoop untilStopped;
        connect(extractService, &ExtractService::finished, &untilStopped, &QEventLoop::quit);
        untilStopped.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QWidget::closeEvent(event);
}

QStringList MainWindow::incompatibilityReasonsOf(const VersionRequirement &requirement) const
{
    return machineFacts ? incompatibilityReasons(requirement, *machineFacts) : incompatibilityReasons(requirement);
}

bool MainWindow::isCompatibleHere(const VersionRequirement *requirement) const
{
    return machineFacts ? isCompatible(requirement, *machineFacts) : isCompatible(requirement);
}

void MainWindow::logLayoutDiagnostics()
{
    QStringList pageWidths;
    for (int i = 0; i < pageStack->count(); ++i)
        pageWidths << QString::number(pageStack->widget(i)->minimumSizeHint().width());
    appendStartupLog(QStringLiteral("布局诊断: 下拉框宽=%1 页面min宽=[%2] 左列=%3")
                         .arg(productCombo->width())
                         .arg(pageWidths.join(QLatin1Char(',')))
                         .arg(leftColumn->width()));

    QLayout *layout = selectionPage->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        if (!widget)
            continue;
        appendStartupLog(QStringLiteral("  控件[%1] minW=%2 policyH=%3 visible=%4")
                             .arg(QLatin1String(widget->metaObject()->className()))
                             .arg(widget->minimumSizeHint().width())
                             .arg(int(widget->sizePolicy().horizontalPolicy()))
                             .arg(widget->isVisible() ? 1 : 0));
    }
}
