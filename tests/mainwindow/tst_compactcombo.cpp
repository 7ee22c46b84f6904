// The version list: its list drops down below it, and picking a row leaves no hover look behind.

#include "mainwindow/compactcombo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QtTest>

class CompactComboTest : public QObject
{
    Q_OBJECT

private slots:
    void listDropsDownBelowTheFieldWhereverTheCurrentRowIs_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("fieldTop");
        QTest::addColumn<bool>("below");
        QTest::newRow("the last row current, room below") << 3 << 100 << true;
        QTest::newRow("the first row current, room below") << 0 << 100 << true;
        QTest::newRow("no room below the field: above it") << 3 << -1 << false;
    }
    void listDropsDownBelowTheFieldWhereverTheCurrentRowIs()
    {
        QFETCH(int, current);
        QFETCH(int, fieldTop);
        QFETCH(bool, below);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        window.setGeometry(available.x() + 20, available.y(), 300, available.height());
        CompactCombo combo(&window);
        combo.setStyleSheet(QStringLiteral("QComboBox{padding:0 10px;}QComboBox QAbstractItemView::item{height:32px;}"));
        for (const char *name : {"Tessara 2019", "Tessara 2020", "Tessara 2021", "Tessara 2022  [推荐]"})
            combo.addItem(QString::fromUtf8(name));
        combo.setCurrentIndex(current);
        combo.setGeometry(10, fieldTop >= 0 ? fieldTop : available.height() - 50, 260, 42);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        combo.showPopup();
        QWidget *popup = combo.view()->window();
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 30000);
        const QRect field(combo.mapToGlobal(QPoint(0, 0)), combo.size());
        const QRect list = popup->geometry();
        if (below)
            QCOMPARE(list.top(), field.bottom() + 1);
        else
            QCOMPARE(list.bottom(), field.top() - 1);
        QVERIFY(available.contains(list));
        combo.hidePopup();
    }

    void pickingARowLeavesNoHoverLookOnTheField()
    {
        QWidget window;
        window.resize(300, 200);
        CompactCombo combo(&window);
        combo.addItem(QStringLiteral("Tessara 2021"));
        combo.addItem(QStringLiteral("Tessara 2022"));
        combo.setGeometry(10, 10, 260, 42);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The mouse was over the field when it opened the list, and then picked a row far below.
        combo.setAttribute(Qt::WA_UnderMouse, true);
        QCursor::setPos(window.mapToGlobal(QPoint(150, 180)));
        combo.showPopup();
        combo.hidePopup();
        QVERIFY(!combo.testAttribute(Qt::WA_UnderMouse));
        QVERIFY(!combo.underMouse());

        // Closed with the mouse still over the field, the field stays hovered.
        QCursor::setPos(combo.mapToGlobal(QPoint(20, 20)));
        combo.showPopup();
        combo.hidePopup();
        QVERIFY(combo.underMouse());
    }
};

QTEST_MAIN(CompactComboTest)
#include "tst_compactcombo.moc"
