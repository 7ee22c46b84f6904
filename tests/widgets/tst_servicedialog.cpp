#include "widgets/phraselabel.h"
#include "widgets/servicedialog.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <QClipboard>
#include <QMessageBox>

namespace {
QString base64Png(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < size.height(); y += 10)
        for (int x = (y / 10) % 2 * 10; x < size.width(); x += 20)
            for (int dy = 0; dy < 10 && y + dy < size.height(); ++dy)
                for (int dx = 0; dx < 10 && x + dx < size.width(); ++dx)
                    image.setPixel(x + dx, y + dy, qRgb(0x1A, 0x1A, 0x1A));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QString brokenIntoLines(const QString &text)
{
    QString lines;
    for (int i = 0; i < text.size(); i += 76)
        lines += text.mid(i, 76) + QStringLiteral("\r\n");
    return lines;
}

QList<QLabel *> pictureLabels(ServiceDialog &dialog)
{
    QList<QLabel *> labels;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            labels.append(label);
    return labels;
}
} // namespace

// Records the addresses that would have been opened, instead of the desktop doing it.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class ServiceDialogTest : public QObject
{
    Q_OBJECT

private:
    UrlRecorder recorder;

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    void init() { recorder.opened.clear(); }

    void qrLabelAppearsExactlyForAPicture_data()
    {
        const QString wide = base64Png(QSize(400, 300));
        QTest::addColumn<QString>("service");
        QTest::addColumn<QSize>("shownSize");
        QTest::newRow("bare base64") << wide << QSize(200, 150);
        QTest::newRow("data address") << (QStringLiteral("data:image/png;base64,") + wide) << QSize(200, 150);
        QTest::newRow("76-character lines") << brokenIntoLines(wide) << QSize(200, 150);
        QTest::newRow("small square grows to fit") << base64Png(QSize(120, 120)) << QSize(200, 200);
        QTest::newRow("tall picture") << base64Png(QSize(100, 400)) << QSize(50, 200);
        QTest::newRow("web address") << QStringLiteral("https://127.0.0.1/service/qr.png") << QSize();
        QTest::newRow("empty") << QString() << QSize();
        QTest::newRow("truncated picture") << wide.left(wide.size() / 2) << QSize();
    }
    void qrLabelAppearsExactlyForAPicture()
    {
        QFETCH(QString, service);
        QFETCH(QSize, shownSize);
        ServiceDialog dialog({QStringLiteral("https://127.0.0.1/kefu"), service});
        const QList<QLabel *> pictures = pictureLabels(dialog);
        if (!shownSize.isValid()) {
            QVERIFY(pictures.isEmpty());
        } else {
            QCOMPARE(pictures.size(), 1);
            QCOMPARE(pictures.at(0)->pixmap(Qt::ReturnByValue).size(), shownSize);
            QCOMPARE(pictures.at(0)->styleSheet(), QStringLiteral("border:1px solid #E0E0E0;"));
        }
        // Caption, button and note show in every case.
        QStringList texts;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("扫码添加客服微信"),
                                     QStringLiteral("付款后如遇安装或激活问题，请提供您的手机号或订单号，以便快速处理。")}));
        QCOMPARE(dialog.findChild<QPushButton *>()->text(), QStringLiteral("打开在线客服"));
    }

    void dataAddressShowsTheSamePictureAsBareText()
    {
        const QString picture = base64Png(QSize(400, 300));
        ServiceDialog bare({QString(), picture});
        ServiceDialog prefixed({QString(), QStringLiteral("data:image/png;base64,") + picture});
        QCOMPARE(pictureLabels(bare).at(0)->pixmap(Qt::ReturnByValue).toImage(), pictureLabels(prefixed).at(0)->pixmap(Qt::ReturnByValue).toImage());
    }

    void dialogHasTitleSizeAndNoHelpButton()
    {
        ServiceDialog dialog({QString(), base64Png(QSize(200, 200))});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("联系客服"));
        // 380 wide and as tall as what it shows: the note follows the button without a gap.
        QCOMPARE(dialog.width(), 380);
        QVERIFY(dialog.height() < 520);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *note = dialog.findChild<PhraseLabel *>();
        QVERIFY(note);
        const int gap = note->geometry().top() - dialog.findChild<QPushButton *>()->geometry().bottom();
        QVERIFY2(gap <= 20, qPrintable(QString::number(gap)));
        QVERIFY(note->geometry().bottom() <= dialog.height() - 20);
        // Two even lines broken after a comma, no orphan "快速处理。".
        QCOMPARE(note->linesFor(note->contentsRect().width()),
                 (QStringList{QStringLiteral("付款后如遇安装或激活问题，"), QStringLiteral("请提供您的手机号或订单号，以便快速处理。")}));
        QCOMPARE(note->text(), QStringLiteral("付款后如遇安装或激活问题，请提供您的手机号或订单号，以便快速处理。"));
        // The window's white, not the system's grey.
        QCOMPARE(dialog.grab().toImage().pixelColor(5, 5), QColor(Qt::white));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.findChild<QPushButton *>()->height(), 38);
    }

    void buttonOpensTheAddressAndAccepts()
    {
        ServiceDialog dialog({QStringLiteral("https://127.0.0.1:8848/kefu?from=assistant"), QString()});
        auto *button = dialog.findChild<QPushButton *>();
        QVERIFY(button->isEnabled());
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://127.0.0.1:8848/kefu?from=assistant"))}));
    }

    void addressThatCannotBeOpenedIsHandedOverAndStillAccepts_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("the box closed with its OK") << false;
        QTest::newRow("the box's copy button copies the address") << true;
    }
    void addressThatCannotBeOpenedIsHandedOverAndStillAccepts()
    {
        QFETCH(bool, copy);
        QGuiApplication::clipboard()->clear();
        // No handler for the scheme and an invalid host: the desktop refuses it. The address is
        // shown to be copied, as for the tutorial, and the dialog closes all the same.
        const QString address = QStringLiteral("tessara-none://[::1");
        ServiceDialog dialog({address, QString()});
        auto *button = dialog.findChild<QPushButton *>();
        QVERIFY(button->isEnabled());
        QString boxText;
        QStringList boxButtons;
        bool selectable = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, &dialog, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxText = box->text();
            selectable = box->textInteractionFlags() & Qt::TextSelectableByMouse;
            for (QAbstractButton *b : box->buttons())
                boxButtons << b->text();
            QAbstractButton *pick = box->buttons().first();
            for (QAbstractButton *b : box->buttons())
                if (copy && b->text() == QStringLiteral("复制"))
                    pick = b;
            pick->click();
        });
        answer.start(10);
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(recorder.opened.isEmpty());
        QCOMPARE(boxText, QStringLiteral("无法打开在线客服页面，请复制以下地址到浏览器中打开：\n") + address);
        QVERIFY(selectable);
        QVERIFY(boxButtons.contains(QStringLiteral("复制")));
        QCOMPARE(QGuiApplication::clipboard()->text(), copy ? address : QString());
    }

    void withoutAddressOnlyEscapeCloses()
    {
        ServiceDialog dialog({QString(), QString()});
        auto *button = dialog.findChild<QPushButton *>();
        QVERIFY(!button->isEnabled());
        QTimer::singleShot(0, &dialog, [&dialog, button] {
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(recorder.opened.isEmpty());
    }
};

QTEST_MAIN(ServiceDialogTest)
#include "tst_servicedialog.moc"
