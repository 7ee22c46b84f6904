#pragma once

#include <QList>

class QWidget;

// The Tab order of the controls given, in their order; those that take no Tab (or are null) are
// left out of it.
void chainTabStops(const QList<QWidget *> &controls);

// The first control of the page that Tab would stop at: shown, enabled and taking Tab.
QWidget *firstTabStopOf(QWidget *page);
