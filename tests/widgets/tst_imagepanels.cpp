#include "widgets/avreminderdialog.h"
#include "widgets/rightimagepanel.h"
#include "widgets/translucentpage.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
// The first two are the panel's own flat colours, which are mostly compared exactly. The other
// three occur only in the generated pictures.
const QRgb kFill = qRgb(0xF5, 0xF5, 0xF0);
const QRgb kDivider = qRgb(0xE0, 0xE0, 0xE0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 200, 0);

// The widget is never shown: grab() lays it out and paints it at the size just set. The tests use
// widget coordinates directly as pixel positions, which agree at a screen scale of 100 %.
QImage render(QWidget &widget, const QSize &size)
{
    widget.resize(size);
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Meant for pixels from scaled or blended pictures, where rounding can move a channel by one or
// two.
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2 && qAbs(qBlue(a) - qBlue(b)) <= 2;
}
} // namespace

class ImagePanelsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // A picture split in two colours, across (top red, bottom blue) or along (left red, right blue).
    QString twoColours(const QString &name, const QSize &size, bool across)
    {
        QImage image(size, QImage::Format_RGB32);
        // With a 100 × 50 picture split across, rows 0 to 24 are red and rows 25 to 49 blue; split
        // along, columns 0 to 49 are red and the rest blue.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, (across ? y < size.height() / 2 : x < size.width() / 2) ? kRed : kBlue);
        const QString path = dir.filePath(name);
        image.save(path);
        return path;
    }

    // One colour all over, so scaling cannot change it and the sampled pixels show just where the
    // picture lies.
    QString solid(const QString &name, const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(kGreen);
        const QString path = dir.filePath(name);
        image.save(path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void everyPictureIsCompiledIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("background") << ":/res/bg_new.png" << QSize(1140, 592);
        // Drawn at exactly its size in the fixed window: (920 − 330) × 0.7 = 413 wide.
        QTest::newRow("artwork") << ":/res/right_panel.png" << QSize(413, 537);
        QTest::newRow("reminder") << ":/res/av_reminder.png" << QSize(520, 482);
        QTest::newRow("list arrow") << ":/res/arrow_down.png" << QSize(12, 8);
        QTest::newRow("alipay tab") << ":/res/alipay_icon.png" << QSize(22, 22);
        QTest::newRow("wechat tab") << ":/res/wechat_icon.png" << QSize(22, 22);
        QTest::newRow("alipay fall-back qr") << ":/res/alipay_qr.png" << QSize(188, 188);
        QTest::newRow("wechat fall-back qr") << ":/res/wechat_qr.png" << QSize(188, 188);
        QTest::newRow("service icon") << ":/res/side/side_icon_01.png" << QSize(40, 40);
        QTest::newRow("wechat icon") << ":/res/side/side_wx_01.png" << QSize(28, 22);
        QTest::newRow("wechat hover icon") << ":/res/side/side_wx_02.png" << QSize(28, 22);
        QTest::newRow("account icon") << ":/res/side/side_ewm_01.png" << QSize(28, 22);
        QTest::newRow("account hover icon") << ":/res/side/side_ewm_02.png" << QSize(28, 22);
        QTest::newRow("orders hover icon") << ":/res/side/order_01.png" << QSize(28, 22);
        QTest::newRow("orders icon") << ":/res/side/order_02.png" << QSize(28, 22);
        QTest::newRow("wechat card qr") << ":/res/side/wx_qr.png" << QSize(119, 119);
        QTest::newRow("account card qr") << ":/res/side/gzh_qr.jpg" << QSize(119, 119);
    }
    // A pixmap is null when the resource is missing from the program or its format cannot be read.
    // That is checked first, with the path as message, as a size mismatch alone would not tell the
    // two cases apart.
    void everyPictureIsCompiledIn()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QPixmap pixmap(path);
        QVERIFY2(!pixmap.isNull(), qPrintable(path));
        QCOMPARE(pixmap.size(), size);
    }

    void missingPicturesLeaveFlatFillAndDivider()
    {
        RightImagePanel panel(nullptr, dir.filePath(QStringLiteral("none.png")), dir.filePath(QStringLiteral("none.png")));
        const QImage image = render(panel, QSize(920, 604));
        // The points are two corners, both neighbours of the divider at x = 330, and (615, 300),
        // which would lie inside the artwork if there were one.
        for (const QPoint &point : {QPoint(0, 0), QPoint(329, 300), QPoint(331, 300), QPoint(615, 300), QPoint(919, 603)})
            QCOMPARE(image.pixel(point), kFill);
        QCOMPARE(image.pixel(330, 0), kDivider);
        QCOMPARE(image.pixel(330, 603), kDivider);
    }

    void backgroundCoversAndCropsEvenly_data()
    {
        QTest::addColumn<bool>("across");
        QTest::addColumn<QSize>("widgetSize");
        QTest::addColumn<QPoint>("redAt");
        QTest::addColumn<QPoint>("blueAt");
        // 100 × 50 picture. Wider body: scaled 4×, 50 rows cut at top and bottom, the split stays at the middle.
        QTest::newRow("wider crops top and bottom, top edge") << true << QSize(400, 100) << QPoint(200, 0) << QPoint(200, 99);
        // The split falls on row 50 of the widget: row 25 × 4 − 50 rows cut. Sampling six rows to
        // either side keeps clear of the band where smoothing mixes the two colours.
        QTest::newRow("wider crops top and bottom, near split") << true << QSize(400, 100) << QPoint(5, 44) << QPoint(5, 56);
        // Taller body: scaled 8×, 350 columns cut on either side.
        QTest::newRow("taller crops left and right, edges") << false << QSize(100, 400) << QPoint(0, 0) << QPoint(99, 399);
        // Here the split is at column 50 × 8 − 350 = 50, again sampled six pixels to either side.
        QTest::newRow("taller crops left and right, near split") << false << QSize(100, 400) << QPoint(44, 200) << QPoint(56, 200);
    }
    void backgroundCoversAndCropsEvenly()
    {
        QFETCH(bool, across);
        QFETCH(QSize, widgetSize);
        QFETCH(QPoint, redAt);
        QFETCH(QPoint, blueAt);
        const QString background = twoColours(across ? QStringLiteral("across.png") : QStringLiteral("along.png"),
                                               QSize(100, 50), across);
        // Without artwork nothing covers the background. The sampled columns also keep away from
        // the divider at x = 330, which the 400 wide body does contain.
        RightImagePanel panel(nullptr, background, dir.filePath(QStringLiteral("none.png")));
        const QImage image = render(panel, widgetSize);
        QVERIFY(near(image.pixel(redAt), kRed));
        QVERIFY(near(image.pixel(blueAt), kBlue));
    }

    void dividerIsDrawnOverTheBackground()
    {
        RightImagePanel panel(nullptr, twoColours(QStringLiteral("across.png"), QSize(100, 50), true),
                              dir.filePath(QStringLiteral("none.png")));
        const QImage image = render(panel, QSize(920, 604));
        QCOMPARE(image.pixel(330, 0), kDivider);
        // The background is red at the top and blue at the bottom, so the two ends show the
        // divider on top of both colours. The neighbour at x = 331 then proves that it is one
        // pixel wide on this side.
        QCOMPARE(image.pixel(330, 603), kDivider);
        QVERIFY(near(image.pixel(331, 0), kRed));
    }

    void artworkStandsRightWithShadowBelow_data()
    {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("widgetSize");
        QTest::addColumn<QRect>("artwork");
        QTest::addColumn<int>("column");
        // (920 − 330) × 0.7 = 413 wide, 413 × 604 / 464 = 537 high, x = 920 − 98 − 413.
        QTest::newRow("window body") << QSize(464, 604) << QSize(920, 604) << QRect(409, 33, 413, 537) << 330;
        // Beside the payment page's wider column: (920 − 430) × 0.7 = 343 wide, 343 × 604 / 464 = 446
        // high, x = 920 − 98 − 343 = 479, clear of the column.
        QTest::newRow("beside the wider column") << QSize(464, 604) << QSize(920, 604) << QRect(479, 79, 343, 446) << 430;
        // (420 − 330) × 0.7 = 63, raised to 100.
        QTest::newRow("narrow body keeps 100") << QSize(50, 50) << QSize(420, 300) << QRect(222, 100, 100, 100) << 330;
        // 100 × 20 / 400 = 5, raised to 20.
        QTest::newRow("flat picture keeps 20") << QSize(400, 20) << QSize(420, 300) << QRect(222, 140, 100, 20) << 330;
    }
    void artworkStandsRightWithShadowBelow()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, widgetSize);
        QFETCH(QRect, artwork);
        QFETCH(int, column);
        RightImagePanel panel(nullptr, dir.filePath(QStringLiteral("none.png")), solid(QStringLiteral("art.png"), pictureSize));
        panel.setColumnWidth(column);
        const QImage image = render(panel, widgetSize);
        const int midX = artwork.center().x();
        const int midY = artwork.center().y();
        QVERIFY(near(image.pixel(artwork.topLeft()), kGreen));
        QVERIFY(near(image.pixel(artwork.bottomRight()), kGreen));
        QCOMPARE(image.pixel(artwork.left() - 1, midY), kFill);
        // Right of the picture, level with the shadow's straight edge.
        const int besideY = artwork.top() + artwork.height() / 2 + 8;
        QVERIFY(qGray(image.pixel(artwork.right() + 2, besideY)) < qGray(kFill));
        QCOMPARE(image.pixel(artwork.right() + 6, besideY), kFill);
        QCOMPARE(image.pixel(midX, artwork.top() - 1), kFill);
        // Below the picture: both shadow layers, then only the lighter one.
        const QRgb dark = image.pixel(midX, artwork.bottom() + 2);
        const QRgb light = image.pixel(midX, artwork.bottom() + 10);
        QVERIFY(qGray(dark) < qGray(light));
        QVERIFY(qGray(light) < qGray(kFill));
        QCOMPARE(image.pixel(midX, artwork.bottom() + 14), kFill);
        QCOMPARE(image.pixel(column, 0), kDivider);
    }

    void translucentPageLetsTheBodyShowFaintly()
    {
        QWidget body;
        body.setAutoFillBackground(true);
        QPalette palette = body.palette();
        palette.setColor(QPalette::Window, Qt::black);
        body.setPalette(palette);
        auto *page = new TranslucentPage(&body);
        // The page covers only the left half of the 100 wide body, which leaves the right half to
        // compare with.
        page->setGeometry(0, 0, 50, 50);
        const QImage image = render(body, QSize(100, 50));
        // Over black, the colour seen is what the page itself adds: 242 of 255, about 95 % of
        // white. The right half must stay pure black.
        QVERIFY(near(image.pixel(25, 25), qRgb(242, 242, 242)));
        QCOMPARE(image.pixel(75, 25), qRgb(0, 0, 0));
    }

    void reminderShowsPictureTextsAndBlueButton()
    {
        AvReminderDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("安装提醒"));
        QCOMPARE(dialog.size(), QSize(560, 660));
        QVERIFY(dialog.isModal());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        // The fixed count guards the indexing below, which takes the labels in the order they are
        // found: picture first, then the two texts.
        QCOMPARE(labels.size(), 3);
        QVERIFY(!labels.at(0)->pixmap(Qt::ReturnByValue).isNull());
        // QPixmap::size() counts device pixels, so this expects the 1x picture and holds at a
        // screen scale of 100 %.
        QCOMPARE(labels.at(0)->pixmap(Qt::ReturnByValue).size(), QSize(520, 482));
        QCOMPARE(labels.at(1)->text(), QStringLiteral("安装时会请求权限，以免出错"));
        QCOMPARE(labels.at(2)->text(), QStringLiteral("建议退出xx卫士、xx管家等相关拦截软件"));
        auto *button = dialog.findChild<QPushButton *>();
        QCOMPARE(button->text(), QStringLiteral("确定，已退出"));
        QCOMPARE(button->size(), QSize(220, 42));
    }

    // With no file at the path the picture label stays in place without a pixmap, so the texts
    // keep their positions in the list.
    void reminderWithoutPictureStillWorks()
    {
        AvReminderDialog dialog(nullptr, dir.filePath(QStringLiteral("none.png")));
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 3);
        QVERIFY(labels.at(0)->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(labels.at(1)->text(), QStringLiteral("安装时会请求权限，以免出错"));
    }

    void reminderResults_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("result");
        QTest::newRow("confirmed") << true << int(QDialog::Accepted);
        QTest::newRow("escaped") << false << int(QDialog::Rejected);
    }
    void reminderResults()
    {
        QFETCH(bool, confirm);
        QFETCH(int, result);
        AvReminderDialog dialog;
        auto *button = dialog.findChild<QPushButton *>();
        // exec() blocks until the dialog ends, so the input has to be queued beforehand; a timer
        // of 0 fires once the dialog's own event loop runs. The button accepts, while Escape goes
        // through QDialog's built-in rejection.
        QTimer::singleShot(0, &dialog, [&dialog, button, confirm] {
            if (confirm)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(dialog.exec(), result);
    }

    void reminderClosedThroughTitleBarIsRejected()
    {
        AvReminderDialog dialog;
        // Closing has to happen while exec() is running, because QDialog turns a close event into
        // a rejection only when it is visible.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(ImagePanelsTest)
#include "tst_imagepanels.moc"
