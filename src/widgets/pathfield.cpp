#include "pathfield.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

PathField::PathField(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    connect(this, &QLineEdit::textChanged, this, [this](const QString &path) { setToolTip(path); });
}

QString PathField::shownText() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // The editor keeps two pixels on either side of its text.
    const int room = area.width() - margins.left() - margins.right() - 4;
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, room);
}

void PathField::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    if (hasFocus() || shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this)
                           .marginsRemoved(textMargins())
                           .adjusted(2, 0, -2, 0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}
