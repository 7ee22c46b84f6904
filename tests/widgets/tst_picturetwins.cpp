#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Every 1x picture compiled in under :/res; the @2x twins are what the tests look for beside them.
QStringList picturesInResources()
{
    QStringList pictures;
    QDirIterator it(QStringLiteral(":/res"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).completeBaseName().endsWith(QLatin1String("@2x")))
            pictures.append(path);
    }
    pictures.sort();
    return pictures;
}

// The QR pictures are the ones whose name ends in "_qr": the side bar's cards and the payment fall-backs.
bool isQrPicture(const QString &path)
{
    return QFileInfo(path).completeBaseName().endsWith(QLatin1String("_qr"));
}

// Qt's own naming, which QIcon and style sheets look for: "side/wx_qr.png" beside "side/wx_qr@2x.png".
QString twinOf(const QString &path)
{
    const QFileInfo info(path);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1String("@2x.") + info.suffix();
}

QString nameOf(const QString &path)
{
    return path.mid(QStringLiteral(":/res/").size());
}
} // namespace

// Each compiled-in picture has a twin at twice its size for high-DPI screens; the twins of the QR
// pictures are codes of their own, so they must read as their 1x pictures do and stay sharp.
class PictureTwinsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // What zbarimg reads from a picture of the resources, or an empty string.
    QString scan(const QString &resource)
    {
        const QString scanner = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (scanner.isEmpty())
            return QString();
        const QString copy = dir.filePath(QFileInfo(resource).fileName());
        QFile::remove(copy);
        if (!QFile::copy(resource, copy))
            return QString();
        QProcess process;
        process.start(scanner, {QStringLiteral("--quiet"), QStringLiteral("--raw"), copy});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(!picturesInResources().isEmpty(), "no pictures found under :/res");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
                 "zbarimg (zbar-tools) is needed to read the codes");
    }

    void everyPictureHasATwinAtTwiceItsSize_data()
    {
        QTest::addColumn<QString>("picture");
        for (const QString &picture : picturesInResources())
            QTest::newRow(qPrintable(nameOf(picture) + QLatin1String(" has a twin at twice its size"))) << picture;
    }
    void everyPictureHasATwinAtTwiceItsSize()
    {
        QFETCH(QString, picture);
        const QString twin = twinOf(picture);
        QVERIFY2(QFile::exists(twin), qPrintable(twin + QLatin1String(" is not compiled in")));
        const QImage single(picture);
        const QImage doubled(twin);
        QVERIFY(!single.isNull());
        QVERIFY2(!doubled.isNull(), qPrintable(twin + QLatin1String(" does not load")));
        QCOMPARE(doubled.size(), single.size() * 2);
    }

    void twinCodesReadAsTheirPictures_data()
    {
        QTest::addColumn<QString>("picture");
        for (const QString &picture : picturesInResources())
            if (isQrPicture(picture))
                QTest::newRow(qPrintable(QLatin1String("the twin of ") + nameOf(picture) + QLatin1String(" reads as it does")))
                    << picture;
    }
    void twinCodesReadAsTheirPictures()
    {
        QFETCH(QString, picture);
        const QString address = scan(picture);
        QVERIFY2(!address.isEmpty(), qPrintable(picture + QLatin1String(" does not scan")));
        QCOMPARE(scan(twinOf(picture)), address);
    }

    // A twin scaled up from the 1x code with smoothing would carry grey module edges.
    void twinCodesHoldOnlyBlackAndWhite_data()
    {
        QTest::addColumn<QString>("picture");
        for (const QString &picture : picturesInResources())
            if (isQrPicture(picture) && picture.endsWith(QLatin1String(".png")))
                QTest::newRow(qPrintable(QLatin1String("the twin of ") + nameOf(picture) + QLatin1String(" is only black and white")))
                    << picture;
    }
    void twinCodesHoldOnlyBlackAndWhite()
    {
        QFETCH(QString, picture);
        const QImage twin = QImage(twinOf(picture)).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!twin.isNull());
        for (int y = 0; y < twin.height(); ++y)
            for (int x = 0; x < twin.width(); ++x) {
                const QRgb pixel = twin.pixel(x, y);
                if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is #%3").arg(x).arg(y).arg(pixel & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
            }
    }
};

QTEST_MAIN(PictureTwinsTest)
#include "tst_picturetwins.moc"
