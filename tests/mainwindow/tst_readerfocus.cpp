// Where the keyboard focus goes when the control that was used is disabled while it works, and what
// the accessible interfaces of the program's own controls tell a reader.

#include "diag/logging.h"
#include "flowtestsupport.h"
#include "widgets/progresspanel.h"
#include "mainwindow/mainwindow.h"
#include "testhttpserver.h"
#include "widgets/sidebar.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Reply = TestHttpServer::Reply;

// A test sets the server's replies and the opener, builds a window with readyWindow(), then moves
// it from page to page with orderByClick() and payOrder(). In the page stack index 0 is the
// selection page, 1 the payment page and 2 the paid page. The checks inside the helpers return
// from the helper alone, so after a failure there the calling test runs on.
class ReaderFocusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(server.start()); }
    void init();
    void focusStaysOnThePageThroughOrderAndDownload();
    void openingTheFolderShowsTheBusyCursorUntilTheBox();
    void theSelectionPageFitsDuringADownload();
    void controlsTellAReaderWhatTheyAre_data();
    void controlsTellAReaderWhatTheyAre();

private:
    std::unique_ptr<MainWindow> readyWindow();
    // From the selection page to the payment page, by a click on the main button.
    void orderByClick(MainWindow &window);
    // The order is paid, with its archive at /files/a.zip: on to the paid page.
    void payOrder(MainWindow &window);
    // False as well when no widget of the program has the focus, as while the window is inactive.
    // A caller that needs a real answer has to see to the window's activation first. The side bar
    // itself does not count, since a widget is not its own ancestor.
    bool focusInSideBar(MainWindow &window) const
    {
        QWidget *focused = QApplication::focusWidget();
        return focused && window.findChild<SideBar *>()->isAncestorOf(focused);
    }

    TestHttpServer server;
    // Shared with the window through its options, so a test can read what was opened while the
    // window still holds the opener.
    std::shared_ptr<RecordingOpener> opener;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> saveDir;
};

// Runs before each test function and each data row. Removing phone.txt lets the window start
// without a remembered number, and the new objects start with nothing recorded. The window of the
// test before was a local of that test, so it is gone by the time its folder is replaced here.
void ReaderFocusTest::init()
{
    QFile::remove(applicationDirectory() + QStringLiteral("/phone.txt"));
    server.clearReplies();
    server.setReply("/api/soft/init", Reply::json(R"({"data":{"advice":"http://127.0.0.1:9/s","service":""}})"));
    server.setReply("/api/soft/products",
                    Reply::json(R"({"data":{"products":[{"id":25,"name":"Tessara 2025","version":"2025","brief":"","price":99}]}})"));
    server.setReply("/api/soft/orders", Reply::json(ordersAnswer()));
    Reply created = Reply::json(createAnswer(server, QStringLiteral("SN-F")));
    // Slow enough for the disabled main button to be seen.
    created.delayMs = 600;
    server.setReply("/api/soft/create", created);
    // The order counts as unpaid until payOrder() turns this answer round, which keeps the window
    // on the payment page for as long as a test needs it there.
    server.setReply(checkPath, Reply::json(checkAnswer(false)));
    opener = std::make_shared<RecordingOpener>();
    answerer = std::make_unique<ModalAnswerer>();
    saveDir = std::make_unique<QTemporaryDir>();
}

// The results of both waits are dropped, because a function that returns a value cannot use the
// QTest macros that leave with a bare return. A window that did not get ready shows up as a
// failure in the test's own checks.
std::unique_ptr<MainWindow> ReaderFocusTest::readyWindow()
{
    MainWindowOptions options;
    options.backendHost = server.host();
    options.machine = MachineFacts {22631, 16, true};
    options.opener = opener;
    auto window = std::make_unique<MainWindow>(options);
    window->show();
    // QApplication::focusWidget() gives null while no window of the program is active, so the
    // focus checks depend on this activation.
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    window->findChild<QLineEdit *>(QStringLiteral("savePathEdit"))->setText(saveDir->path());
    // The version list becoming enabled is taken as the sign that the products have arrived.
    auto *combo = window->findChild<QComboBox *>();
    (void)QTest::qWaitFor([&] { return combo->isEnabled(); }, 15000);
    return window;
}

void ReaderFocusTest::orderByClick(MainWindow &window)
{
    window.findChild<QLineEdit *>(QStringLiteral("phoneEdit"))->setText(QStringLiteral("13812345678"));
    auto *main = window.findChild<QPushButton *>(QStringLiteral("mainButton"));
    QTRY_VERIFY_WITH_TIMEOUT(main->isEnabled(), 30000);
    main->click();
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QStackedWidget *>()->currentIndex(), 1, 10000);
}

void ReaderFocusTest::payOrder(MainWindow &window)
{
    // The order with its download address is in place before the check answers "paid", so a window
    // that asks for the orders on hearing of the payment finds it there.
    server.setReply("/api/soft/orders",
                    Reply::json(ordersAnswer({paidOrderJson(QStringLiteral("SN-F"), QStringLiteral("Tessara 2025"),
                                                            QStringLiteral("t"), server.url(QStringLiteral("/files/a.zip")),
                                                            QStringLiteral("a.bin"))})));
    server.setReply(checkPath, Reply::json(checkAnswer(true)));
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QStackedWidget *>()->currentIndex(), 2, 15000);
}

void ReaderFocusTest::focusStaysOnThePageThroughOrderAndDownload()
{
    auto window = readyWindow();
    auto *stack = window->findChild<QStackedWidget *>();
    auto *phone = window->findChild<QLineEdit *>(QStringLiteral("phoneEdit"));
    phone->setText(QStringLiteral("13812345678"));
    auto *main = window->findChild<QPushButton *>(QStringLiteral("mainButton"));
    main->setFocus(Qt::TabFocusReason);
    QTest::keyClick(main, Qt::Key_Return);
    // While the order is being created the button takes no click, and the focus waits on it: no
    // stop on the nameless page, none in the side bar.
    QTRY_VERIFY_WITH_TIMEOUT(!main->isEnabled(), 30000);
    // When a focused widget is disabled, Qt passes the focus on to the next one in the tab chain.
    // That the button still has it here shows that the window holds it in place. These checks have
    // to finish within the 600 ms that the create answer is held back.
    QVERIFY(!focusInSideBar(*window));
    QCOMPARE(QApplication::focusWidget(), main);
    // A second Enter does nothing: no service, no box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(opener->addresses.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), window->findChild<QPushButton *>(QStringLiteral("alipayButton")), 30000);

    // Paid: the download button starts a download and is disabled while it runs.
    Reply slow = Reply::file(QByteArray(300 * 1024, 'z'));
    // 300 KiB in pieces of 32 KiB make ten chunks, and 60 ms between them stretch the transfer to
    // over half a second, long enough to see the button disabled and the focus on the pause
    // button.
    slow.chunkSize = 32 * 1024;
    slow.chunkDelayMs = 60;
    server.setReply("/files/a.zip", slow);
    payOrder(*window);
    auto *download = window->findChild<QPushButton *>(QStringLiteral("downloadButton"));
    download->setFocus(Qt::TabFocusReason);
    QTest::keyClick(download, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!download->isEnabled(), 30000);
    // The window's own focus: the offscreen system gives the window no activation back after the
    // reminder has gone. It is on the pause button, which acts, not on the nameless page.
    QPushButton *pause = window->findChild<QWidget *>(QStringLiteral("paidPage"))->findChild<ProgressPanel *>()
                             ->findChild<QPushButton *>();
    QTRY_COMPARE_WITH_TIMEOUT(window->focusWidget(), pause, 30000);
    // focusInSideBar() asks for the application's focus widget, which is null in an inactive
    // window. Without this activation the check below would pass whatever the window did.
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 30000);
    QVERIFY(!focusInSideBar(*window));
    QVERIFY(opener->addresses.isEmpty());
    // Done: "下载完成" asks for 「打开文件」, and the focus is back on that very button.
    QTRY_VERIFY_WITH_TIMEOUT(answerer->count(QStringLiteral("information")) >= 1, 15000);
    QCOMPARE(answerer->seen.last().title, QStringLiteral("下载完成"));
    QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(window->focusWidget(), download, 30000);
    QCOMPARE(download->text(), QStringLiteral("打 开 文 件"));
}

// The opener that takes its time, and notes the cursor shown meanwhile.
class SlowOpener : public RecordingOpener
{
public:
    // Samples the cursor in the middle of the call, the one moment at which a busy cursor can be
    // seen from here. With no override cursor set it notes the arrow. The false return reports a
    // failure, which is what brings up the box with the folder's location.
    bool openFolder(const QString &folderPath) override
    {
        cursorWhileOpening = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
        RecordingOpener::openFolder(folderPath);
        return false;
    }
    Qt::CursorShape cursorWhileOpening = Qt::ArrowCursor;
};

void ReaderFocusTest::openingTheFolderShowsTheBusyCursorUntilTheBox()
{
    auto slow = std::make_shared<SlowOpener>();
    // Has to come before readyWindow(), which copies the pointer into the window's options.
    opener = slow;
    auto window = readyWindow();
    auto *stack = window->findChild<QStackedWidget *>();
    orderByClick(*window);
    payOrder(*window);
    // While the box is up the cursor is the ordinary one again.
    bool busyOverBox = false;
    // The click below returns after the box has been answered, so the box can be watched only from
    // its own event loop, where this timer goes on firing. The flag is set and not cleared again,
    // so one busy tick is enough to fail the test.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (QApplication::activeModalWidget() && QApplication::overrideCursor())
            busyOverBox = true;
    });
    watch.start(1);
    // If no button carries this caption nothing is clicked, and the cursor check below fails
    // because the noted shape is still the arrow.
    for (QPushButton *button : stack->widget(2)->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("打开文件所在文件夹"))
            button->click();
    }
    QCOMPARE(slow->cursorWhileOpening, Qt::WaitCursor);
    QVERIFY(!busyOverBox);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(answerer->seen.last().text.startsWith(QStringLiteral("无法打开文件夹，请手动打开以下位置：")));
}

void ReaderFocusTest::theSelectionPageFitsDuringADownload()
{
    auto window = readyWindow();
    auto *stack = window->findChild<QStackedWidget *>();
    orderByClick(*window);
    Reply slow = Reply::file(QByteArray(2 * 1024 * 1024, 'z'));
    // 2 MiB in pieces of 16 KiB make 128 chunks, at 100 ms apart close to 13 seconds, so the
    // download is still running when the page is measured.
    slow.chunkSize = 16 * 1024;
    slow.chunkDelayMs = 100;
    server.setReply("/files/a.zip", slow);
    payOrder(*window);
    window->findChild<QPushButton *>(QStringLiteral("downloadButton"))->click();
    auto *panel = stack->widget(0)->findChild<QWidget *>(QStringLiteral("selectionProgressPanel"));
    // The selection page is hidden behind the paid page at this point, so isVisible() would be
    // false. isVisibleTo() asks whether the panel would show if its page did.
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisibleTo(stack->widget(0)), 10000);
    for (QPushButton *button : stack->widget(2)->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("返回首页重新选择"))
            button->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 0, 30000);
    QTest::qWait(100);
    // Everything from the title down to the panel in view, nothing scrolled away.
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("pageScroll"));
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    // A maximum of 0 means the content is no taller than the viewport. The value alone could be 0
    // on a page that does scroll but stands at its top.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    const QRect seen(QPoint(0, 0), scroll->viewport()->size());
    const QRect panelArea(panel->mapTo(scroll->viewport(), QPoint(0, 0)), panel->size());
    QVERIFY2(seen.contains(panelArea), qPrintable(QStringLiteral("%1 in %2").arg(panelArea.bottom()).arg(seen.bottom())));
    server.releaseDelayedReplies();
}

// An empty objectName stands for the window itself, the prefix "side:" for a direct child of the
// side bar sought by its accessible name, and anything else for a widget's object name. The column
// pressable says whether the press action is among those offered.
void ReaderFocusTest::controlsTellAReaderWhatTheyAre_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pressable");
    QTest::newRow("the window is a frame") << QString() << int(QAccessible::Window) << QStringLiteral("Orvane Tessara 安装助手") << false;
    QTest::newRow("the version list says what it lists") << QStringLiteral("productCombo") << int(QAccessible::ComboBox)
                                                          << QStringLiteral("Tessara 版本") << true;
    QTest::newRow("the requirement lines are read with the warning") << QStringLiteral("requirementLabel")
                                                                     << int(QAccessible::StaticText)
                                                                     << QStringLiteral("• Windows 10 21H2（64 位）/ 11\n• 硬盘 3.6 GB 以上") << false;
    QTest::newRow("a side button is a button a reader presses") << QStringLiteral("side:我的订单") << int(QAccessible::Button)
                                                                << QStringLiteral("我的订单") << true;
    QTest::newRow("a side button that only shows its card offers no press") << QStringLiteral("side:微信客服")
                                                                            << int(QAccessible::Button)
                                                                            << QStringLiteral("微信客服") << false;
    QTest::newRow("so does the other one") << QStringLiteral("side:公众号") << int(QAccessible::Button)
                                           << QStringLiteral("公众号") << false;
    QTest::newRow("the service link is a link") << QStringLiteral("payServiceLink") << int(QAccessible::Link)
                                                << QStringLiteral("支付遇到问题？联系客服") << true;
    QTest::newRow("the copy link says what it shows") << QStringLiteral("copyLink") << int(QAccessible::Link)
                                                      << QStringLiteral("（点击复制）") << true;
    QTest::newRow("a spaced caption is read as a word") << QStringLiteral("downloadButton") << int(QAccessible::Button)
                                                        << QStringLiteral("点击下载") << true;
}

void ReaderFocusTest::controlsTellAReaderWhatTheyAre()
{
    QFETCH(QString, objectName);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(bool, pressable);
    auto window = readyWindow();
    QObject *object = window.get();
    if (objectName.startsWith(QLatin1String("side:"))) {
        // mid(5) cuts off the five characters of "side:". If no child has the name, object stays
        // the window, and the row fails on its role, Window in place of Button.
        for (QWidget *child : window->findChild<SideBar *>()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->accessibleName() == objectName.mid(5))
                object = child;
        }
    } else if (!objectName.isEmpty()) {
        object = window->findChild<QWidget *>(objectName);
    }
    QVERIFY(object);
    // Qt keeps and owns the interface it returns, so it must not be deleted here.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    QVERIFY(face);
    QCOMPARE(int(face->role()), role);
    QString spoken = face->text(QAccessible::Name);
    // The label's text goes on after the requirement lines with the warning, so its beginning is
    // compared. The other roles have to match in full.
    if (role == int(QAccessible::StaticText))
        QVERIFY2(spoken.startsWith(name), qPrintable(spoken));
    else
        QCOMPARE(spoken, name);
    // A control without actions may give null here, which counts as not pressable.
    QAccessibleActionInterface *actions = face->actionInterface();
    QCOMPARE(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()), pressable);
}

QTEST_MAIN(ReaderFocusTest)
#include "tst_readerfocus.moc"
