/*
 * Checks which picture file is drawn at a given screen scale and that the widgets keep their
 * layout whichever one it is. Generated pictures carry the answer in their colours: the fill tells
 * which file was used, and the rim tells whether it was drawn at the right size and place. The
 * first tests ask HiDpiPicture directly, the next grabs five kinds of widget and samples pixels
 * around the picture's edges, and the last has an external reader decode the QR codes as shown.
 * The widget tests take the scale from the running screen, so their expectations change with the
 * environment.
 */
#include "widgets/avreminderdialog.h"
#include "widgets/hidpipicture.h"
#include "widgets/rightimagepanel.h"
#include "widgets/servicedialog.h"
#include "widgets/sidebutton.h"
#include "widgets/sidecard.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Run once as it comes and once with QT_SCALE_FACTOR=1.5: above 100 % every painted picture must be
// its @2x twin at the 1x picture's logical size, and at 100 % the 1x picture as before.
namespace {
// The three colours lie far apart, so the tolerance in near() cannot take one for another.
const QRgb kSingle = qRgb(255, 0, 0);
const QRgb kTwin = qRgb(0, 0, 255);
const QRgb kRim = qRgb(0, 200, 0);

// Allows a difference of 2 in each channel, because scaling and painting may round: (1, 199, 0)
// still counts as the rim's (0, 200, 0).
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2 && qAbs(qBlue(a) - qBlue(b)) <= 2;
}

// The state of the file beside the 1x picture; pair() creates it accordingly.
enum class Twin { Matching, Missing, WrongSize };
enum class Painter { Background, Artwork, SideIcon, SideCardCode, Reminder };
} // namespace

// addColumn() and QFETCH pass values through QVariant, which needs these declarations. They must
// stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Twin)
Q_DECLARE_METATYPE(Painter)

class HiDpiPictureTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and deleted with its contents when the test object goes.
    QTemporaryDir dir;

    // A red 1x picture with a green rim four pixels wide and, as asked, a blue twin beside it with its
    // rim eight pixels wide; returns the 1x path. Drawn at the wrong size, the rim moves or vanishes.
    QString pair(const QString &name, const QSize &size, Twin twin = Twin::Matching)
    {
        // Fills the whole image with the rim's colour and then overwrites the inside, leaving a
        // frame that is rim pixels wide.
        const auto picture = [](const QSize &pixels, QRgb fill, int rim) {
            QImage image(pixels, QImage::Format_RGB32);
            image.fill(kRim);
            for (int y = rim; y < pixels.height() - rim; ++y)
                for (int x = rim; x < pixels.width() - rim; ++x)
                    image.setPixel(x, y, fill);
            return image;
        };
        const QString path = dir.filePath(name + QLatin1String(".png"));
        picture(size, kSingle, 4).save(path);
        // Data rows reuse the same name, so a twin from an earlier row may still be there. Without
        // this removal the row with a missing twin would find the matching one written before it.
        QFile::remove(HiDpiPicture::twinPath(path));
        // For a 20 × 12 picture the matching twin is 40 × 24 and the wrong one 30 × 18. The rim
        // grows by the same factor, so it covers four logical pixels when the twin is drawn at the
        // 1x size.
        if (twin == Twin::Matching)
            picture(size * 2, kTwin, 8).save(HiDpiPicture::twinPath(path));
        else if (twin == Twin::WrongSize)
            picture(size * 3 / 2, kTwin, 6).save(HiDpiPicture::twinPath(path));
        return path;
    }

    // What zbarimg reads from the picture, or an empty string.
    QString scan(const QImage &image, const QString &name)
    {
        const QString file = dir.filePath(name);
        if (!image.save(file))
            return QString();
        QProcess process;
        // The arguments go as a list, so no shell has to quote the path. The raw option leaves out
        // the prefix naming the kind of code, so the output is the content alone.
        process.start(QStandardPaths::findExecutable(QStringLiteral("zbarimg")),
                      {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
        // A program that does not start, runs past 30 seconds or finds no code ends up here alike.
        // Callers comparing two scans must therefore rule out the empty string first, or two
        // failures would count as equal.
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QString();
        // The reader ends its output with a line break, which trimmed() removes.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private slots:
    // A failure here makes Qt Test skip the test functions, which could not write their pictures
    // without the folder.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void twinPathSitsBesideThePicture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("twin");
        QTest::newRow("a resource picture gets @2x before its suffix")
            << ":/res/side/gzh_qr.jpg" << ":/res/side/gzh_qr@2x.jpg";
        QTest::newRow("only the last suffix follows the @2x") << "art/cover.tar.png" << "art/cover.tar@2x.png";
        QTest::newRow("a dot in a folder name is no suffix") << "/tmp/pictures.d/cover" << "/tmp/pictures.d/cover@2x";
    }
    void twinPathSitsBesideThePicture()
    {
        QFETCH(QString, path);
        QFETCH(QString, twin);
        QCOMPARE(HiDpiPicture::twinPath(path), twin);
    }

    void ratioChoosesThePicture_data()
    {
        QTest::addColumn<Twin>("twin");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<bool>("drawsTwin");
        QTest::newRow("at 100 % the 1x picture is drawn") << Twin::Matching << 1.0 << false;
        QTest::newRow("at 125 % the twin is drawn") << Twin::Matching << 1.25 << true;
        QTest::newRow("at 150 % the twin is drawn") << Twin::Matching << 1.5 << true;
        QTest::newRow("at 200 % the twin is drawn") << Twin::Matching << 2.0 << true;
        QTest::newRow("without a twin the 1x picture serves at 150 %") << Twin::Missing << 1.5 << false;
        QTest::newRow("a twin of the wrong size is passed over") << Twin::WrongSize << 1.5 << false;
    }
    // Tells the files apart by the centre pixel, which lies inside the rim in both: (10, 6) in the
    // 20 × 12 picture and (20, 12) in its 40 × 24 twin. Nothing is scaled here, so the colours are
    // compared exactly.
    void ratioChoosesThePicture()
    {
        QFETCH(Twin, twin);
        QFETCH(qreal, ratio);
        QFETCH(bool, drawsTwin);
        const HiDpiPicture picture(pair(QStringLiteral("choice"), QSize(20, 12), twin));
        QCOMPARE(picture.size(), QSize(20, 12));
        const QPixmap &drawn = picture.forRatio(ratio);
        QCOMPARE(drawn.toImage().pixel(drawn.width() / 2, drawn.height() / 2), drawsTwin ? kTwin : kSingle);
        QCOMPARE(drawn.devicePixelRatio(), drawsTwin ? 2.0 : 1.0);
        // Either way the same logical size, so layouts drawn around it stay put.
        QCOMPARE(drawn.size() / drawn.devicePixelRatio(), QSize(20, 12));
    }

    void paintedPicturesFollowTheScreen_data()
    {
        QTest::addColumn<Painter>("painter");
        // Where the picture stands, in logical pixels of the grabbed widget; each fixture is drawn at its
        // own size there.
        QTest::addColumn<QRect>("area");
        QTest::newRow("the body's background covers the body") << Painter::Background << QRect(0, 0, 400, 200);
        // 413 wide as in the window, centred: y = (604 − 413) / 2.
        QTest::newRow("the body's artwork stands where the 1x one did") << Painter::Artwork << QRect(409, 95, 413, 413);
        QTest::newRow("a side bar icon keeps its 28 × 22") << Painter::SideIcon << QRect(17, 8, 28, 22);
        QTest::newRow("a side card's code keeps its 119 × 119") << Painter::SideCardCode << QRect(6, 14, 119, 119);
        // The rectangle stays empty because the place depends on the dialog's layout; the test
        // works it out once the dialog is shown.
        QTest::newRow("the reminder picture keeps its 520 × 482") << Painter::Reminder << QRect();
    }
    void paintedPicturesFollowTheScreen()
    {
        QFETCH(Painter, painter);
        QFETCH(QRect, area);
        // A path where no file is written. It keeps the panel's other picture out, so that only
        // the one under test can colour the sampled pixels.
        const QString none = dir.filePath(QStringLiteral("none.png"));
        std::unique_ptr<QWidget> widget;
        switch (painter) {
        case Painter::Background:
            widget = std::make_unique<RightImagePanel>(nullptr, pair(QStringLiteral("background"), area.size()), none);
            widget->resize(400, 200);
            break;
        case Painter::Artwork:
            widget = std::make_unique<RightImagePanel>(nullptr, none, pair(QStringLiteral("artwork"), area.size()));
            // At this width the artwork is given (920 − 330) × 0.7 = 413 pixels, exactly the
            // fixture's width, so the rim is not rescaled at 100 %.
            widget->resize(920, 604);
            break;
        case Painter::SideIcon: {
            // The same file serves as both icons, so the outcome does not depend on which of them
            // the button is drawing.
            const QString icon = pair(QStringLiteral("icon"), area.size());
            widget = std::make_unique<SideButton>(icon, icon, QStringLiteral("微信客服"), false);
            break;
        }
        case Painter::SideCardCode:
            widget = std::make_unique<SideCard>(pair(QStringLiteral("code"), area.size()), QStringLiteral("微信咨询"));
            break;
        case Painter::Reminder: {
            widget = std::make_unique<AvReminderDialog>(nullptr, pair(QStringLiteral("reminder"), QSize(520, 482)));
            // Showing the dialog runs its layout. Before that the label's geometry, used below to
            // find the picture, would not be the final one.
            widget->show();
            auto *label = widget->findChild<QLabel *>();
            const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
            QCOMPARE(pixmap.size() / pixmap.devicePixelRatio(), QSize(520, 482));
            // The label may be larger than its picture, so a rectangle of the picture's size is
            // centred on the label. This relies on the label drawing its picture in the middle.
            area = QRect(QPoint(0, 0), QSize(520, 482));
            area.moveCenter(label->geometry().center());
            break;
        }
        }
        // Taken from the widget and not fixed, so one test body serves every scale factor the
        // program is started with.
        const qreal ratio = widget->devicePixelRatioF();
        const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // A grab is measured in device pixels. This makes sure that multiplying a logical point by
        // the ratio finds the right pixel below.
        QCOMPARE(image.size(), widget->size() * ratio);
        // The first corner of the rectangle whose pixel fails the test, as text; empty when none does.
        const auto failingCorner = [&](const QRect &corners, const auto &test) {
            for (const QPoint &point : {corners.topLeft(), corners.topRight(), corners.bottomLeft(), corners.bottomRight()}) {
                // Points outside the widget are passed over. The background fills its whole
                // widget, so the outer rectangle from (-2, -2) to (401, 201) has no corner left to
                // test. Inside, the logical point is multiplied and cut down: 23 at a scale of 1.5
                // becomes device pixel 34.
                if (widget->rect().contains(point) && !test(image.pixel(int(point.x() * ratio), int(point.y() * ratio))))
                    return QStringLiteral("(%1, %2)").arg(point.x()).arg(point.y());
            }
            return QString();
        };
        // Within the picture: its fill, the twin's above 100 %; on its rim: green; beside it: neither.
        const QRgb fill = ratio > 1.0 ? kTwin : kSingle;
        // The three insets bracket the four-pixel rim with two logical pixels to spare. For the
        // side icon at (17, 8) the top left samples are (23, 14) for the fill, (19, 10) for the
        // rim and (15, 6) for the surroundings. A picture drawn too small, too large or shifted
        // fails at least one of them at some corner.
        QString corner = failingCorner(area.adjusted(6, 6, -6, -6), [fill](QRgb pixel) { return near(pixel, fill); });
        QVERIFY2(corner.isEmpty(), qPrintable(QLatin1String("not the picture's fill at ") + corner));
        corner = failingCorner(area.adjusted(2, 2, -2, -2), [](QRgb pixel) { return near(pixel, kRim); });
        QVERIFY2(corner.isEmpty(), qPrintable(QLatin1String("not the picture's rim at ") + corner));
        corner = failingCorner(area.adjusted(-2, -2, 2, 2), [](QRgb pixel) {
            return !near(pixel, kRim) && !near(pixel, kTwin) && !near(pixel, kSingle);
        });
        QVERIFY2(corner.isEmpty(), qPrintable(QLatin1String("the picture spills out at ") + corner));
    }

    void codesStaySharpAndScan_data()
    {
        QTest::addColumn<bool>("inCard");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("the WeChat card's code") << true << ":/res/side/wx_qr.png" << true;
        // JPEG compression leaves grey pixels in the file itself, so counting them would say
        // nothing about the drawing. This row is checked by scanning alone.
        QTest::newRow("the account card's code, a JPEG") << true << ":/res/side/gzh_qr.jpg" << false;
        QTest::newRow("the service dialog's code from the backend") << false << ":/res/alipay_qr.png" << true;
    }
    void codesStaySharpAndScan()
    {
        QFETCH(bool, inCard);
        QFETCH(QString, picture);
        QFETCH(bool, lossless);
        // A missing reader fails the test with a message instead of skipping it, so the check
        // cannot drop out unnoticed.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(), "zbarimg (zbar-tools) is needed");
        QImage code;
        if (inCard) {
            SideCard card(picture, QStringLiteral("微信咨询"));
            const qreal ratio = card.devicePixelRatioF();
            // The cut below rounds inwards, so that no partly covered edge pixel gets in. At a
            // scale of 1.5 it keeps columns 10 to 185 and rows 22 to 197, which is 176 × 176
            // pixels; at 1.0 it keeps 117 × 117 of the 119 × 119.
            const QImage grabbed = card.grab().toImage();
            // The code's square in device pixels, one pixel in from each side.
            // The code is centred on the card's body, the pointer's 9 pixels left out.
            code = grabbed.copy(QRect(QPoint(int(std::ceil(6 * ratio)) + 1, int(std::ceil(14 * ratio)) + 1),
                                      QPoint(int(125 * ratio) - 2, int(133 * ratio) - 2)));
        } else {
            QFile file(picture);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The picture is passed as bare base64, without the data URL prefix.
            ServiceDialog dialog({QString(), QString::fromLatin1(file.readAll().toBase64())});
            const QPixmap shown = dialog.findChild<QLabel *>()->pixmap(Qt::ReturnByValue);
            // Drawn one to one on the screen's pixels, at 200 × 200 logical pixels.
            QCOMPARE(shown.devicePixelRatio(), dialog.devicePixelRatioF());
            QCOMPARE(shown.size() / shown.devicePixelRatio(), QSize(200, 200));
            code = shown.toImage();
        }
        // In this format pixel() returns fully opaque values, which compare equal to those of
        // qRgb().
        code = code.convertToFormat(QImage::Format_RGB32);
        if (lossless) {
            // Smoothing greys the module edges; drawn pixel for pixel only black and white remain.
            int grey = 0;
            for (int y = 0; y < code.height(); ++y)
                for (int x = 0; x < code.width(); ++x)
                    grey += code.pixel(x, y) != qRgb(0, 0, 0) && code.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
            QCOMPARE(grey, 0);
        }
        // The expected text is read from the source picture itself, so replacing a code needs no
        // change here. The check that follows also proves that the reader can decode the source at
        // all.
        const QString expected = scan(QImage(picture), QStringLiteral("source.png"));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(scan(code, QStringLiteral("shown.png")), expected);
    }
};

QTEST_MAIN(HiDpiPictureTest)
#include "tst_hidpipicture.moc"
