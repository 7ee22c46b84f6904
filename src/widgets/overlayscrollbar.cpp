#include "overlayscrollbar.h"

#include <QAbstractScrollArea>
#include <QEvent>

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea *scrollArea)
    : QScrollBar(Qt::Vertical, scrollArea),
      area(scrollArea)
{
    setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{background:transparent;width:6px;margin:0;border:none;}"
        "QScrollBar::handle:vertical{background:rgba(0,0,0,60);border-radius:3px;min-height:32px;}"
        "QScrollBar::handle:vertical:hover,QScrollBar::handle:vertical:pressed{background:rgba(0,0,0,110);}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;background:none;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}"));
    setCursor(Qt::ArrowCursor);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The area keeps its own bar up to date even while that bar is hidden; this one follows it.
    QScrollBar *inner = area->verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, this, &OverlayScrollBar::followRange);
    connect(inner, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    area->installEventFilter(this);
    followRange(inner->minimum(), inner->maximum());
}

bool OverlayScrollBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == area && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        place();
    return QScrollBar::eventFilter(watched, event);
}

void OverlayScrollBar::followRange(int minimum, int maximum)
{
    QScrollBar *inner = area->verticalScrollBar();
    setRange(minimum, maximum);
    setPageStep(inner->pageStep());
    setSingleStep(inner->singleStep());
    setValue(inner->value());
    setVisible(maximum > minimum);
    place();
}

void OverlayScrollBar::place()
{
    setGeometry(area->width() - thickness - 1, 1, thickness, area->height() - 2);
    raise();
}
