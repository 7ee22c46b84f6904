#include "focuskeepingpage.h"

#include <QEvent>

bool FocusKeepingPage::focusNextPrevChild(bool next)
{
    QWidget *focused = window()->focusWidget();
    // Tab comes from an enabled control; a disabled one is being passed on by the toolkit.
    if (!focused || focused->isEnabled() || !isAncestorOf(focused))
        return TranslucentPage::focusNextPrevChild(next);
    if (waiting)
        waiting->removeEventFilter(this);
    waiting = focused;
    waiting->installEventFilter(this);
    setFocus(Qt::OtherFocusReason);
    return true;
}

bool FocusKeepingPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == waiting && event->type() == QEvent::EnabledChange && waiting->isEnabled()) {
        QWidget *control = waiting;
        control->removeEventFilter(this);
        waiting = nullptr;
        if (window()->focusWidget() == this && control->isVisible())
            control->setFocus(Qt::TabFocusReason);
    }
    return TranslucentPage::eventFilter(watched, event);
}
