#include "widgets/orderdialog.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The record's url contains the order number, so a record coming back with the wrong order would
// be noticed.
OrderDialog::Order makeOrder(const QString &sn, const QString &name, const QString &time, double price)
{
    OrderDialog::Order order;
    order.orderSn = sn;
    order.name = name;
    order.time = time;
    order.price = price;
    // Stands for the caller's full record, which must come back untouched.
    QVariantMap record;
    // The outer QString matters where string concatenation is set to use QStringBuilder: the sum
    // is then a builder object, which does not turn into a QVariant by itself.
    record.insert(QStringLiteral("url"), QString(QStringLiteral("http://127.0.0.1/") + sn));
    order.record = record;
    return order;
}

// A snapshot of one card's texts. The button still belongs to the dialog, so the pointer is good
// only until the cards are replaced.
struct Card
{
    QString title;
    QString line;
    QPushButton *button = nullptr;
};

// The cards as the list layout holds them, in order; the final stretch is checked separately.
QList<Card> cardsOf(OrderDialog &dialog)
{
    // Walks the layout instead of searching for children, because replaced cards leave the layout
    // at once but remain children of the dialog until their deferred deletion.
    QLayout *list = dialog.findChild<QScrollArea *>()->widget()->layout();
    QList<Card> cards;
    for (int i = 0; i < list->count(); ++i) {
        QWidget *card = list->itemAt(i)->widget();
        // The closing stretch is a layout item without a widget.
        if (!card)
            continue;
        const QList<QLabel *> labels = card->findChildren<QLabel *>();
        cards.append({labels.at(0)->text(), labels.at(1)->text(), card->findChild<QPushButton *>()});
    }
    return cards;
}

// spacerItem() is null for items that hold a widget. The count is tested first because an empty
// list has no last item to ask.
bool endsWithStretch(OrderDialog &dialog)
{
    QLayout *list = dialog.findChild<QScrollArea *>()->widget()->layout();
    return list->count() > 0 && list->itemAt(list->count() - 1)->spacerItem() != nullptr;
}

// When the list comes: before the dialog is shown, while it is shown (as over a slow network), or
// after a reopening that still shows the last list's cards.
enum class ListComes { BeforeShowing, AfterShowing, AfterReopening, EmptyAfterShowing };

// Looks at direct children only, which leaves out the labels inside the cards. Of those that
// remain, the first is the header and the second the status.
QString statusOf(OrderDialog &dialog)
{
    return dialog.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).at(1)->text();
}
} // namespace

class OrderDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy stores signal arguments as QVariants and needs the type registered before it can
    // record an Order.
    void initTestCase() { qRegisterMetaType<OrderDialog::Order>(); }

    void headerNamesThePhone()
    {
        OrderDialog dialog;
        QCOMPARE(dialog.size(), QSize(480, 560));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        dialog.setPhone(QStringLiteral("13800138000"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("我的订单"));
        QCOMPARE(dialog.findChild<QLabel *>()->text(), QStringLiteral("我的订单（手机号：13800138000）"));
    }

    void secondSetOrdersReplacesTheCards()
    {
        OrderDialog dialog;
        dialog.setLoading();
        dialog.setOrders({makeOrder(QStringLiteral("A1"), QStringLiteral("Tessara 2024"), QStringLiteral("2024-05-01 10:00"), 199),
                          makeOrder(QStringLiteral("A2"), QStringLiteral("Tessara 2023"), QStringLiteral("2024-05-02 11:00"), 29.9),
                          makeOrder(QStringLiteral("A3"), QStringLiteral("Tessara 2022"), QStringLiteral("2024-05-03 12:00"), 0)});
        QCOMPARE(statusOf(dialog), QString());
        QList<Card> cards = cardsOf(dialog);
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(0).title, QStringLiteral("Tessara 2024"));
        QCOMPARE(cards.at(1).title, QStringLiteral("Tessara 2023"));
        QCOMPARE(cards.at(2).title, QStringLiteral("Tessara 2022"));
        QCOMPARE(cards.at(1).line, QStringLiteral("订单号：A2　时间：2024-05-02 11:00　金额：￥29.90"));
        QCOMPARE(cards.at(2).line, QStringLiteral("订单号：A3　时间：2024-05-03 12:00　金额：￥0"));
        QVERIFY(endsWithStretch(dialog));

        dialog.setOrders({makeOrder(QStringLiteral("B1"), QStringLiteral("Tessara 2021"), QStringLiteral("t"), 1)});
        cards = cardsOf(dialog);
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.at(0).title, QStringLiteral("Tessara 2021"));
        QVERIFY(endsWithStretch(dialog));
        // The old cards go through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(dialog.findChild<QScrollArea *>()->widget()->findChildren<QPushButton *>().size(), 1);

        dialog.setOrders({});
        QVERIFY(cardsOf(dialog).isEmpty());
        QVERIFY(endsWithStretch(dialog));
    }

    void emptyFieldsShowDashes_data()
    {
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("time");
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        QTest::newRow("all empty") << QString() << QString() << QString() << 0.0 << "--"
                                   << "订单号：--　时间：--　金额：￥0";
        QTest::newRow("two decimals") << "S9" << "Tessara" << "昨天" << 29.9 << "Tessara"
                                      << "订单号：S9　时间：昨天　金额：￥29.90";
        // 19.999 rounds to 20.00 and is then shown as a whole amount, so the choice of decimals
        // must be made after rounding.
        QTest::newRow("rounded amount") << "S9" << "Tessara" << "t" << 19.999 << "Tessara"
                                        << "订单号：S9　时间：t　金额：￥20";
        // Filling a template by chained arg() calls would treat the %2 in the order number as a
        // place for the next value. All texts must come out exactly as they went in.
        QTest::newRow("placeholders in backend text stay as sent")
            << "X%2Y" << "N%1" << "%3" << 5.0 << "N%1" << "订单号：X%2Y　时间：%3　金额：￥5";
    }
    void emptyFieldsShowDashes()
    {
        QFETCH(QString, sn);
        QFETCH(QString, name);
        QFETCH(QString, time);
        QFETCH(double, price);
        QFETCH(QString, title);
        QFETCH(QString, line);
        OrderDialog dialog;
        dialog.setOrders({makeOrder(sn, name, time, price)});
        const QList<Card> cards = cardsOf(dialog);
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.at(0).title, title);
        QCOMPARE(cards.at(0).line, line);
    }

    void statusTextsLeaveTheCards()
    {
        OrderDialog dialog;
        dialog.setOrders({makeOrder(QStringLiteral("A1"), QStringLiteral("n"), QStringLiteral("t"), 1),
                          makeOrder(QStringLiteral("A2"), QStringLiteral("n"), QStringLiteral("t"), 1)});
        dialog.setPhone(QStringLiteral("13900139000"));
        // Neither loading nor an error text may remove the cards, so the orders already fetched
        // stay usable during a reload and after a failed one.
        dialog.setLoading();
        QCOMPARE(statusOf(dialog), QStringLiteral("加载中…"));
        QCOMPARE(cardsOf(dialog).size(), 2);
        dialog.setStatusText(QStringLiteral("获取订单失败，请检查网络后重试。"));
        QCOMPARE(statusOf(dialog), QStringLiteral("获取订单失败，请检查网络后重试。"));
        QCOMPARE(cardsOf(dialog).size(), 2);
    }

    void downloadButtonHandsBackTheWholeOrder()
    {
        QWidget owner;
        // Owned by the widget on the stack, which deletes it at the end of the test.
        auto *dialog = new OrderDialog(&owner);
        dialog->setOrders({makeOrder(QStringLiteral("A1"), QStringLiteral("first"), QStringLiteral("t"), 1),
                           makeOrder(QStringLiteral("A2"), QStringLiteral("second"), QStringLiteral("t"), 2)});
        dialog->show();
        QSignalSpy requested(dialog, &OrderDialog::downloadRequested);
        QPushButton *second = cardsOf(*dialog).at(1).button;
        QCOMPARE(second->text(), QStringLiteral("下载"));
        QCOMPARE(second->size(), QSize(72, 30));
        QTest::mouseClick(second, Qt::LeftButton);
        // The second click shows that the button stays usable and sends the same order again.
        QTest::mouseClick(second, Qt::LeftButton);
        QCOMPARE(requested.count(), 2);
        // qAsConst keeps the loop from detaching the spy's list, which would copy it.
        for (const QList<QVariant> &arguments : qAsConst(requested)) {
            const auto order = arguments.at(0).value<OrderDialog::Order>();
            QCOMPARE(order.orderSn, QStringLiteral("A2"));
            QCOMPARE(order.name, QStringLiteral("second"));
            QCOMPARE(order.price, 2.0);
            QCOMPARE(order.record.toMap().value(QStringLiteral("url")).toString(),
                     QStringLiteral("http://127.0.0.1/A2"));
        }
        // Asking for a download must not close the dialog. As a window of its own it counts as
        // visible although its owner was never shown.
        QVERIFY(dialog->isVisible());
    }

    void theFocusLandsOnTheFirstCardAtEveryOpening_data()
    {
        QTest::addColumn<int>("comes");
        QTest::addColumn<QString>("focused");
        QTest::newRow("list before the dialog shows") << int(ListComes::BeforeShowing) << "A1";
        QTest::newRow("list after the dialog shows") << int(ListComes::AfterShowing) << "A1";
        QTest::newRow("reopened: the old first card, then the new one") << int(ListComes::AfterReopening) << "B1";
        QTest::newRow("no orders: the close button") << int(ListComes::EmptyAfterShowing) << "关闭";
    }
    void theFocusLandsOnTheFirstCardAtEveryOpening()
    {
        QFETCH(int, comes);
        QFETCH(QString, focused);
        QWidget owner;
        owner.show();
        auto *dialog = new OrderDialog(&owner);
        const QVector<OrderDialog::Order> first = {
            makeOrder(QStringLiteral("A1"), QStringLiteral("first"), QStringLiteral("t"), 1),
            makeOrder(QStringLiteral("A2"), QStringLiteral("second"), QStringLiteral("t"), 2)};
        const auto comesAs = ListComes(comes);
        if (comesAs == ListComes::BeforeShowing || comesAs == ListComes::AfterReopening)
            dialog->setOrders(first);
        if (comesAs == ListComes::AfterReopening) {
            dialog->show();
            dialog->close();
        }
        dialog->setLoading();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // What the dialog gives the focus to as it is activated (the platform may activate it
        // later, or, offscreen, not at all): its own focus child.
        if (comesAs == ListComes::AfterReopening) {
            // The old first card holds the focus until the list comes.
            QCOMPARE(dialog->focusWidget(), cardsOf(*dialog).at(0).button);
            dialog->setOrders({makeOrder(QStringLiteral("B1"), QStringLiteral("new"), QStringLiteral("t"), 1)});
        } else if (comesAs == ListComes::AfterShowing) {
            dialog->setOrders(first);
        } else if (comesAs == ListComes::EmptyAfterShowing) {
            dialog->setOrders({});
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget *focus = dialog->focusWidget();
        QVERIFY(focus);
        auto *button = qobject_cast<QPushButton *>(focus);
        QVERIFY(button);
        const QList<Card> cards = cardsOf(*dialog);
        if (cards.isEmpty())
            QCOMPARE(button->text(), focused);
        else
            QCOMPARE(button, cards.at(0).button);
        if (!cards.isEmpty())
            QVERIFY(button->accessibleDescription().endsWith(QLatin1Char(' ') + cards.at(0).title));
        // Tab goes down the cards, then to 关闭.
        for (int i = 1; i < cards.size(); ++i) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            QCOMPARE(dialog->focusWidget(), cards.at(i).button);
        }
        if (!cards.isEmpty()) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            QCOMPARE(qobject_cast<QPushButton *>(dialog->focusWidget())->text(), QStringLiteral("关闭"));
        }
    }

    void eachCardSaysWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("description");
        QTest::newRow("a plain download") << QString() << "下载 Tessara 2024";
        QTest::newRow("the archive is on disk") << "打开文件" << "打开文件 Tessara 2024";
        QTest::newRow("part of it is kept") << "继续下载（48%）" << "继续下载（48%） Tessara 2024";
        QTest::newRow("downloaded before, gone since") << "重新下载" << "重新下载 Tessara 2024";
    }
    void eachCardSaysWhatAClickDoes()
    {
        QFETCH(QString, action);
        QFETCH(QString, description);
        OrderDialog dialog;
        OrderDialog::Order order = makeOrder(QStringLiteral("A1"), QStringLiteral("Tessara 2024"), QStringLiteral("t"), 1);
        order.action = action;
        dialog.setOrders({order});
        QCOMPARE(cardsOf(dialog).at(0).button->accessibleDescription(), description);
        QCOMPARE(cardsOf(dialog).at(0).button->text(), QStringLiteral("下载"));
    }

    void closeButtonAndEscapeCloseTheDialog_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("关闭 clicked") << false;
        QTest::newRow("Esc pressed") << true;
    }
    void closeButtonAndEscapeCloseTheDialog()
    {
        QFETCH(bool, escape);
        QWidget owner;
        owner.show();
        auto *dialog = new OrderDialog(&owner);
        dialog->setOrders({makeOrder(QStringLiteral("A1"), QStringLiteral("n"), QStringLiteral("t"), 1)});
        QSignalSpy requested(dialog, &OrderDialog::downloadRequested);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QPushButton *close = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("关闭"))
                close = button;
        }
        QVERIFY(close);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        // Neither closes by downloading.
        QCOMPARE(requested.count(), 0);
    }
};

QTEST_MAIN(OrderDialogTest)
#include "tst_orderdialog.moc"
