#include "mainwindow.h"

#include "compactcombo.h"
#include "pagestack.h"
#include "compat/versionrequirement.h"
#include "diag/logging.h"
#include "download/awakehold.h"
#include "download/downloadservice.h"
#include "extract/extractservice.h"
#include "mainwindow/desktopopener.h"
#include "mainwindow/selectionhelpers.h"
#include "widgets/accessibility.h"
#include "widgets/avreminderdialog.h"
#include "widgets/orderdialog.h"
#include "widgets/overlayscrollbar.h"
#include "widgets/progresspanel.h"
#include "widgets/rightimagepanel.h"
#include "widgets/sidebar.h"
#include "widgets/waitingdots.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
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
      flow(options.machine),
      machineFacts(options.machine)
{
    // Before the first child: the toolkit keeps the interface it made for a widget first.
    installProgramAccessibility();
    CompactCombo::installAccessibility();
    setWindowTitle(QStringLiteral("Orvane Tessara 安装助手"));
    setFixedSize(920, 660);
    opener = options.opener ? options.opener : std::make_shared<SystemDesktopOpener>();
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
    leftColumn->setObjectName(QStringLiteral("leftColumn"));
    leftColumn->setAttribute(Qt::WA_TranslucentBackground);
    leftColumn->setStyleSheet(QStringLiteral("background:transparent;"));
    auto *columnLayout = new QVBoxLayout(leftColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    pageScroll = new QScrollArea(leftColumn);
    pageScroll->setObjectName(QStringLiteral("pageScroll"));
    pageScroll->setWidgetResizable(true);
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    pageScroll->viewport()->setAutoFillBackground(false);
    // Slim and over the page's own margin: a panel appearing never narrows the page.
    new OverlayScrollBar(pageScroll);
    pageStack = new PageStack(pageScroll);
    pageStack->setObjectName(QStringLiteral("pageStack"));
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
    selectionPage->setObjectName(QStringLiteral("selectionPage"));
    paymentPage->setObjectName(QStringLiteral("paymentPage"));
    paidPage->setObjectName(QStringLiteral("paidPage"));
    pageStack->addWidget(selectionPage);
    pageStack->addWidget(paymentPage);
    pageStack->addWidget(paidPage);
    pageStack->showPage(0);

    connect(selectionProgressPanel, &ProgressPanel::pauseRequested, this, &MainWindow::onPauseToggle);
    connect(paidProgressPanel, &ProgressPanel::pauseRequested, this, &MainWindow::onPauseToggle);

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

    connect(savePathEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        flow.savePathChanged(text);
        render();
    });
    // The folder chosen in an earlier run, where its archive is looked for; else the default one.
    const QString rememberedFolder = loadRememberedSaveFolder();
    savePathEdit->setText(!rememberedFolder.isEmpty() && QFileInfo(rememberedFolder).isDir() ? rememberedFolder
                                                                                           : defaultSavePath());

    phoneLookupTimer = new QTimer(this);
    phoneLookupTimer->setObjectName(QStringLiteral("phoneLookupTimer"));
    phoneLookupTimer->setSingleShot(true);
    phoneLookupTimer->setInterval(800);
    connect(phoneLookupTimer, &QTimer::timeout, this, [this] { apply(flow.phoneLookupDue()); });
    // The flow hears of every edit at once (the card of another number goes); the lookup waits.
    connect(phoneEdit, &QLineEdit::textChanged, this, [this](const QString &text) { apply(flow.phoneEdited(text)); });
    connect(phoneEdit, &QLineEdit::textChanged, phoneLookupTimer, qOverload<>(&QTimer::start));

    // After the lookup timer, so that a remembered number is looked up as if it had been typed.
    phoneEdit->setText(loadRememberedPhone());

    // Quitting and the end of the desktop session keep a partial download as closing does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { apply(flow.closing()); });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { apply(flow.closing()); });

    apply(flow.started());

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

void MainWindow::setMainButtonText(const QString &caption, const QString &price)
{
    mainButtonLabel->setText(caption);
    mainButtonSubLabel->setText(price);
    mainButtonSubLabel->setVisible(!price.isEmpty());
}

void MainWindow::switchPage(int index)
{
    leftColumnWidth = index == 1 ? kPaymentColumnWidth : kSelectionColumnWidth;
    leftColumn->setFixedWidth(leftColumnWidth);
    leftColumn->setMinimumWidth(leftColumnWidth);
    leftColumn->setMaximumWidth(leftColumnWidth);
    if (auto *body = qobject_cast<RightImagePanel *>(leftColumn->parentWidget()))
        body->setColumnWidth(leftColumnWidth);
    pageStack->showPage(index);
    if (flow.transfer() != PurchaseFlow::Transfer::None)
        revealProgressPanel();
}

void MainWindow::revealProgressPanel()
{
    QTimer::singleShot(0, this, [this] {
        ProgressPanel *panel = pageStack->currentIndex() == 2 ? paidProgressPanel : selectionProgressPanel;
        if (flow.transfer() == PurchaseFlow::Transfer::None || pageStack->currentIndex() == 1)
            return;
        pageStack->currentWidget()->layout()->activate();
        pageScroll->ensureWidgetVisible(panel, 0, 12);
    });
}

void MainWindow::onBackToSelection()
{
    apply(flow.backClicked());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    apply(flow.closeRequested());
    if (!flow.closeAccepted()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

namespace {

template <class... Handlers>
struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

void MainWindow::apply(const FlowEffects &effects)
{
    // The flow's state is already what the effects lead to: shown first, so a box raised below
    // stands over the page it speaks of.
    render();
    for (const FlowEffect &effect : effects.list())
        std::visit(Overloaded {[this](const auto &one) { carryOut(one); }}, effect);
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
    AvReminderDialog reminder(this);
    const bool accepted = reminder.exec() == QDialog::Accepted;
    apply(flow.reminderAnswered(effect.token, accepted));
}

void MainWindow::carryOut(const Effect::StartDownload &effect)
{
    startDownload(effect.url, effect.folder, effect.fileName);
}

void MainWindow::carryOut(const Effect::StartExtraction &effect)
{
    startExtraction(effect.archive, effect.target);
}

void MainWindow::carryOut(const Effect::SuspendDownload &)
{
    if (!downloadService)
        return;
    downloadService->suspend();
    AwakeHold::of(this)->setActive(downloadService, false);
}

void MainWindow::carryOut(const Effect::CancelExtraction &)
{
    if (!extractService || !extractService->isRunning())
        return;
    extractService->cancel();
    // The run may end with this window before the worker reports, leaving its half-written folder.
    QEventLoop untilStopped;
    connect(extractService, &ExtractService::finished, &untilStopped, &QEventLoop::quit);
    untilStopped.exec(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::carryOut(const Effect::OpenFolder &effect)
{
    openFolderOrSay(effect.folder);
}

void MainWindow::carryOut(const Effect::ShowInFileManager &effect)
{
    if (!effect.path.isEmpty() && showArchiveInFileManager(effect.path))
        return;
    if (!effect.fallbackFolder.isEmpty())
        openFolderOrSay(effect.fallbackFolder);
    else if (effect.fallbackBox)
        QMessageBox::information(this, effect.fallbackBox->title, effect.fallbackBox->text);
}

void MainWindow::carryOut(const Effect::RetryDownloadDataLater &effect)
{
    const int token = effect.token;
    QTimer::singleShot(2000, this, [this, token] { apply(flow.downloadDataRetryDue(token)); });
}

void MainWindow::carryOut(const Effect::ShowDownloadedBox &)
{
    showDownloadedBox();
}

void MainWindow::carryOut(const Effect::ShowServiceDialog &)
{
    showServiceDialog();
}

void MainWindow::carryOut(const Effect::OpenServiceAddress &)
{
    if (!openBackendAddress(flow.initInfo().advice))
        apply(flow.serviceAddressFailed());
}

void MainWindow::carryOut(const Effect::OpenOrderDialog &)
{
    showOrderDialog();
}

void MainWindow::carryOut(const Effect::CloseOrderDialog &)
{
    if (orderDialog)
        orderDialog->close();
}

void MainWindow::carryOut(const Effect::ShowDialogOrders &)
{
    showDialogOrders();
}

void MainWindow::carryOut(const Effect::SetDialogStatus &effect)
{
    if (orderDialog)
        orderDialog->setStatusText(effect.text);
}

void MainWindow::carryOut(const Effect::ShowBox &effect)
{
    const FlowBox &box = effect.box;
    if (box.kind == FlowBox::Kind::Warning)
        QMessageBox::warning(this, box.title, box.text);
    else
        QMessageBox::information(this, box.title, box.text);
    if (box.focusPhone)
        phoneEdit->setFocus(Qt::OtherFocusReason);
}

void MainWindow::carryOut(const Effect::AskClose &effect)
{
    QMessageBox question(QMessageBox::Question, effect.question.title, effect.question.text,
                         QMessageBox::Ok | QMessageBox::Cancel, this);
    question.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    question.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    question.setDefaultButton(QMessageBox::Cancel);
    const bool confirmed = question.exec() == QMessageBox::Ok;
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
            // The retry button goes with the banner; its focus would pass to the save field, text selected.
            const bool retryHadFocus = retryButton->hasFocus();
            apply(flow.productsAnswered(token, items, ok));
            if (retryHadFocus && !retryButton->isVisibleTo(this) && productCombo->isEnabled())
                productCombo->setFocus(Qt::OtherFocusReason);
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
    renderSelection();
    renderReturningCard();
    renderPayment();
    renderPaid();

    const PurchaseFlow::Transfer transfer = flow.transfer();
    if (transfer != shownTransfer) {
        shownTransfer = transfer;
        if (transfer == PurchaseFlow::Transfer::None) {
            selectionProgressPanel->hide();
            paidProgressPanel->hide();
            foldPaidNotes(false);
            foldSelectionNotes(false);
        } else {
            showProgressPanels(transfer == PurchaseFlow::Transfer::Extraction);
        }
    }
    const int page = int(flow.page());
    if (page != pageStack->currentIndex())
        switchPage(page);
}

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
