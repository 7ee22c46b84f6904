// The window by keyboard and through the accessibility tree, against a scripted backend on
// 127.0.0.1: focus rings, the Tab order of each page, Enter and Esc, and the names a screen reader
// gets. Everything goes through the widgets and their accessible interfaces.

#include "diag/logging.h"
#include "flowtestsupport.h"
#include "mainwindow/mainwindow.h"
#include "testhttpserver.h"
#include "zipbuilder.h"
#include "widgets/pathfield.h"
#include "widgets/phraselabel.h"
#include "widgets/sidebar.h"
#include "widgets/sidebutton.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Reply = TestHttpServer::Reply;

namespace {

const QString kPhone = QStringLiteral("13812345678");

// The name a reader is given for the widget. Some systems name a field by the label beside it and
// say its text instead; the name set for it is what counts here.
QString spokenName(QWidget *widget)
{
    if (!widget)
        return QString();
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

struct ReaderEntry
{
    QAccessible::Role role;
    QString name;  // as the interface gives it
    QString given; // as the program named it, or the interface's name
    QString className;
};

// Every element of the tree below `face` that the user can reach and act on, shown on screen.
void collectInteractive(QAccessibleInterface *face, QList<ReaderEntry> &out, int depth = 0)
{
    if (!face || depth > 40)
        return;
    const QAccessible::State state = face->state();
    if (state.invisible)
        return;
    if (state.focusable || face->role() == QAccessible::Button || face->role() == QAccessible::ProgressBar) {
        QObject *object = face->object();
        out.append({face->role(), face->text(QAccessible::Name),
                    object && object->isWidgetType() ? spokenName(static_cast<QWidget *>(object)) : QString(),
                    object ? QString::fromLatin1(object->metaObject()->className()) : QString()});
    }
    for (int i = 0; i < face->childCount(); ++i)
        collectInteractive(face->child(i), out, depth + 1);
}

} // namespace

class KeyboardAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabGoesDownTheSelectionPageAndOnToTheSideBar();
    void focusedControlsShowTheRing();
    void enterActsLikeAClick_data();
    void enterActsLikeAClick();
    void escapeOnThePaymentPageGoesBackToTheSelection();
    void focusingASideButtonShowsItsCard();
    void everyControlOfEachPageHasARoleAndAName_data();
    void everyControlOfEachPageHasARoleAndAName();
    void qrCodeIsNamedAfterTheMethodShown();
    void mainButtonAndReturningCardAreNamedAfterWhatTheySay();
    void withoutTheListTheBannerBreaksAtItsCommaAndTheListSaysWhy();
    void longSaveFolderIsElidedInTheMiddleWithTheWholeAsTooltip();
    void wholePurchaseRoadByKeyboardAlone();

private:
    std::unique_ptr<MainWindow> readyWindow();
    static QWidget *pressTab();
    void toPaymentPage(MainWindow &window);
    void toPaidPage(MainWindow &window);

    // The control of that name below the root; labels that say the same are passed over.
    template <typename T>
    static T *named(QWidget *root, const QString &name)
    {
        for (T *widget : root->findChildren<T *>()) {
            if (!qobject_cast<QLabel *>(widget) && spokenName(widget) == name)
                return widget;
        }
        return nullptr;
    }

    FlowWindowFixture fixture;
    TestHttpServer &server = fixture.server;
    std::shared_ptr<RecordingOpener> &opener = fixture.opener;
    std::unique_ptr<ModalAnswerer> &answerer = fixture.answerer;
    std::unique_ptr<QTemporaryDir> &saveDir = fixture.saveDir;
};

void KeyboardAccessTest::initTestCase()
{
    QVERIFY(fixture.start());
}

void KeyboardAccessTest::init()
{
    QVERIFY(fixture.reset(R"({"data":{"products":[)"
                          R"({"id":22,"name":"Tessara 2022","version":"2022","brief":"约 2.1 GB","price":99}]}})"));
    server.setReply("/api/soft/create", Reply::json(createAnswer(server, QStringLiteral("SN-KEYS"))));
    server.setReply(checkPath, Reply::json(checkAnswer(false)));
}

void KeyboardAccessTest::cleanup()
{
    fixture.finish();
}

std::unique_ptr<MainWindow> KeyboardAccessTest::readyWindow()
{
    auto window = std::make_unique<MainWindow>(fixture.options());
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    QLineEdit *folder = named<QLineEdit>(window.get(), QStringLiteral("保存位置"));
    if (folder)
        folder->setText(saveDir->path());
    auto *combo = window->findChild<QComboBox *>();
    (void)QTest::qWaitFor([&] { return combo && combo->isEnabled(); }, 15000);
    // Names that follow a caption are given when it is drawn.
    QTest::qWait(50);
    return window;
}

QWidget *KeyboardAccessTest::pressTab()
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget();
}

void KeyboardAccessTest::toPaymentPage(MainWindow &window)
{
    auto *phone = named<QLineEdit>(&window, QStringLiteral("手机号"));
    QVERIFY(phone);
    phone->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(phone, kPhone);
    // Enter in the phone field acts like the main button.
    QTest::keyClick(phone, Qt::Key_Return);
    auto *stack = window.findChild<QStackedWidget *>();
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 1, 10000);
}

void KeyboardAccessTest::toPaidPage(MainWindow &window)
{
    toPaymentPage(window);
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-KEYS"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("t"), server.url(QStringLiteral("/files/a.zip")),
                                                            QStringLiteral("a.zip"))})));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
    auto *stack = window.findChild<QStackedWidget *>();
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 2, 15000);
}

void KeyboardAccessTest::tabGoesDownTheSelectionPageAndOnToTheSideBar()
{
    auto window = readyWindow();
    auto *combo = window->findChild<QComboBox *>();
    QVERIFY(combo && combo->isEnabled());
    combo->setFocus(Qt::TabFocusReason);

    QStringList stops{spokenName(QApplication::focusWidget())};
    for (int i = 0; i < 9; ++i) {
        QWidget *stop = pressTab();
        stops << spokenName(stop);
        if (qobject_cast<QPushButton *>(stop)) {
            // Reached by the keyboard, a button shows the ring only: the style's own tinted focus
            // box is not drawn over its face.
            const QImage face = stop->grab().toImage();
            QCOMPARE(face.pixelColor(6, face.height() / 2), QColor(Qt::white));
        }
    }
    QCOMPARE(stops, QStringList({QStringLiteral("Tessara 版本"), QStringLiteral("保存位置"), QStringLiteral("浏览"),
                                 QStringLiteral("手机号"), QStringLiteral("立即激活 ￥99"), QStringLiteral("在线客服"),
                                 QStringLiteral("微信客服"), QStringLiteral("公众号"), QStringLiteral("我的订单"),
                                 QStringLiteral("Tessara 版本")}));
    // Back up with Shift+Tab from the top to the side bar's last button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(spokenName(QApplication::focusWidget()), QStringLiteral("我的订单"));
}

void KeyboardAccessTest::focusedControlsShowTheRing()
{
    auto window = readyWindow();
    const QColor ring(0x1A, 0x73, 0xE8);
    const QStringList names{QStringLiteral("Tessara 版本"), QStringLiteral("保存位置"), QStringLiteral("浏览"),
                            QStringLiteral("手机号"), QStringLiteral("立即激活 ￥99")};
    for (const QString &name : names) {
        QWidget *control = named<QWidget>(window.get(), name);
        QVERIFY2(control, qPrintable(name));
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(control->hasFocus());
        // The left edge at half height: two pixels of the ring's blue inside the control.
        const QImage focused = control->grab().toImage();
        const QColor edge = focused.pixelColor(1, focused.height() / 2);
        QVERIFY2(edge == ring, qPrintable(name + QStringLiteral(": ") + edge.name()));
        window->findChild<SideBar *>()->findChild<SideButton *>()->setFocus(Qt::TabFocusReason);
        const QImage unfocused = control->grab().toImage();
        QVERIFY2(unfocused.pixelColor(1, unfocused.height() / 2) != ring, qPrintable(name));
    }
    // The painted side button draws its ring itself: focused, it turns red like a hovered one,
    // with a white ring inside its edge.
    auto *orders = named<SideButton>(window.get(), QStringLiteral("我的订单"));
    QVERIFY(orders);
    const QImage resting = orders->grab().toImage();
    QCOMPARE(resting.pixelColor(4, resting.height() / 2), QColor(Qt::white));
    orders->setFocus(Qt::TabFocusReason);
    const QImage side = orders->grab().toImage();
    QCOMPARE(side.pixelColor(3, side.height() / 2), QColor(Qt::white));
    QVERIFY(side.pixelColor(8, side.height() / 2).red() > 200 && side.pixelColor(8, side.height() / 2).green() < 120);
}

void KeyboardAccessTest::enterActsLikeAClick_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("boxText");
    QTest::newRow("Enter on the focused main button checks the phone number")
        << QStringLiteral("立即激活 ￥99") << QStringLiteral("请输入您的手机号");
    QTest::newRow("Enter on the focused side-bar button opens my orders, which asks for the number")
        << QStringLiteral("我的订单") << QStringLiteral("请输入您的手机号后查询订单。");
}

void KeyboardAccessTest::enterActsLikeAClick()
{
    QFETCH(QString, control);
    QFETCH(QString, boxText);
    auto window = readyWindow();
    // The side bar's "我的订单", not the paid page's button of that name.
    QWidget *target = named<SideButton>(window.get(), control);
    if (!target)
        target = named<QPushButton>(window.get(), control);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, 30000);
    QCOMPARE(answerer->seen.first().text, boxText);
}

void KeyboardAccessTest::escapeOnThePaymentPageGoesBackToTheSelection()
{
    auto window = readyWindow();
    toPaymentPage(*window);
    auto *stack = window->findChild<QStackedWidget *>();
    // The page shown takes the focus; Tab goes on through its controls.
    QTRY_COMPARE_WITH_TIMEOUT(spokenName(QApplication::focusWidget()), QStringLiteral("支付宝支付"), 30000);
    QCOMPARE(spokenName(pressTab()), QStringLiteral("微信支付"));
    QCOMPARE(spokenName(pressTab()), QStringLiteral("返回修改"));
    QWidget *link = pressTab();
    QCOMPARE(spokenName(link), QStringLiteral("支付遇到问题？联系客服"));
    // A focused link shows a light field behind it, at the size it always has.
    const QSize linkSize = link->size();
    const QImage linkFace = link->grab().toImage();
    QCOMPARE(linkFace.pixelColor(3, linkFace.height() / 2), QColor(0xEA, 0xF3, 0xFB));
    QCOMPARE(link->size(), linkSize);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(stack->currentIndex(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spokenName(QApplication::focusWidget()), QStringLiteral("立即激活 ￥99"), 30000);
    // Esc on the selection page changes nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(answerer->seen.isEmpty());
}

void KeyboardAccessTest::focusingASideButtonShowsItsCard()
{
    auto window = readyWindow();
    auto *wechat = named<SideButton>(window.get(), QStringLiteral("微信客服"));
    QVERIFY(wechat);
    wechat->setFocus(Qt::TabFocusReason);
    const auto visibleCards = [] {
        QStringList names;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->accessibleName().endsWith(QStringLiteral("二维码")))
                names << top->accessibleName();
        }
        return names;
    };
    QCOMPARE(visibleCards(), QStringList{QStringLiteral("微信咨询二维码")});
    QVERIFY(window->isActiveWindow());
    QCOMPARE(spokenName(pressTab()), QStringLiteral("公众号"));
    QCOMPARE(visibleCards(), QStringList{QStringLiteral("关注Lumio公众号二维码")});
    pressTab();
    QTRY_VERIFY_WITH_TIMEOUT(visibleCards().isEmpty(), 30000);
}

void KeyboardAccessTest::everyControlOfEachPageHasARoleAndAName_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("selection page") << 0;
    QTest::newRow("payment page") << 1;
    QTest::newRow("paid page") << 2;
}

void KeyboardAccessTest::everyControlOfEachPageHasARoleAndAName()
{
    QFETCH(int, page);
    auto window = readyWindow();
    if (page == 1)
        toPaymentPage(*window);
    else if (page == 2)
        toPaidPage(*window);

    QList<ReaderEntry> entries;
    collectInteractive(QAccessible::queryAccessibleInterface(window.get()), entries);
    QStringList names;
    for (const ReaderEntry &entry : qAsConst(entries)) {
        QVERIFY2(entry.role != QAccessible::NoRole && entry.role != QAccessible::Client,
                 qPrintable(entry.className + QStringLiteral(" ") + entry.name));
        QVERIFY2(!entry.name.trimmed().isEmpty(), qPrintable(entry.className + QStringLiteral(" in ") + names.join(QLatin1Char('|'))));
        names << entry.given;
    }
    // The painted side bar is in the tree on every page, as buttons.
    for (const QString &side : {QStringLiteral("在线客服"), QStringLiteral("微信客服"), QStringLiteral("公众号"),
                                QStringLiteral("我的订单")})
        QVERIFY2(names.contains(side), qPrintable(side));
    const QStringList expected = page == 0   ? QStringList{QStringLiteral("Tessara 版本"), QStringLiteral("手机号")}
                                 : page == 1 ? QStringList{QStringLiteral("支付宝支付"), QStringLiteral("返回修改")}
                                             : QStringList{QStringLiteral("点击下载"), QStringLiteral("（点击复制）"),
                                                           QStringLiteral("常见问题"), QStringLiteral("我的订单")};
    for (const QString &name : expected)
        QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" in ") + names.join(QLatin1Char('|'))));
}

void KeyboardAccessTest::qrCodeIsNamedAfterTheMethodShown()
{
    auto window = readyWindow();
    toPaymentPage(*window);
    const auto qrNamed = [&](const QString &name) {
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (label->isVisible() && spokenName(label) == name)
                return true;
        }
        return false;
    };
    QVERIFY(qrNamed(QStringLiteral("支付宝支付二维码")));
    QPushButton *wechat = named<QPushButton>(window.get(), QStringLiteral("微信支付"));
    QVERIFY(wechat);
    wechat->setFocus(Qt::TabFocusReason);
    QTest::keyClick(wechat, Qt::Key_Return);
    QVERIFY(qrNamed(QStringLiteral("微信支付二维码")));
    QVERIFY(!qrNamed(QStringLiteral("支付宝支付二维码")));
}

void KeyboardAccessTest::mainButtonAndReturningCardAreNamedAfterWhatTheySay()
{
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-OLD"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("t"), server.url(QStringLiteral("/files/a.zip")),
                                                            QStringLiteral("a.zip"))})));
    auto window = readyWindow();
    QVERIFY(named<QPushButton>(window.get(), QStringLiteral("立即激活 ￥99")));
    auto *phone = named<QLineEdit>(window.get(), QStringLiteral("手机号"));
    QTest::keyClicks(phone, kPhone);
    // The silent lookup finds the number's order: the card and the main button say so, and so do their names.
    QTRY_VERIFY_WITH_TIMEOUT(named<QPushButton>(window.get(), QStringLiteral("你已购买 Tessara 2022 ／ 重新下载 ›")),
                             10000);
    QVERIFY(named<QPushButton>(window.get(), QStringLiteral("重新下载")));
}

void KeyboardAccessTest::withoutTheListTheBannerBreaksAtItsCommaAndTheListSaysWhy()
{
    server.setReply("/api/soft/products", Reply::text("down", 500));
    MainWindowOptions options = fixture.options();
    options.requestTimeoutMs = 3000;
    MainWindow window(options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PhraseLabel *banner = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (banner = window.findChild<PhraseLabel *>()) && banner->isVisible()
            && banner->text() == QStringLiteral("无法连接服务器，请检查网络后点击重试。"),
        15000);
    QCOMPARE(banner->linesFor(banner->contentsRect().width()),
             (QStringList{QStringLiteral("无法连接服务器，"), QStringLiteral("请检查网络后点击重试。")}));
    // The empty version list is not blank: it points at the banner.
    auto *combo = window.findChild<QComboBox *>();
    QCOMPARE(combo->count(), 0);
    QCOMPARE(combo->placeholderText(), QStringLiteral("暂无可选版本，请查看下方提示"));
    QVERIFY(banner->mapTo(&window, QPoint(0, 0)).y() > combo->mapTo(&window, QPoint(0, 0)).y());
}

void KeyboardAccessTest::longSaveFolderIsElidedInTheMiddleWithTheWholeAsTooltip()
{
    auto window = readyWindow();
    auto *folder = qobject_cast<PathField *>(named<QLineEdit>(window.get(), QStringLiteral("保存位置")));
    QVERIFY(folder);
    const QString path = saveDir->path() + QStringLiteral("/一个名字很长很长的文件夹/再一层很长的文件夹/Tessara_Setup");
    folder->setText(path);
    QCOMPARE(folder->text(), path);
    QCOMPARE(folder->toolTip(), path);
    QVERIFY(folder->shownText().contains(QChar(0x2026)));
    QVERIFY(folder->shownText().endsWith(QStringLiteral("Tessara_Setup")));
}

void KeyboardAccessTest::wholePurchaseRoadByKeyboardAlone()
{
    ZipBuilder builder;
    builder.add("setup.exe", QByteArray(64 * 1024, 'x')).add("readme.txt", "read me");
    QTemporaryDir scratch;
    QVERIFY(builder.write(scratch.filePath(QStringLiteral("a.zip"))));
    QFile zip(scratch.filePath(QStringLiteral("a.zip")));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    server.setReply("/files/a.zip", Reply::file(zip.readAll()));
    // Every box and dialog is answered with Enter, as a user at the keyboard would.
    answerer.reset();
    QStringList boxes;
    QTimer keys;
    connect(&keys, &QTimer::timeout, this, [&boxes] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || qobject_cast<QMenu *>(modal))
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            boxes << box->windowTitle();
        else
            boxes << QString::fromLatin1(modal->metaObject()->className());
        QWidget *target = QApplication::focusWidget() && modal->isAncestorOf(QApplication::focusWidget())
                              ? QApplication::focusWidget()
                              : modal;
        QTest::keyClick(target, Qt::Key_Return);
    });
    keys.start(50);

    auto window = readyWindow();
    QWidget *phone = named<QLineEdit>(window.get(), QStringLiteral("手机号"));
    QVERIFY(phone);
    // Tab down the page to the phone field, type the number, Tab on to the main button, Enter.
    QApplication::setActiveWindow(window.get());
    QWidget *focused = QApplication::focusWidget();
    for (int i = 0; i < 12 && focused != phone; ++i)
        focused = pressTab();
    QCOMPARE(focused, phone);
    QTest::keyClicks(phone, kPhone);
    QWidget *button = pressTab();
    QCOMPARE(button, window->findChild<QWidget *>(QStringLiteral("mainButton")));
    QTest::keyClick(button, Qt::Key_Return);
    auto *stack = window->findChild<QStackedWidget *>();
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 1, 10000);

    // Paid: the paid page comes, its download button takes the focus.
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-KEYS"), QStringLiteral("Tessara 2022"),
                                                            QStringLiteral("t"), server.url(QStringLiteral("/files/a.zip")),
                                                            QStringLiteral("a.zip"))})));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 2, 15000);
    auto *download = window->findChild<QPushButton *>(QStringLiteral("downloadButton"));
    QVERIFY(download);
    QTRY_COMPARE_WITH_TIMEOUT(window->focusWidget(), static_cast<QWidget *>(download), 30000);

    // Enter downloads (the reminder and "下载完成" answered with Enter), Enter again extracts and opens.
    QTest::keyClick(download, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(download->text(), QStringLiteral("打 开 文 件"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.contains(QStringLiteral("下载完成")), 30000);
    QVERIFY(boxes.contains(QStringLiteral("AvReminderDialog")));
    // The focus left the button while it took no click; Shift+Tab goes back up to it.
    for (int i = 0; i < 6 && window->focusWidget() != download; ++i)
        QTest::keyClick(window->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(download));
    QTest::keyClick(download, Qt::Key_Return);
    const QString extracted = QDir(saveDir->path()).filePath(QStringLiteral("a_解压"));
    QTRY_COMPARE_WITH_TIMEOUT(opener->folders, QStringList {extracted}, 20000);
    QVERIFY(QFile::exists(extracted + QStringLiteral("/setup.exe")));
}

QTEST_MAIN(KeyboardAccessTest)
#include "tst_keyboardaccess.moc"
