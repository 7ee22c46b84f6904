#include "pagecolumn.h"

#include "pagestack.h"
#include "widgets/overlayscrollbar.h"
#include "widgets/rightimagepanel.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

PageColumn::PageColumn(int width, QWidget *parent)
    : QWidget(parent)
{
    // The containers and their style sheets come first and each page is built inside the stack:
    // moving a finished page under a styled parent, or styling an ancestor afterwards, makes the
    // toolkit resolve the style of the whole page again, which was nearly half of the start-up.
    setObjectName(QStringLiteral("leftColumn"));
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background:transparent;"));
    auto *columnLayout = new QVBoxLayout(this);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pageScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    // Slim and over the page's own margin: a panel appearing never narrows the page.
    new OverlayScrollBar(m_scroll);
    m_stack = new PageStack(m_scroll);
    m_stack->setObjectName(QStringLiteral("pageStack"));
    m_stack->setStyleSheet(QStringLiteral("background:transparent;"));
    m_stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_scroll->setWidget(m_stack);
    columnLayout->addWidget(m_scroll, 1);
    auto *makerLabel = new QLabel(QStringLiteral("ORVANE"), this);
    makerLabel->setAlignment(Qt::AlignCenter);
    makerLabel->setStyleSheet(QStringLiteral(
        "font-family:Arial;font-size:11px;font-weight:bold;color:#000000;padding:6px 0;background:#FFFFFF;"));
    columnLayout->addWidget(makerLabel);
    setFixedWidth(width);
    setMinimumWidth(width);
    setMaximumWidth(width);
}

void PageColumn::setColumnWidth(int width)
{
    setFixedWidth(width);
    setMinimumWidth(width);
    setMaximumWidth(width);
    if (auto *body = qobject_cast<RightImagePanel *>(parentWidget()))
        body->setColumnWidth(width);
}

void PageColumn::reveal(QWidget *widget)
{
    m_stack->currentWidget()->layout()->activate();
    m_scroll->ensureWidgetVisible(widget, 0, 12);
}
