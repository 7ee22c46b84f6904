#pragma once

#include <QObject>

class QKeyEvent;

// Enter, Return or Space: the keys that stand for a click on a focused control.
bool isActivationKey(const QKeyEvent *event);

// Makes Enter and Return click the focused push button it is installed on, as Space does; outside
// a dialog the toolkit leaves Enter to default buttons only.
class EnterClicksButton : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override;
};
