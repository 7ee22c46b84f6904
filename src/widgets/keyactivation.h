#pragma once

#include <QObject>

// Makes Enter and Return click the focused push button it is installed on, as Space does; outside
// a dialog the toolkit leaves Enter to default buttons only.
class EnterClicksButton : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override;
};
