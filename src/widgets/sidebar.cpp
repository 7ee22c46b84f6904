#include "sidebar.h"

#include "sidebutton.h"
#include "sidecard.h"

#include <QPropertyAnimation>
#include <QVBoxLayout>

SideBar::SideBar(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(72);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);

    serviceButton = new SideButton(QStringLiteral(":/res/side/side_icon_01.png"),
                                   QStringLiteral(":/res/side/side_icon_01.png"), QStringLiteral("在线客服"), true,
                                   this);
    wechatButton = new SideButton(QStringLiteral(":/res/side/side_wx_01.png"),
                                  QStringLiteral(":/res/side/side_wx_02.png"), QStringLiteral("微信客服"), false,
                                  this);
    accountButton = new SideButton(QStringLiteral(":/res/side/side_ewm_01.png"),
                                   QStringLiteral(":/res/side/side_ewm_02.png"), QStringLiteral("公众号"), false,
                                   this);
    // The orders pair is the other way round: order_02 is the red glyph.
    ordersButton = new SideButton(QStringLiteral(":/res/side/order_02.png"), QStringLiteral(":/res/side/order_01.png"),
                                  QStringLiteral("我的订单"), false, this);
    for (SideButton *button : {serviceButton, wechatButton, accountButton, ordersButton})
        layout->addWidget(button, 0, Qt::AlignRight);

    wechatCard = std::make_unique<SideCard>(QStringLiteral(":/res/side/wx_qr.png"), QStringLiteral("微信咨询"));
    accountCard = std::make_unique<SideCard>(QStringLiteral(":/res/side/gzh_qr.jpg"), QStringLiteral("关注Lumio公众号"));

    // Hovering or focusing these two shows their card; a reader is told so.
    wechatButton->setAccessibleDescription(QStringLiteral("显示微信客服二维码"));
    accountButton->setAccessibleDescription(QStringLiteral("显示公众号二维码"));

    serviceButton->onClicked = [this] { emit serviceClicked(); };
    ordersButton->onClicked = [this] { emit myOrdersClicked(); };
    wechatButton->onHoverChanged = [this](bool entered) {
        applyCardHover(wechatButton, wechatCard.get(), accountCard.get(), entered);
    };
    accountButton->onHoverChanged = [this](bool entered) {
        applyCardHover(accountButton, accountCard.get(), wechatCard.get(), entered);
    };
}

SideBar::~SideBar() = default;

void SideBar::slideIn()
{
    const QPoint home = pos();
    move(home + QPoint(120, 0));
    auto *slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(400);
    slide->setStartValue(pos());
    slide->setEndValue(home);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SideBar::applyCardHover(SideButton *button, SideCard *card, SideCard *otherCard, bool entered)
{
    if (entered) {
        otherCard->hide();
        card->cancelHide();
        const QPoint corner = button->mapToGlobal(QPoint(button->width(), 0));
        card->move(corner.x() - 224, corner.y() - 51);
        card->show();
        card->raise();
    } else if (!card->underMouse()) {
        card->scheduleHide();
    }
}
