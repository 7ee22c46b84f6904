#include "tabstops.h"

#include "widgets/focusring.h"
#include "widgets/keyactivation.h"

#include <QPushButton>
#include <QWidget>

void chainTabStops(const QList<QWidget *> &controls)
{
    QWidget *previous = nullptr;
    for (QWidget *widget : controls) {
        if (!widget || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QWidget *firstTabStopOf(QWidget *page)
{
    for (QWidget *next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain()) {
        if (page->isAncestorOf(next) && next->isVisibleTo(page) && next->isEnabled()
            && (next->focusPolicy() & Qt::TabFocus))
            return next;
    }
    return nullptr;
}

void makeButtonsKeyboardReachable(QWidget *page)
{
    auto *enterClicks = new EnterClicksButton(page);
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        addFocusRing(button);
        button->installEventFilter(enterClicks);
        button->setFocusPolicy(Qt::TabFocus);
    }
}
