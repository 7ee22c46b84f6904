#pragma once

#include <QWidget>

#include <memory>

class SideButton;
class SideCard;

// The column of four buttons floating over the window's right edge: customer service, WeChat
// customer service, the public account and my orders, with QR cards popping up on hover.
class SideBar : public QWidget
{
    Q_OBJECT

public:
    explicit SideBar(QWidget *parent = nullptr);
    ~SideBar() override;

    void slideIn();

signals:
    void serviceClicked();
    void myOrdersClicked();

private:
    void applyCardHover(SideButton *button, SideCard *card, SideCard *otherCard, bool entered);

    SideButton *serviceButton = nullptr;
    SideButton *wechatButton = nullptr;
    SideButton *accountButton = nullptr;
    SideButton *ordersButton = nullptr;
    // Top-level windows without a parent, so the bar owns them itself.
    std::unique_ptr<SideCard> wechatCard;
    std::unique_ptr<SideCard> accountCard;
};
