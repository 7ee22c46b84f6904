// The window by keyboard and for screen readers: focus rings, the Tab order of each page, the keys
// that stand for clicks, and the names a reader says. Set up once, at the end of construction.

#include "mainwindow.h"

#include "compactcombo.h"
#include "widgets/accessibility.h"
#include "widgets/focusring.h"
#include "widgets/keyactivation.h"
#include "widgets/linklabel.h"
#include "widgets/progresspanel.h"
#include "widgets/sidebar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace {

QPushButton *buttonCaptioned(QWidget *page, const QString &caption)
{
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        if (button->text() == caption)
            return button;
    }
    return nullptr;
}

// A link is one Tab stop, with the ring of the page's links.
void makeLinkReachable(QLabel *label, const QString &description)
{
    if (!label)
        return;
    label->setAccessibleDescription(description);
    addFocusRing(label);
}

// The first control of the page that Tab would stop at.
QWidget *firstStopOf(QWidget *page)
{
    for (QWidget *next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain()) {
        if (page->isAncestorOf(next) && next->isVisibleTo(page) && next->isEnabled()
            && (next->focusPolicy() & Qt::TabFocus))
            return next;
    }
    return nullptr;
}

} // namespace

void MainWindow::setUpKeyboardAccess()
{
    // The scroll area around the pages is no stop of its own: Tab goes from control to control.
    pageScroll->setFocusPolicy(Qt::NoFocus);

    QPushButton *backToEdit = buttonCaptioned(paymentPage, QStringLiteral("返回修改"));
    QPushButton *folderButton = buttonCaptioned(paidPage, QStringLiteral("打开文件所在文件夹"));
    QPushButton *tutorialButton = buttonCaptioned(paidPage, QStringLiteral("点击学习"));
    QPushButton *ordersButton = buttonCaptioned(paidPage, QStringLiteral("我 的 订 单"));
    QPushButton *backHome = buttonCaptioned(paidPage, QStringLiteral("返回首页重新选择"));
    QLabel *faqLink = paidPage->findChild<QLabel *>(QStringLiteral("faqLink"));

    makeLinkReachable(payServiceLink, QStringLiteral("联系客服"));
    makeLinkReachable(copyLink, QStringLiteral("复制订单号"));
    makeLinkReachable(faqLink, QStringLiteral("联系客服"));
    // The whole card is the one stop; its link says the same as the card.
    returningCardLink->setFocusPolicy(Qt::NoFocus);

    auto *enterClicks = new EnterClicksButton(this);
    for (QWidget *page : {selectionPage, paymentPage, paidPage}) {
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            addFocusRing(button);
            button->installEventFilter(enterClicks);
            // Reached by Tab; a click leaves the focus where it was, so a ring means the keyboard.
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
    addFocusRing(productCombo);
    productCombo->setFocusPolicy(Qt::TabFocus);
    addFocusRing(savePathEdit);
    addFocusRing(phoneEdit);

    // Top to bottom on each page, then the side bar; hidden and disabled controls are passed over.
    const QList<QWidget *> order = {
        productCombo, retryButton, returningCard, savePathEdit, browseButton, phoneEdit, mainButton,
        selectionProgressPanel->findChild<QPushButton *>(),
        alipayButton, wechatButton, backToEdit, regenerateButton, payServiceLink,
        downloadButton, folderButton, paidProgressPanel->findChild<QPushButton *>(), copyLink, tutorialButton,
        faqLink, ordersButton, backHome};
    QWidget *previous = nullptr;
    for (QWidget *widget : order + sideBar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!widget || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }

    // A page shown takes the focus, so that the keyboard goes on where the eye does: the main
    // button back on the selection page, else the page's first control. Chosen once the switch
    // has set the buttons, after the handler that made it.
    connect(pageStack, &QStackedWidget::currentChanged, this, [this](int index) {
        QTimer::singleShot(0, this, [this, index] {
            if (pageStack->currentIndex() != index)
                return;
            QWidget *target = index == 0 && mainButton->isEnabled() ? mainButton : firstStopOf(pageStack->widget(index));
            if (target)
                target->setFocus(Qt::TabFocusReason);
        });
    });

    // Esc on the payment page does what "返回修改" does.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (pageStack->currentWidget() == paymentPage)
            onBackToSelection();
    });

    nameAfterItsLabels(mainButton);
    nameAfterItsLabels(returningCard);
    productCombo->setAccessibleName(QStringLiteral("Tessara 版本"));
    productCombo->setAccessibleDescription(QStringLiteral("请选择要下载的 Tessara 版本"));
    retryButton->setAccessibleDescription(QStringLiteral("重新加载版本列表"));
    returningCard->setAccessibleDescription(QStringLiteral("下载此手机号已购买的版本"));
    savePathEdit->setAccessibleName(QStringLiteral("保存位置"));
    browseButton->setAccessibleDescription(QStringLiteral("选择保存位置"));
    phoneEdit->setAccessibleName(QStringLiteral("手机号"));
    phoneEdit->setAccessibleDescription(phoneEdit->placeholderText());
    if (tutorialButton)
        tutorialButton->setAccessibleDescription(QStringLiteral("教学视频：查看安装教程与使用技巧"));
    if (ordersButton)
        ordersButton->setAccessibleName(QStringLiteral("我的订单"));
    // The requirement lines are the label's name, as it shows them; the title above says "推荐配置".

    // The QR code is named after the method shown, which the selected tab's style tells.
    const auto nameQrCode = [this] {
        const bool alipay = alipayButton->isChecked();
        qrLabel->setAccessibleName(alipay ? QStringLiteral("支付宝支付二维码") : QStringLiteral("微信支付二维码"));
    };
    connect(alipayButton, &QPushButton::toggled, this, nameQrCode);
    connect(wechatButton, &QPushButton::toggled, this, nameQrCode);
    nameQrCode();
}
