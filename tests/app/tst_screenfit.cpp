// The scale cap that keeps the window on a screen too small for it at the system's scale.

#include "app/screenfit.h"

#include <QtTest>

class ScreenFitTest : public QObject
{
    Q_OBJECT

private slots:
    void scaleIsCappedOnlyWhereTheWindowWouldNotFit_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("factor");
        // The window is 920 × 660 and its frame is allowed 16 × 40, so 936 × 700 logical pixels.
        QTest::newRow("100 % on 1920 × 1040 fits") << QSize(1920, 1040) << 1.0 << 1.0;
        QTest::newRow("150 % on 2400 × 1452 fits") << QSize(2400, 1452) << 1.5 << 1.0;
        QTest::newRow("150 % on 1920 × 1008 is capped by the height") << QSize(1920, 1008) << 1.5 << 1008.0 / 1050.0;
        QTest::newRow("150 % on 1366 × 1400 is capped by the width") << QSize(1366, 1400) << 1.5 << 1366.0 / 1404.0;
        QTest::newRow("200 % on 1920 × 1040 is capped to 148 %") << QSize(1920, 1040) << 2.0 << 1040.0 / 1400.0;
        QTest::newRow("125 % on 1280 × 680 is never taken below 100 %") << QSize(1280, 680) << 1.25 << 0.8;
        QTest::newRow("100 % on a small screen stays 100 %") << QSize(800, 600) << 1.0 << 1.0;
        QTest::newRow("a screen without a size changes nothing") << QSize() << 1.5 << 1.0;
    }
    void scaleIsCappedOnlyWhereTheWindowWouldNotFit()
    {
        QFETCH(QSize, available);
        QFETCH(qreal, scale);
        QFETCH(qreal, factor);
        const qreal got = fittingScaleFactor(QSize(920, 660), available, scale);
        QVERIFY2(qAbs(got - factor) < 1e-9, qPrintable(QString::number(got, 'f', 6)));
        if (got < 1.0) {
            // The window and its frame then fit in device pixels, to the pixel.
            const QSizeF framed = QSizeF(936, 700) * scale * got;
            const bool fits = framed.width() <= available.width() + 1e-6 && framed.height() <= available.height() + 1e-6;
            QVERIFY(fits || qFuzzyCompare(scale * got, 1.0));
        }
    }
};

QTEST_GUILESS_MAIN(ScreenFitTest)
#include "tst_screenfit.moc"
