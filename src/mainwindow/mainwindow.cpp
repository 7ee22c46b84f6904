#include "mainwindow.h"

#include "diag/logging.h"
#include "widgets/rightimagepanel.h"
#include "widgets/sidebar.h"
#include "widgets/translucentpage.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSelectionColumnWidth = 330;
constexpr int kPaymentColumnWidth = 430;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Orvane Tessara 安装助手"));
    setFixedSize(920, 660);

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    windowLayout->addWidget(buildHeaderBar());

    auto *body = new RightImagePanel(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    pageStack = new QStackedWidget(body);
    pageStack->setStyleSheet(QStringLiteral("background:transparent;"));
    pageStack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    selectionPage = new TranslucentPage(pageStack);
    paymentPage = new TranslucentPage(pageStack);
    paidPage = new TranslucentPage(pageStack);
    pageStack->addWidget(selectionPage);
    pageStack->addWidget(paymentPage);
    pageStack->addWidget(paidPage);
    pageStack->setCurrentIndex(0);

    auto *scrollArea = new QScrollArea(body);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidget(pageStack);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scrollArea->viewport()->setAutoFillBackground(false);

    leftColumn = new QWidget(body);
    leftColumn->setAttribute(Qt::WA_TranslucentBackground);
    auto *columnLayout = new QVBoxLayout(leftColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(scrollArea, 1);
    auto *makerLabel = new QLabel(QStringLiteral("ORVANE"), leftColumn);
    makerLabel->setAlignment(Qt::AlignCenter);
    makerLabel->setStyleSheet(QStringLiteral(
        "font-family:Arial;font-size:11px;font-weight:bold;color:#000000;padding:6px 0;background:#FFFFFF;"));
    columnLayout->addWidget(makerLabel);
    leftColumn->setFixedWidth(leftColumnWidth);
    leftColumn->setMinimumWidth(leftColumnWidth);
    leftColumn->setMaximumWidth(leftColumnWidth);
    leftColumn->setStyleSheet(QStringLiteral("background:transparent;"));
    bodyLayout->addWidget(leftColumn, 0);
    bodyLayout->addStretch(1);
    windowLayout->addWidget(body, 1);

    sideBar = new SideBar(this);
    sideBar->setGeometry(width() - 82, 191, 72, 333);
    sideBar->raise();
    QTimer::singleShot(300, sideBar, &SideBar::slideIn);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center().x() - width() / 2, available.center().y() - height() / 2);
    }

    QTimer::singleShot(1200, this, &MainWindow::logLayoutDiagnostics);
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

void MainWindow::switchPage(int index)
{
    leftColumnWidth = index == 1 ? kPaymentColumnWidth : kSelectionColumnWidth;
    leftColumn->setFixedWidth(leftColumnWidth);
    leftColumn->setMinimumWidth(leftColumnWidth);
    leftColumn->setMaximumWidth(leftColumnWidth);
    pageStack->setCurrentIndex(index);
}

void MainWindow::onBackToSelection()
{
    switchPage(0);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
}

void MainWindow::logLayoutDiagnostics()
{
    QStringList pageWidths;
    for (int i = 0; i < pageStack->count(); ++i)
        pageWidths << QString::number(pageStack->widget(i)->minimumSizeHint().width());
    const int versionListWidth = 0; // the version list lands with the selection page
    appendStartupLog(QStringLiteral("布局诊断: 下拉框宽=%1 页面min宽=[%2] 左列=%3")
                         .arg(versionListWidth)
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
