#pragma once

#include <QWidget>

// The side bar floating over the window's right edge: customer service and my orders.
// Its buttons, cards and slide-in animation land with the widgets.
class SideBar : public QWidget
{
    Q_OBJECT

public:
    explicit SideBar(QWidget *parent = nullptr);

    void startSlideIn();

signals:
    void serviceClicked();
    void myOrdersClicked();
};
