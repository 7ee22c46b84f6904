#include "widgets/rotatingicon.h"
#include "widgets/sidebar.h"
#include "widgets/sidebutton.h"
#include "widgets/sidecard.h"

#include <QApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The bar's buttons in their order: service, WeChat, account, orders.
QList<SideButton *> buttonsOf(SideBar &bar)
{
    QList<SideButton *> buttons;
    for (QObject *child : bar.children())
        if (auto *button = dynamic_cast<SideButton *>(child))
            buttons.append(button);
    return buttons;
}

QList<SideCard *> visibleCards()
{
    QList<SideCard *> cards;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *card = dynamic_cast<SideCard *>(widget); card && card->isVisible())
            cards.append(card);
    return cards;
}

void sendEnter(QWidget *widget)
{
    QEvent event(QEvent::Enter);
    QCoreApplication::sendEvent(widget, &event);
}

void sendLeave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 230 && qGreen(pixel) < 120 && qBlue(pixel) < 80;
}

bool isWhite(QRgb pixel)
{
    return qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245;
}

// How many pixels of the rectangle satisfy the test.
template <typename Test>
int countPixels(const QImage &image, const QRect &area, Test test)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

QImage grabImage(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

const QRect kIconArea(17, 8, 28, 22);
} // namespace

class SideBarTest : public QObject
{
    Q_OBJECT

private slots:
    void buttonsFillTheBarHeight()
    {
        SideBar bar;
        bar.resize(72, 333);
        bar.show();
        const QList<SideButton *> buttons = buttonsOf(bar);
        QCOMPARE(buttons.size(), 4);
        QCOMPARE(buttons.at(0)->size(), QSize(62, 120));
        QCOMPARE(buttons.at(3)->size(), QSize(62, 62));
        QCOMPARE(buttons.at(0)->geometry().topLeft(), QPoint(10, 0));
        QCOMPARE(buttons.at(3)->geometry().bottom(), 332);
        QCOMPARE(bar.width(), 72);
    }

    void clickRules_data()
    {
        QTest::addColumn<int>("buttonIndex");
        QTest::addColumn<int>("mouseButton");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<int>("serviceSignals");
        QTest::addColumn<int>("orderSignals");
        QTest::newRow("service, left inside") << 0 << int(Qt::LeftButton) << QPoint(30, 60) << 1 << 0;
        QTest::newRow("orders, left inside") << 3 << int(Qt::LeftButton) << QPoint(30, 30) << 0 << 1;
        QTest::newRow("orders, released outside") << 3 << int(Qt::LeftButton) << QPoint(30, 80) << 0 << 0;
        QTest::newRow("service, released left of it") << 0 << int(Qt::LeftButton) << QPoint(-1, 60) << 0 << 0;
        QTest::newRow("orders, right button") << 3 << int(Qt::RightButton) << QPoint(30, 30) << 0 << 0;
        QTest::newRow("wechat, left inside") << 1 << int(Qt::LeftButton) << QPoint(30, 30) << 0 << 0;
        QTest::newRow("account, left inside") << 2 << int(Qt::LeftButton) << QPoint(30, 30) << 0 << 0;
    }
    void clickRules()
    {
        QFETCH(int, buttonIndex);
        QFETCH(int, mouseButton);
        QFETCH(QPoint, releaseAt);
        QFETCH(int, serviceSignals);
        QFETCH(int, orderSignals);
        SideBar bar;
        bar.resize(72, 333);
        bar.show();
        QSignalSpy service(&bar, &SideBar::serviceClicked);
        QSignalSpy orders(&bar, &SideBar::myOrdersClicked);
        SideButton *button = buttonsOf(bar).at(buttonIndex);
        const auto which = Qt::MouseButton(mouseButton);
        QTest::mousePress(button, which, Qt::NoModifier, QPoint(30, 30));
        QTest::mouseRelease(button, which, Qt::NoModifier, releaseAt);
        QCOMPARE(service.count(), serviceSignals);
        QCOMPARE(orders.count(), orderSignals);
    }

    void hoverTurnsTheButtonRedAndSpinsItsIconOnce()
    {
        SideBar bar;
        bar.resize(72, 333);
        bar.show();
        SideButton *orders = buttonsOf(bar).at(3);
        auto *icon = orders->findChild<RotatingIcon *>();
        auto *label = orders->findChild<QLabel *>();
        QVERIFY(!isRed(grabImage(orders).pixel(5, 31)));
        QVERIFY(label->styleSheet().contains(QLatin1String("color:#1A1A1A")));

        sendEnter(orders);
        QVERIFY(orders->isHovered());
        QVERIFY(icon->isHovered());
        QVERIFY(isRed(grabImage(orders).pixel(5, 31)));
        QCOMPARE(label->styleSheet(), QStringLiteral("background:transparent;color:#FFFFFF;font-size:12px;font-family:'Microsoft YaHei';"));
        const QList<QPropertyAnimation *> spins = icon->findChildren<QPropertyAnimation *>();
        QCOMPARE(spins.size(), 1);
        QCOMPARE(spins.at(0)->propertyName(), QByteArray("rotation"));
        QCOMPARE(spins.at(0)->endValue().toReal(), 360.0);
        QCOMPARE(spins.at(0)->duration(), 500);

        // A second enter while hovered starts no second turn.
        sendEnter(orders);
        QCOMPARE(icon->findChildren<QPropertyAnimation *>().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(icon->findChildren<QPropertyAnimation *>().size(), 0, 30000);
        QCOMPARE(icon->currentRotation(), 360.0);

        sendLeave(orders);
        QVERIFY(!orders->isHovered());
        QCOMPARE(icon->findChildren<QPropertyAnimation *>().size(), 1);
        QCOMPARE(label->styleSheet(), QStringLiteral("background:transparent;color:#1A1A1A;font-size:12px;font-family:'Microsoft YaHei';"));
        QVERIFY(!isRed(grabImage(orders).pixel(5, 31)));
    }

    void primaryButtonStaysRedWithVerticalCaption()
    {
        SideBar bar;
        bar.resize(72, 333);
        bar.show();
        SideButton *service = buttonsOf(bar).at(0);
        const QList<QLabel *> labels = service->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.at(0)->text(), QStringLiteral("在线"));
        QCOMPARE(labels.at(1)->text(), QStringLiteral("客服"));
        const QString white16 = QStringLiteral("background:transparent;color:#FFFFFF;font-size:16px;font-family:'Microsoft YaHei';");
        QVERIFY(isRed(grabImage(service).pixel(5, 100)));
        sendEnter(service);
        sendLeave(service);
        QVERIFY(isRed(grabImage(service).pixel(5, 100)));
        QCOMPARE(labels.at(0)->styleSheet(), white16);
        QCOMPARE(labels.at(1)->styleSheet(), white16);
    }

    void hoverShowsOneCardBesideTheButton()
    {
        SideBar bar;
        bar.resize(72, 333);
        bar.move(600, 100);
        bar.show();
        const QList<SideButton *> buttons = buttonsOf(bar);
        SideButton *wechat = buttons.at(1);
        SideButton *account = buttons.at(2);

        sendEnter(wechat);
        QList<SideCard *> shown = visibleCards();
        QCOMPARE(shown.size(), 1);
        SideCard *wechatCard = shown.at(0);
        const QPoint corner = wechat->mapToGlobal(QPoint(wechat->width(), 0));
        QCOMPARE(wechatCard->pos(), corner - QPoint(224, 51));
        QCOMPARE(wechatCard->size(), QSize(140, 160));

        // The other card replaces it at once.
        sendEnter(account);
        shown = visibleCards();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.at(0) != wechatCard);
        QVERIFY(!wechatCard->isVisible());
    }

    void cardStaysWhileTheMouseReachesIt()
    {
        SideBar bar;
        bar.resize(72, 333);
        bar.show();
        SideButton *wechat = buttonsOf(bar).at(1);

        sendEnter(wechat);
        SideCard *card = visibleCards().value(0);
        QVERIFY(card);
        // No event loop runs between leaving the button and entering the card.
        sendLeave(wechat);
        sendEnter(card);
        QTest::qWait(400);
        QVERIFY(card->isVisible());

        sendLeave(card);
        QTRY_VERIFY_WITH_TIMEOUT(!card->isVisible(), 30000);
    }

    void leavingTheButtonHidesTheCardShortly()
    {
        SideBar bar;
        bar.resize(72, 333);
        bar.show();
        SideButton *account = buttonsOf(bar).at(2);
        sendEnter(account);
        SideCard *card = visibleCards().value(0);
        QVERIFY(card);
        sendLeave(account);
        QVERIFY(card->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!card->isVisible(), 30000);
    }

    void missingPicturesLeaveIconAndCardEmpty()
    {
        const QString missing = QStringLiteral("/nonexistent/side_wx_01.png");
        SideButton withIcon(QStringLiteral(":/res/side/side_wx_01.png"), QStringLiteral(":/res/side/side_wx_02.png"),
                            QStringLiteral("微信客服"), false);
        SideButton withoutIcon(missing, missing, QStringLiteral("微信客服"), false);
        withIcon.show();
        withoutIcon.show();
        QVERIFY(countPixels(grabImage(&withIcon), kIconArea, isRed) > 20);
        QCOMPARE(countPixels(grabImage(&withoutIcon), kIconArea, isRed), 0);
        // Hovered: red face, and with the picture missing no white glyph on it.
        sendEnter(&withIcon);
        sendEnter(&withoutIcon);
        QVERIFY(countPixels(grabImage(&withIcon), kIconArea, isWhite) > 20);
        QCOMPARE(countPixels(grabImage(&withoutIcon), kIconArea, isWhite), 0);
        QVERIFY(isRed(grabImage(&withoutIcon).pixel(5, 31)));

        const QRect qrArea(10, 14, 119, 119);
        SideCard withQr(QStringLiteral(":/res/side/wx_qr.png"), QStringLiteral("微信咨询"));
        SideCard withoutQr(QStringLiteral("/nonexistent/wx_qr.png"), QStringLiteral("微信咨询"));
        QVERIFY(countPixels(grabImage(&withQr), qrArea, isWhite) > 5000);
        const QImage empty = grabImage(&withoutQr);
        QCOMPARE(countPixels(empty, qrArea, isWhite), 0);
        // The title still draws in white below.
        QVERIFY(countPixels(empty, QRect(0, 133, 140, 22), isWhite) > 10);
    }

    void slideInReturnsToWhereTheBarStood()
    {
        QWidget window;
        window.resize(920, 660);
        auto *bar = new SideBar(&window);
        bar->setGeometry(838, 191, 72, 333);
        window.show();
        bar->slideIn();
        QCOMPARE(bar->pos(), QPoint(958, 191));
        const QList<QPropertyAnimation *> slides = bar->findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(slides.size(), 1);
        QCOMPARE(slides.at(0)->duration(), 400);
        QCOMPARE(slides.at(0)->easingCurve().type(), QEasingCurve::OutCubic);
        QTRY_COMPARE_WITH_TIMEOUT(bar->pos(), QPoint(838, 191), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly).size(), 0, 30000);
    }
};

QTEST_MAIN(SideBarTest)
#include "tst_sidebar.moc"
