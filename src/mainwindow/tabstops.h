#pragma once

#include <QList>

class QWidget;

// The Tab order of the controls given, in their order; those that take no Tab (or are null) are
// left out of it.
void chainTabStops(const QList<QWidget *> &controls);

// Every push button of the page as the keyboard gets it: reached by Tab only (a click leaves the
// focus where it was, so a ring means the keyboard), with the focus ring, and clicked by Enter.
void makeButtonsKeyboardReachable(QWidget *page);

// The first control of the page that Tab would stop at: shown, enabled and taking Tab.
QWidget *firstTabStopOf(QWidget *page);
