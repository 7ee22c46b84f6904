#include "mainwindow.h"

#include "compactcombo.h"
#include "headerbar.h"
#include "pagecolumn.h"
#include "paidpage.h"
#include "paymentpage.h"
#include "selectionpage.h"
#include "tabstops.h"
#include "transferservices.h"
#include "windowdialogs.h"
#include "compat/versionrequirement.h"
#include "diag/logging.h"
#include "download/downloadservice.h"
#include "download/keptdigest.h"
#include "mainwindow/desktopopener.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/accessibility.h"
#include "widgets/progresspanel.h"
#include "widgets/rightimagepanel.h"
#include "widgets/sidebar.h"
#include "widgets/statusannouncer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The wider column belongs to the payment page; the selection page and the paid page share the
// narrow one.
constexpr int kSelectionColumnWidth = 330;
constexpr int kPaymentColumnWidth = 430;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(MainWindowOptions(), parent)
{
}

MainWindow::MainWindow(const MainWindowOptions &options, QWidget *parent)
    : QWidget(parent),
      flow(options.machine),
      desktop(options.opener ? options.opener : std::make_shared<SystemDesktopOpener>(), this),
      machineFacts(options.machine)
{
    // Before the first child: the toolkit keeps the interface it made for a widget first.
    installProgramAccessibility();
    CompactCombo::installAccessibility();
    setWindowTitle(QStringLiteral("Orvane Tessara 安装助手"));
    setFixedSize(920, 660);
    // What an earlier run kept of a download is read where the download service keeps it.
    flow.setKeptDownloadProbe(&DownloadService::keptPercent);

    api = options.backendHost.isEmpty()
              ? new ApiClient(this)
              : new ApiClient(this, options.backendHost, options.requestTimeoutMs, options.requestTimeoutMs);
    // Orders, checks, order lists and product lists are answered through handlers that travel
    // with each request and hand the flow its token.
    connect(api, &ApiClient::initFetched, this,
            [this](const ApiClient::InitInfo &info) { apply(flow.initAnswered(info)); });

    pollTimer = new QTimer(this);
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    pollTimer->setInterval(3000);
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::onPollTick);

    announcer = new StatusAnnouncer(this);

    dialogs = new WindowDialogs(desktop, this);
    connect(dialogs, &WindowDialogs::orderChosen, this, [this](int index) { apply(flow.dialogOrderChosen(index)); });
    connect(dialogs, &WindowDialogs::tutorialClicked, this, &MainWindow::onOpenTutorial);

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(new HeaderBar(this));

    auto *body = new RightImagePanel(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    leftColumn = new PageColumn(leftColumnWidth, body);
    pageStack = leftColumn->stack();
    pageScroll = leftColumn->scrollArea();
    buildPages();

    bodyLayout->addWidget(leftColumn, 0);
    bodyLayout->addStretch(1);
    windowLayout->addWidget(body, 1);

    sideBar = new SideBar(this);
    sideBar->setObjectName(QStringLiteral("sideBar"));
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

    connectPages();
    // The folder chosen in an earlier run, where its archive is looked for; else the default one.
    const QString rememberedFolder = loadRememberedSaveFolder();
    selectionPage->setSavePath(QDir::toNativeSeparators(
        !rememberedFolder.isEmpty() && QFileInfo(rememberedFolder).isDir() ? rememberedFolder : defaultSavePath()));

    phoneLookupTimer = new QTimer(this);
    phoneLookupTimer->setObjectName(QStringLiteral("phoneLookupTimer"));
    phoneLookupTimer->setSingleShot(true);
    phoneLookupTimer->setInterval(800);
    connect(phoneLookupTimer, &QTimer::timeout, this, [this] { apply(flow.phoneLookupDue()); });
    // The flow hears of every edit at once (the card of another number goes); the lookup waits.
    connect(selectionPage, &SelectionPage::phoneEdited, this, [this](const QString &text) { apply(flow.phoneEdited(text)); });
    connect(selectionPage, &SelectionPage::phoneEdited, phoneLookupTimer, qOverload<>(&QTimer::start));

    // After the lookup timer, so that a remembered number is looked up as if it had been typed.
    selectionPage->setPhone(loadRememberedPhone());

    // Quitting and the end of the desktop session keep a partial download as closing does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { apply(flow.closing()); });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { apply(flow.closing()); });

    apply(flow.started());

    QTimer::singleShot(1200, this, &MainWindow::logLayoutDiagnostics);
    setUpKeyboardAccess();
}

void MainWindow::buildPages()
{
    // Each page is built inside the stack, under its styled parents already.
    selectionPage = new SelectionPage(
        [this](const VersionRequirement &requirement) { return incompatibilityReasonsOf(requirement); }, pageStack);
    paymentPage = new PaymentPage(pageStack);
    paidPage = new PaidPage(pageStack);
    selectionPage->setObjectName(QStringLiteral("selectionPage"));
    paymentPage->setObjectName(QStringLiteral("paymentPage"));
    paidPage->setObjectName(QStringLiteral("paidPage"));
    pageStack->addWidget(selectionPage);
    pageStack->addWidget(paymentPage);
    pageStack->addWidget(paidPage);
    pageStack->showPage(0);

    transfers = new TransferServices({selectionPage->progressPanel(), paidPage->progressPanel()}, this);
    connect(transfers, &TransferServices::downloadPausedChanged, this, [this](bool paused) {
        announcer->announce(paused ? QStringLiteral("下载已暂停") : QStringLiteral("继续下载"));
        apply(flow.downloadPausedChanged(paused));
    });
    // The end is told before any box the flow raises for it.
    connect(transfers, &TransferServices::downloadFinished, this,
            [this](bool success, const QString &reason, const QString &filePath) {
                if (flow.transfer() == PurchaseFlow::Transfer::Download)
                    announcer->announce(success ? QStringLiteral("下载完成")
                                                : reason == QStringLiteral("下载已取消") ? reason
                                                                                         : QStringLiteral("下载失败：") + reason);
                apply(flow.downloadFinished(success, reason, filePath));
            });
    connect(transfers, &TransferServices::extractionFinished, this, [this](bool success, const QString &reason) {
        if (flow.transfer() == PurchaseFlow::Transfer::Extraction)
            announcer->announce(success ? QStringLiteral("解压完成") : reason);
        apply(flow.extractionFinished(success, reason));
    });
    for (ProgressPanel *panel : {selectionPage->progressPanel(), paidPage->progressPanel()})
        connect(panel, &ProgressPanel::stallNoticed, announcer, [this] {
            announcer->announce(QStringLiteral("网络缓慢，正在等待服务器响应…"));
        });
}

void MainWindow::connectPages()
{
    connect(selectionPage, &SelectionPage::retryClicked, this, &MainWindow::onRetryProducts);
    connect(selectionPage, &SelectionPage::versionChosen, this, &MainWindow::onProductChanged);
    connect(selectionPage, &SelectionPage::browseClicked, this, &MainWindow::onBrowseSavePath);
    connect(selectionPage, &SelectionPage::savePathEdited, this, [this](const QString &text) {
        flow.savePathChanged(text);
        render();
    });
    connect(selectionPage, &SelectionPage::phoneReturnPressed, this, &MainWindow::onPhoneReturnPressed);
    connect(selectionPage, &SelectionPage::buyClicked, this, &MainWindow::onMainButtonClicked);
    connect(selectionPage, &SelectionPage::returningCardClicked, this, &MainWindow::onReturningCardClicked);
    connect(selectionPage, &SelectionPage::pauseClicked, this, &MainWindow::onPauseToggle);

    connect(paymentPage, &PaymentPage::backClicked, this, &MainWindow::onBackToSelection);
    connect(paymentPage, &PaymentPage::regenerateClicked, this, &MainWindow::onRegenerateQr);
    connect(paymentPage, &PaymentPage::serviceClicked, this, &MainWindow::onService);

    connect(paidPage, &PaidPage::downloadClicked, this, &MainWindow::onDownloadClicked);
    connect(paidPage, &PaidPage::openFolderClicked, this, &MainWindow::onOpenFileFolder);
    connect(paidPage, &PaidPage::copyClicked, this, &MainWindow::onCopyOrderSn);
    connect(paidPage, &PaidPage::tutorialClicked, this, &MainWindow::onOpenTutorial);
    connect(paidPage, &PaidPage::faqClicked, this, &MainWindow::onOpenFaq);
    connect(paidPage, &PaidPage::myOrdersClicked, this, &MainWindow::onMyOrders);
    connect(paidPage, &PaidPage::backClicked, this, &MainWindow::onBackToSelection);
    connect(paidPage, &PaidPage::pauseClicked, this, &MainWindow::onPauseToggle);
}

void MainWindow::switchPage(int index)
{
    leftColumnWidth = index == 1 ? kPaymentColumnWidth : kSelectionColumnWidth;
    leftColumn->setColumnWidth(leftColumnWidth);
    // The focus goes straight to the new page, shown for it before the old one hides: on a page
    // that hides, the toolkit would pass it through the side bar first, and a reader would speak
    // every stop. Nothing is painted in between.
    QWidget *focused = QApplication::focusWidget();
    if (focused && pageStack->isAncestorOf(focused) && !pageStack->widget(index)->isAncestorOf(focused)) {
        pageStack->widget(index)->show();
        if (QWidget *target = focusTargetOf(index))
            target->setFocus(Qt::TabFocusReason);
    }
    pageStack->showPage(index);
    if (flow.transfer() != PurchaseFlow::Transfer::None)
        revealProgressPanel();
}

QWidget *MainWindow::focusTargetOf(int index) const
{
    QWidget *target = index == 0 ? selectionPage->returnFocusTarget() : nullptr;
    return target ? target : firstTabStopOf(pageStack->widget(index));
}

void MainWindow::announceChanges()
{
    const int page = int(flow.page());
    if (page == 1 && !flow.payStatus().isEmpty() && flow.payStatus() != announcedPayStatus) {
        announcedPayStatus = flow.payStatus();
        announcer->announce(announcedPayStatus);
    }
    if (page != 1)
        announcedPayStatus.clear();
    if (page == 2 && announcedPage == 1)
        announcer->announce(QStringLiteral("支付成功"));
    announcedPage = page;
    const PurchaseFlow::Transfer transfer = flow.transfer();
    if (transfer != announcedTransfer) {
        if (transfer == PurchaseFlow::Transfer::Download)
            announcer->announce(QStringLiteral("开始下载"));
        else if (transfer == PurchaseFlow::Transfer::Extraction)
            announcer->announce(QStringLiteral("正在解压"));
        announcedTransfer = transfer;
    }
}

void MainWindow::revealProgressPanel()
{
    QTimer::singleShot(0, this, [this] {
        if (flow.transfer() == PurchaseFlow::Transfer::None || pageStack->currentIndex() == 1)
            return;
        leftColumn->reveal(pageStack->currentIndex() == 2 ? paidPage->progressPanel() : selectionPage->progressPanel());
    });
}

// When the flow wants to ask first, the question is shown and answered within apply, so
// closeAccepted() already holds the outcome on the next line. A refusal must ignore the event, or
// the window would close all the same.
void MainWindow::closeEvent(QCloseEvent *event)
{
    apply(flow.closeRequested());
    if (!flow.closeAccepted()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::apply(const FlowEffects &effects)
{
    // The flow's state is already what the effects lead to: shown first, so a box raised below
    // stands over the page it speaks of.
    render();
    for (const FlowEffect &effect : effects.list())
        std::visit([this](const auto &one) { carryOut(one); }, effect);
    render();
}

void MainWindow::carryOut(const Effect::Send &effect)
{
    send(effect.request);
}

void MainWindow::carryOut(const Effect::Log &effect)
{
    appendStartupLog(effect.line);
}

void MainWindow::carryOut(const Effect::RememberPhone &effect)
{
    saveRememberedPhone(effect.phone);
}

void MainWindow::carryOut(const Effect::RememberSaveFolder &effect)
{
    saveRememberedSaveFolder(effect.folder);
}

void MainWindow::carryOut(const Effect::AskReminder &effect)
{
    const bool accepted = dialogs->askReminder();
    apply(flow.reminderAnswered(effect.token, accepted));
}

void MainWindow::carryOut(const Effect::StartDownload &effect)
{
    transfers->startDownload(effect.url, effect.folder, effect.fileName);
}

void MainWindow::carryOut(const Effect::StartExtraction &effect)
{
    transfers->startExtraction(effect.archive, effect.target);
}

void MainWindow::carryOut(const Effect::DiscardArchive &effect)
{
    // Removed rather than kept aside: a damaged installer is of no use, and it takes gigabytes.
    if (!QFile::remove(effect.path) && QFileInfo::exists(effect.path))
        appendStartupLog(QStringLiteral("无法删除损坏的压缩包：") + effect.path);
    KeptDigest::remove(effect.path);
}

void MainWindow::carryOut(const Effect::SuspendDownload &)
{
    transfers->suspendDownload();
}

void MainWindow::carryOut(const Effect::CancelExtraction &)
{
    transfers->cancelExtraction();
}

void MainWindow::carryOut(const Effect::OpenFolder &effect)
{
    desktop.openFolderOrSay(effect.folder);
}

void MainWindow::carryOut(const Effect::ShowInFileManager &effect)
{
    if (!effect.path.isEmpty() && desktop.showArchiveInFileManager(effect.path))
        return;
    if (!effect.fallbackFolder.isEmpty())
        desktop.openFolderOrSay(effect.fallbackFolder);
    else if (effect.fallbackBox)
        dialogs->showBox(*effect.fallbackBox);
}

void MainWindow::carryOut(const Effect::RetryDownloadDataLater &effect)
{
    const int token = effect.token;
    QTimer::singleShot(2000, this, [this, token] { apply(flow.downloadDataRetryDue(token)); });
}

void MainWindow::carryOut(const Effect::ShowDownloadedBox &)
{
    dialogs->showDownloadedBox(flow.downloadDesc());
}

void MainWindow::carryOut(const Effect::ShowServiceDialog &)
{
    dialogs->showServiceDialog(flow.initInfo());
}

void MainWindow::carryOut(const Effect::OpenServiceAddress &)
{
    if (!desktop.openBackendAddress(flow.initInfo().advice))
        apply(flow.serviceAddressFailed());
}

void MainWindow::carryOut(const Effect::OpenOrderDialog &)
{
    dialogs->openOrders(flow.dialogPhone());
}

void MainWindow::carryOut(const Effect::CloseOrderDialog &)
{
    dialogs->closeOrders();
}

void MainWindow::carryOut(const Effect::ShowDialogOrders &)
{
    QStringList actions;
    for (int i = 0; i < flow.dialogOrders().size(); ++i)
        actions << flow.dialogOrderAction(i);
    dialogs->showOrders(flow.dialogOrders(), actions);
}

void MainWindow::carryOut(const Effect::SetDialogStatus &effect)
{
    dialogs->setOrdersStatus(effect.text);
}

void MainWindow::carryOut(const Effect::ShowBox &effect)
{
    dialogs->showBox(effect.box);
    if (effect.box.focusPhone)
        selectionPage->focusPhone();
}

void MainWindow::carryOut(const Effect::AskClose &effect)
{
    const bool confirmed = dialogs->askClose(effect.question);
    apply(flow.closeAnswered(confirmed));
}

void MainWindow::send(const FlowRequest &request)
{
    const int token = request.token;
    switch (request.kind) {
    case FlowRequest::Kind::Init:
        api->fetchInit();
        break;
    case FlowRequest::Kind::Products:
        api->fetchProducts([this, token](const QVector<ApiClient::ProductItem> &items, bool ok) {
            const bool retryHadFocus = selectionPage->retryHasFocus();
            apply(flow.productsAnswered(token, items, ok));
            if (retryHadFocus)
                selectionPage->focusVersionsIfRetryWent();
        });
        break;
    case FlowRequest::Kind::CreateOrder:
        api->createOrder(request.productId, request.phone,
                         [this, token](const QVector<ApiClient::CreateOrderItem> &items, bool ok) {
                             apply(flow.orderCreated(token, items, ok));
                         });
        break;
    case FlowRequest::Kind::CheckPayment:
        api->checkPayment(request.checkUrl, request.orderSn, [this, token](bool paid, bool networkError) {
            apply(flow.paymentChecked(token, paid, networkError));
        });
        break;
    case FlowRequest::Kind::Orders:
        api->fetchOrders(request.phone, [this, token](const QVector<ApiClient::PaidOrderInfo> &items, bool ok) {
            apply(flow.ordersAnswered(token, items, ok));
        });
        break;
    }
}

void MainWindow::render()
{
    selectionPage->render(flow.selectionView());
    paymentPage->render(flow.paymentView());
    paidPage->render(flow.paidView());

    // Each new code is polled from its own start.
    const int paymentId = flow.shownPayment().id;
    if (paymentId != shownPaymentId) {
        shownPaymentId = paymentId;
        if (flow.pollTimerNeeded())
            pollTimer->start();
    }
    if (flow.pollTimerNeeded() != pollTimer->isActive()) {
        if (flow.pollTimerNeeded())
            pollTimer->start();
        else
            pollTimer->stop();
    }

    const PurchaseFlow::Transfer transfer = flow.transfer();
    const int page = int(flow.page());
    if (transfer != shownTransfer) {
        shownTransfer = transfer;
        QWidget *focused = QApplication::focusWidget();
        const bool focusOnPages = !focused || pageStack->isAncestorOf(focused);
        if (transfer == PurchaseFlow::Transfer::None) {
            // The control that comes next has the focus before the pause button goes.
            if (focusOnPages && page == pageStack->currentIndex()) {
                if (QWidget *target = focusTargetOf(page))
                    target->setFocus(Qt::OtherFocusReason);
            }
            selectionPage->hideProgress();
            paidPage->hideProgress();
        } else {
            const ProgressPanel::Mode mode = transfer == PurchaseFlow::Transfer::Extraction
                                                 ? ProgressPanel::Mode::Extraction
                                                 : ProgressPanel::Mode::Download;
            selectionPage->showProgress(mode);
            paidPage->showProgress(mode);
            revealProgressPanel();
            // During a download the focus is on something that acts: its pause button.
            if (focusOnPages && !qobject_cast<QLineEdit *>(focused) && page == pageStack->currentIndex()) {
                ProgressPanel *panel = page == 2 ? paidPage->progressPanel() : selectionPage->progressPanel();
                if (page != 1)
                    panel->takeFocus();
            }
        }
    }
    if (page != pageStack->currentIndex())
        switchPage(page);
    announceChanges();
}

// Facts given to the constructor take the place of a look at the real machine, as they do in the
// flow.
QStringList MainWindow::incompatibilityReasonsOf(const VersionRequirement &requirement) const
{
    return machineFacts ? incompatibilityReasons(requirement, *machineFacts) : incompatibilityReasons(requirement);
}

void MainWindow::logLayoutDiagnostics()
{
    QStringList pageWidths;
    for (int i = 0; i < pageStack->count(); ++i)
        pageWidths << QString::number(pageStack->widget(i)->minimumSizeHint().width());
    appendStartupLog(QStringLiteral("布局诊断: 下拉框宽=%1 页面min宽=[%2] 左列=%3")
                         .arg(selectionPage->versionListWidth())
                         .arg(pageWidths.join(QLatin1Char(',')))
                         .arg(leftColumn->width()));

    for (const QString &line : selectionPage->layoutDiagnostics())
        appendStartupLog(line);
}

void MainWindow::onBrowseSavePath()
{
    const QString current = selectionPage->savePath();
    const QString start = current.isEmpty() ? QDir::homePath() : current;
    // Shown and kept as the system writes paths: C:\Tessara_Setup on Windows.
    const QString chosen = QDir::toNativeSeparators(QFileDialog::getExistingDirectory(
        this, QStringLiteral("请选择 Tessara 安装包的保存位置"), start, QFileDialog::ShowDirsOnly));
    if (!chosen.isEmpty()) {
        selectionPage->setSavePath(chosen);
        apply(flow.savePathChosen(chosen));
    }
}

void MainWindow::onSwitchToAlipay()
{
    paymentPage->chooseAlipay();
}

void MainWindow::onSwitchToWechat()
{
    paymentPage->chooseWechat();
}

void MainWindow::onCopyOrderSn()
{
    const QString number = paidPage->orderSn();
    if (number.isEmpty() || number == QStringLiteral("--"))
        return;
    if (desktop.copyOrderNumber(number))
        paidPage->showCopied();
}

void MainWindow::onOpenTutorial()
{
    desktop.openTutorial(flow.downloadDesc());
}

void MainWindow::onPauseToggle()
{
    transfers->togglePause();
}

void MainWindow::setUpKeyboardAccess()
{
    // The scroll area around the pages is no stop of its own: Tab goes from control to control.
    pageScroll->setFocusPolicy(Qt::NoFocus);

    // Top to bottom on each page, then the side bar; hidden and disabled controls are passed over.
    chainTabStops(selectionPage->tabStops() + paymentPage->tabStops() + paidPage->tabStops()
                  + sideBar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));

    // A page shown takes the focus, so that the keyboard goes on where the eye does: the main
    // button back on the selection page, else the page's first control. Chosen once the switch
    // has set the buttons, after the handler that made it.
    connect(pageStack, &QStackedWidget::currentChanged, this, [this](int index) {
        QTimer::singleShot(0, this, [this, index] {
            if (pageStack->currentIndex() != index)
                return;
            QWidget *target = focusTargetOf(index);
            // The focus is kept where a transfer put it: on the pause button of the page.
            if (target && !(QApplication::focusWidget() && pageStack->widget(index)->isAncestorOf(QApplication::focusWidget())))
                target->setFocus(Qt::TabFocusReason);
        });
    });

    // Esc on the payment page does what "返回修改" does.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (pageStack->currentWidget() == paymentPage)
            onBackToSelection();
    });
}
