#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The compiled-in QR pictures must scan as the addresses the build was configured with.
class QrPicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void compiledInCodesScanAsConfiguredAddresses_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("address");
        QTest::newRow("wechat card") << ":/res/side/wx_qr.png" << QStringLiteral(TESSARA_SERVICE_QR_URL);
        QTest::newRow("account card") << ":/res/side/gzh_qr.jpg" << QStringLiteral(TESSARA_ACCOUNT_QR_URL);
        QTest::newRow("alipay fall-back") << ":/res/alipay_qr.png" << QStringLiteral(TESSARA_PAY_QR_URL);
        QTest::newRow("wechat fall-back") << ":/res/wechat_qr.png" << QStringLiteral(TESSARA_PAY_QR_URL);
    }
    void compiledInCodesScanAsConfiguredAddresses()
    {
        QFETCH(QString, resource);
        QFETCH(QString, address);
        const QString scanner = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        QVERIFY2(!scanner.isEmpty(), "zbarimg (zbar-tools) is needed to read the codes");

        QTemporaryDir dir;
        const QString copy = dir.filePath(resource.section(QLatin1Char('/'), -1));
        QVERIFY(QFile::copy(resource, copy));
        QProcess scan;
        scan.start(scanner, {QStringLiteral("--quiet"), QStringLiteral("--raw"), copy});
        QVERIFY(scan.waitForFinished(30000));
        QCOMPARE(scan.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(scan.readAllStandardOutput()).trimmed(), address);
    }
};

QTEST_MAIN(QrPicturesTest)
#include "tst_qrpictures.moc"
