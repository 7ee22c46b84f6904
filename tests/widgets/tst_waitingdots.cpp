#include "widgets/waitingdots.h"

#include <QImage>
#include <QTimer>
#include <QtTest>

namespace {
void tick(WaitingDots &dots, int times)
{
    auto *timer = dots.findChild<QTimer *>();
    for (int i = 0; i < times; ++i)
        QMetaObject::invokeMethod(timer, "timeout");
}
} // namespace

class WaitingDotsTest : public QObject
{
    Q_OBJECT

private slots:
    void angleWrapsBelowAFullTurn_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<double>("angle");
        QTest::newRow("start") << 0 << 0.0;
        QTest::newRow("one tick") << 1 << 6.4;
        QTest::newRow("last before the turn") << 56 << 358.4;
        QTest::newRow("first after the turn") << 57 << 4.8;
        QTest::newRow("second turn") << 113 << 3.2;
    }
    void angleWrapsBelowAFullTurn()
    {
        QFETCH(int, ticks);
        QFETCH(double, angle);
        WaitingDots dots;
        for (int i = 0; i < ticks; ++i) {
            tick(dots, 1);
            QVERIFY(dots.currentAngle() >= 0.0 && dots.currentAngle() < 360.0);
        }
        QVERIFY2(qAbs(dots.currentAngle() - angle) < 1e-9, qPrintable(QString::number(dots.currentAngle(), 'g', 17)));
    }

    void stopKeepsThePositionForTheNextStart()
    {
        QWidget host;
        auto *dots = new WaitingDots(&host);
        host.show();
        QCOMPARE(dots->size(), QSize(24, 24));
        auto *timer = dots->findChild<QTimer *>();
        QCOMPARE(timer->interval(), 16);
        QVERIFY(!timer->isActive());

        dots->start();
        QVERIFY(timer->isActive());
        QVERIFY(dots->isVisible());
        dots->stop();
        QVERIFY(!timer->isActive());
        QVERIFY(!dots->isVisible());

        tick(*dots, 10);
        const qreal stoppedAt = dots->currentAngle();
        dots->stop();
        dots->start();
        QCOMPARE(dots->currentAngle(), stoppedAt);
        QTRY_VERIFY_WITH_TIMEOUT(dots->currentAngle() != stoppedAt, 30000);
    }

    void largestDotIsOnTopAndTheRingShrinksAnticlockwise()
    {
        WaitingDots dots;
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        dots.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Dot 0 (radius 1.6) straight up at (12, 3) covers its pixel fully, in the progress yellow.
        QCOMPARE(image.pixel(12, 3), qRgb(0xE6, 0xC2, 0x00));
        QCOMPARE(qAlpha(image.pixel(12, 12)), 0);
        // Dot 1 (radius 1.47) stands clockwise at upper right, dot 7 (0.69) at upper left.
        QVERIFY(qAlpha(image.pixel(18, 5)) > qAlpha(image.pixel(5, 5)));
        QVERIFY(qAlpha(image.pixel(5, 5)) > 0);
    }
};

QTEST_MAIN(WaitingDotsTest)
#include "tst_waitingdots.moc"
