/*
 * Keeps the field's width hints small and sets the open list by hand. showPopup lets the base
 * class open the list first, because only then does its window have the size the placing works
 * with; hidePopup corrects the hover state once the list is gone.
 */
#include "compactcombo.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QScreen>

#include <algorithm>

QSize CompactCombo::sizeHint() const
{
    QSize hint = QComboBox::sizeHint();
    hint.setWidth(120);
    return hint;
}

QSize CompactCombo::minimumSizeHint() const
{
    QSize hint = QComboBox::minimumSizeHint();
    hint.setWidth(60);
    return hint;
}

void CompactCombo::showPopup()
{
    QComboBox::showPopup();
    QWidget *popup = view() ? view()->window() : nullptr;
    // A list without a window of its own would answer with the combo's window here, and the move
    // below would shift the whole program.
    if (!popup || popup == window())
        return;
    const QScreen *shown = screen();
    const QRect available = shown ? shown->availableGeometry() : QRect();
    const QRect frame = popup->geometry();
    const int below = mapToGlobal(QPoint(0, height())).y();
    int top = below;
    // bottom() is the last row inside, hence the + 1. On rows 0 to 1039, a list 200 high under a
    // field ending at 900 would reach 1100, so it goes above; with too little room there it is
    // pushed up just far enough to fit, at most to the screen's top.
    if (available.isValid() && below + frame.height() > available.bottom() + 1) {
        const int above = mapToGlobal(QPoint(0, 0)).y() - frame.height();
        top = above >= available.top() ? above : std::max(available.top(), available.bottom() + 1 - frame.height());
    }
    popup->move(frame.x(), top);
}

void CompactCombo::hidePopup()
{
    QComboBox::hidePopup();
    // The list had the mouse: no leave event came, and the hover look would stay on the field.
    setAttribute(Qt::WA_UnderMouse, rect().contains(mapFromGlobal(QCursor::pos())));
    update();
}
