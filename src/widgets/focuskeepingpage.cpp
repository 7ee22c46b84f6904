#include "focuskeepingpage.h"

#include <QKeyEvent>

bool FocusKeepingPage::event(QEvent *event)
{
    // A disabled control passes its keys to its page: a Tab is the user's.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            userTab = true;
            const bool handled = TranslucentPage::event(event);
            userTab = false;
            return handled;
        }
    }
    return TranslucentPage::event(event);
}

bool FocusKeepingPage::focusNextPrevChild(bool next)
{
    QWidget *focused = window()->focusWidget();
    // Tab comes from an enabled control or from the user; a disabled one is being passed on.
    if (userTab || !focused || focused->isEnabled() || !isAncestorOf(focused))
        return TranslucentPage::focusNextPrevChild(next);
    // It stays on the control, which gets its keys back once it is enabled again.
    return true;
}
