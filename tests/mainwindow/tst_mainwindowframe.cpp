// The main window's frame: fixed size, header bar, left column with the page stack, side bar place.

#include "diag/logging.h"
#include "mainwindow/mainwindow.h"
#include "testhttpserver.h"
#include "widgets/sidebar.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QtTest>

class MainWindowFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowHasItsTitleAndFixedSize();
    void headerBarShowsBadgeNameAndSuffix();
    void leftColumnHoldsThreePagesAndTheMakerLabel();
    void sideBarFloatsOverTheRightEdge();
    void windowIsCentredOnThePrimaryScreen();
    void layoutDiagnosticsAreLoggedAfterConstruction();

private:
    QString startupLog() const { return applicationDirectory() + QLatin1String("/startup_log.txt"); }

    // The frame is looked at while the product list is still loading, whatever answers on the
    // build-time backend address of this machine: the window asks a backend of the test's own,
    // which holds every answer back.
    MainWindowOptions options;
    TestHttpServer backend;
};

void MainWindowFrameTest::initTestCase()
{
    backend.setReply("/api/soft/init", TestHttpServer::Reply::silent());
    backend.setReply("/api/soft/products", TestHttpServer::Reply::silent());
    QVERIFY(backend.start());
    options.backendHost = backend.host();
}

void MainWindowFrameTest::init()
{
    QFile::remove(startupLog());
}

void MainWindowFrameTest::cleanup()
{
    backend.releaseDelayedReplies();
}

void MainWindowFrameTest::windowHasItsTitleAndFixedSize()
{
    MainWindow window(options);
    QCOMPARE(window.windowTitle(), QStringLiteral("Orvane Tessara 安装助手"));
    QCOMPARE(window.size(), QSize(920, 660));
    QCOMPARE(window.minimumSize(), QSize(920, 660));
    QCOMPARE(window.maximumSize(), QSize(920, 660));
}

void MainWindowFrameTest::headerBarShowsBadgeNameAndSuffix()
{
    MainWindow window(options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList texts;
    QLabel *badge = nullptr;
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (label->parentWidget()->parentWidget() == &window && label->parentWidget()->height() == 56)
            texts << label->text();
        if (label->text() == QLatin1String("Ts"))
            badge = label;
    }
    QCOMPARE(texts, QStringList({QStringLiteral("Ts"), QStringLiteral("Orvane Tessara"), QStringLiteral(" 安装助手")}));
    QVERIFY(badge);
    QCOMPARE(badge->size(), QSize(22, 22));
    QCOMPARE(badge->parentWidget()->geometry(), QRect(0, 0, 920, 56));
}

void MainWindowFrameTest::leftColumnHoldsThreePagesAndTheMakerLabel()
{
    MainWindow window(options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *stack = window.findChild<QStackedWidget *>();
    QVERIFY(stack);
    QCOMPARE(stack->count(), 3);
    QCOMPARE(stack->currentIndex(), 0);

    QLabel *maker = nullptr;
    for (QLabel *label : window.findChildren<QLabel *>())
        if (label->text() == QLatin1String("ORVANE"))
            maker = label;
    QVERIFY(maker);
    QWidget *column = maker->parentWidget();
    QCOMPARE(column->width(), 330);
    QCOMPARE(column->mapTo(&window, QPoint(0, 0)), QPoint(0, 56));
    QCOMPARE(column->height(), 660 - 56);
    QVERIFY(column->isAncestorOf(stack));
    // The maker label sits at the bottom of the column, below the pages.
    QCOMPARE(maker->geometry().bottom(), column->height() - 1);
}

void MainWindowFrameTest::sideBarFloatsOverTheRightEdge()
{
    MainWindow window(options);
    auto *sideBar = window.findChild<SideBar *>();
    QVERIFY(sideBar);
    QCOMPARE(sideBar->parentWidget(), &window);
    QCOMPARE(sideBar->geometry(), QRect(838, 191, 72, 333));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Raised above its siblings: the last child widget is painted on top.
    QWidget *topmost = nullptr;
    for (QObject *child : window.children())
        if (child->isWidgetType())
            topmost = static_cast<QWidget *>(child);
    QCOMPARE(topmost, sideBar);
}

void MainWindowFrameTest::windowIsCentredOnThePrimaryScreen()
{
    MainWindow window(options);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Both centres are taken as position plus half the size, halves rounded toward zero.
    QCOMPARE(window.pos(),
             QPoint(available.x() + available.width() / 2 - 460, available.y() + available.height() / 2 - 330));
}

void MainWindowFrameTest::layoutDiagnosticsAreLoggedAfterConstruction()
{
    MainWindow window(options);
    window.show();
    const auto diagnostics = [this] {
        QFile file(startupLog());
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList lines;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QString message = line.mid(14);
            if (message.startsWith(QStringLiteral("布局诊断: ")) || (!lines.isEmpty() && message.startsWith(QLatin1String("  "))))
                lines << message;
        }
        return lines;
    };
    QCOMPARE(diagnostics(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(diagnostics().size() == 14, 10000);
    const QStringList lines = diagnostics();
    // The version list fills the column inside the page's margins of 24 pixels.
    QVERIFY2(lines.first().startsWith(QStringLiteral("布局诊断: 下拉框宽=282 页面min宽=[")), qPrintable(lines.first()));
    QVERIFY2(lines.first().endsWith(QStringLiteral(" 左列=330")), qPrintable(lines.first()));
    QCOMPARE(lines.first().count(QLatin1Char(',')), 2);

    // One line per widget of the selection page, in layout order: class, horizontal policy, visible.
    const QStringList expected = {
        QStringLiteral("QLabel policyH=5 visible=1"),        QStringLiteral("QComboBox policyH=13 visible=1"),
        QStringLiteral("QWidget policyH=5 visible=0"),       QStringLiteral("QWidget policyH=5 visible=1"),
        QStringLiteral("QPushButton policyH=13 visible=0"),  QStringLiteral("QWidget policyH=5 visible=1"),
        QStringLiteral("QWidget policyH=5 visible=1"),       QStringLiteral("QLabel policyH=5 visible=1"),
        QStringLiteral("QLabel policyH=5 visible=1"),        QStringLiteral("QLineEdit policyH=7 visible=1"),
        QStringLiteral("QPushButton policyH=13 visible=1"),  QStringLiteral("QLabel policyH=5 visible=1"),
        QStringLiteral("ProgressPanel policyH=5 visible=0"),
    };
    static const QRegularExpression pattern(QStringLiteral("^  控件\\[(\\w+)\\] minW=(\\d+) (policyH=\\d+ visible=[01])$"));
    QStringList seen;
    for (const QString &line : lines.mid(1)) {
        const QRegularExpressionMatch match = pattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        seen << match.captured(1) + QLatin1Char(' ') + match.captured(3);
    }
    QCOMPARE(seen, expected);
    // The compact version list asks for 60 pixels at least, whatever its entries.
    QVERIFY2(lines.at(2).contains(QStringLiteral(" minW=60 ")), qPrintable(lines.at(2)));
}

QTEST_MAIN(MainWindowFrameTest)
#include "tst_mainwindowframe.moc"
