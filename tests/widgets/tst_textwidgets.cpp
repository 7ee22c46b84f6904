// The program's own text widgets and boxes: sentences broken after their punctuation, long paths
// elided in the middle, and the message boxes' icons.

#include "widgets/addressbox.h"
#include "widgets/pathfield.h"
#include "widgets/phraselabel.h"
#include "widgets/programstyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyleFactory>
#include <QtTest>

class TextWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void sentencesBreakAfterTheirPunctuation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("lines");
        // 12-pixel type as in the banner and the notes; the fonts here set CJK at 12 pixels a character.
        QTest::newRow("a sentence that fits stays one line")
            << QStringLiteral("正在从服务器加载商品列表...") << 400 << QStringList{QStringLiteral("正在从服务器加载商品列表...")};
        QTest::newRow("the banner breaks after its comma, not between 点击 and 重试")
            << QStringLiteral("无法连接服务器，请检查网络后点击重试。") << 200
            << QStringList{QStringLiteral("无法连接服务器，"), QStringLiteral("请检查网络后点击重试。")};
        QTest::newRow("a note is broken into two even lines, not an orphan")
            << QStringLiteral("付款后如遇安装或激活问题，请提供您的手机号或订单号，以便快速处理。") << 340
            << QStringList{QStringLiteral("付款后如遇安装或激活问题，"), QStringLiteral("请提供您的手机号或订单号，以便快速处理。")};
        QTest::newRow("an order line breaks between its fields")
            << QStringLiteral("订单号：TS261220134802　时间：2026-12-20 17:36:25　金额：￥169") << 300
            << QStringList{QStringLiteral("订单号：TS261220134802"), QStringLiteral("时间：2026-12-20 17:36:25　金额：￥169")};
    }
    void sentencesBreakAfterTheirPunctuation()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QStringList, lines);
        PhraseLabel label;
        label.setStyleSheet(QStringLiteral("font-size:12px;"));
        label.setText(text);
        label.ensurePolished();
        const QStringList got = label.linesFor(width);
        QCOMPARE(got, lines);
        QCOMPARE(got.join(QString()).remove(QChar(0x3000)), QString(text).remove(QChar(0x3000)));
        QCOMPARE(label.text(), text);
        QCOMPARE(label.heightForWidth(width), got.size() * label.fontMetrics().lineSpacing());
    }

    void longPathIsElidedInTheMiddleWithTheWholeAsTooltip()
    {
        PathField field;
        field.setFixedWidth(200);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        const QString path = QStringLiteral("D:/Users/张三/Documents/一个很长很长的文件夹名字/Tessara_Setup");
        field.setText(path);
        QCOMPARE(field.text(), path);
        QCOMPARE(field.toolTip(), path);
        const QString shown = field.shownText();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith(QStringLiteral("D:/")));
        QVERIFY(shown.endsWith(QStringLiteral("Setup")));

        field.setText(QStringLiteral("D:/Tessara_Setup"));
        QCOMPARE(field.shownText(), QStringLiteral("D:/Tessara_Setup"));
        QCOMPARE(field.toolTip(), QStringLiteral("D:/Tessara_Setup"));
    }

    void addressBoxHandsTheTargetOver_data()
    {
        QTest::addColumn<bool>("pressCopy");
        QTest::addColumn<bool>("copyWorks");
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<QStringList>("laterBoxes");
        QTest::newRow("closed with OK, nothing is copied") << false << true << QStringList() << QStringList();
        QTest::newRow("closed with Esc, nothing is copied") << false << true << QStringList() << QStringList();
        QTest::newRow("its copy button copies the address")
            << true << true << QStringList{QStringLiteral("https://help.example/教程")} << QStringList();
        QTest::newRow("a failed copy says so") << true << false << QStringList{QStringLiteral("https://help.example/教程")}
                                               << QStringList{QStringLiteral("复制失败，请手动选择并复制以上地址。")};
    }
    void addressBoxHandsTheTargetOver()
    {
        QFETCH(bool, pressCopy);
        QFETCH(bool, copyWorks);
        QFETCH(QStringList, copied);
        QFETCH(QStringList, laterBoxes);
        const bool pressEscape = QByteArray(QTest::currentDataTag()).contains("Esc");
        QWidget parent;
        QStringList seenCopies;
        QStringList texts;
        QStringList buttons;
        bool selectable = false;
        bool escapeIgnored = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, &parent, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            if (texts.size() == 1) {
                selectable = box->textInteractionFlags() & Qt::TextSelectableByKeyboard;
                for (QAbstractButton *b : box->buttons())
                    buttons << b->text();
            }
            if (pressEscape && texts.size() == 1) {
                // Esc closes the first box as its OK does.
                QTest::keyClick(box, Qt::Key_Escape);
                if (!box->isVisible())
                    return;
                escapeIgnored = true;
            }
            QAbstractButton *pick = box->buttons().first();
            for (QAbstractButton *b : box->buttons())
                if (pressCopy && b->text() == QStringLiteral("复制"))
                    pick = b;
            pick->click();
        });
        answer.start(10);
        const QString target = QStringLiteral("https://help.example/教程");
        showAddressBox(&parent, QStringLiteral("无法打开教程页面，请复制以下地址到浏览器中打开："), target,
                       [&](const QString &text) {
                           seenCopies << text;
                           return copyWorks;
                       });
        QCOMPARE(texts.value(0), QStringLiteral("无法打开教程页面，请复制以下地址到浏览器中打开：\n") + target);
        QVERIFY(selectable);
        QCOMPARE(buttons.size(), 2);
        QVERIFY(buttons.contains(QStringLiteral("复制")));
        QCOMPARE(seenCopies, copied);
        QCOMPARE(texts.mid(1), laterBoxes);
        QVERIFY(!escapeIgnored);
    }

    // A folder of 295 characters, Windows' way and Linux's: every part of it is on the screen, the
    // lines end at separators, and what is copied out of the box is the path itself.
    void longPathInABoxWrapsAtItsSeparatorsAndCopiesWhole_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("backslashes") << QStringLiteral("\\");
        QTest::newRow("slashes") << QStringLiteral("/");
    }

    void longPathInABoxWrapsAtItsSeparatorsAndCopiesWhole()
    {
        QFETCH(QString, separator);
        QStringList parts {QStringLiteral("C:")};
        while (parts.join(separator).size() < 295)
            parts << QStringLiteral("Tessara_Setup_%1").arg(parts.size());
        parts << QStringLiteral("Orvane");
        const QString path = parts.join(separator).left(295);
        QCOMPARE(path.size(), 295);
        QWidget parent;
        QString shown;
        QStringList copies;
        bool wholeOnScreen = false;
        int lines = 0;
        QTimer answer;
        connect(&answer, &QTimer::timeout, &parent, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            answer.stop();
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            shown = box->text();
            // Every line of the label is inside it, and the label inside the box and the screen.
            wholeOnScreen = label->heightForWidth(label->width()) <= label->height()
                            && box->rect().contains(label->geometry())
                            && box->screen()->availableGeometry().width() >= box->width();
            lines = label->heightForWidth(label->width()) / label->fontMetrics().lineSpacing();
            label->setFocus();
            QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
            box->button(QMessageBox::Ok)->click();
        });
        answer.start(10);
        showAddressBox(&parent, QStringLiteral("无法打开文件夹，请手动打开以下位置："), path, [&](const QString &text) {
            copies << text;
            return true;
        });
        QVERIFY(wholeOnScreen);
        QVERIFY2(lines >= 3, qPrintable(QString::number(lines)));
        QCOMPARE(QString(shown).remove(QChar(0x200b)), QStringLiteral("无法打开文件夹，请手动打开以下位置：\n") + path);
        // Breaks only after separators.
        const QStringList pieces = shown.split(QChar(0x200b));
        for (int i = 0; i + 1 < pieces.size(); ++i)
            QVERIFY(pieces.at(i).endsWith(separator));
        QCOMPARE(copies, QStringList(QStringLiteral("无法打开文件夹，请手动打开以下位置：\n") + path));
    }

    void messageBoxesShowTheProgramsOwnIcons_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("picture");
        QTest::newRow("information") << int(QMessageBox::Information) << QStringLiteral(":/res/msg_information.png");
        QTest::newRow("warning") << int(QMessageBox::Warning) << QStringLiteral(":/res/msg_warning.png");
        QTest::newRow("critical") << int(QMessageBox::Critical) << QStringLiteral(":/res/msg_critical.png");
        QTest::newRow("question") << int(QMessageBox::Question) << QStringLiteral(":/res/msg_question.png");
    }
    void messageBoxesShowTheProgramsOwnIcons()
    {
        QFETCH(int, icon);
        QFETCH(QString, picture);
        ProgramStyle style;
        QMessageBox box(QMessageBox::Icon(icon), QStringLiteral("提示"), QStringLiteral("文字"), QMessageBox::Ok);
        box.setStyle(&style);
        box.setIcon(QMessageBox::Icon(icon));
        // Compared at the picture's own 32 × 32, whatever density the box drew it for.
        const auto at32 = [](const QPixmap &pixmap) {
            return pixmap.toImage().convertToFormat(QImage::Format_ARGB32).scaled(32, 32, Qt::IgnoreAspectRatio,
                                                                                  Qt::SmoothTransformation);
        };
        const auto difference = [](const QImage &a, const QImage &b) {
            qint64 sum = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    sum += qAbs(qRed(a.pixel(x, y)) - qRed(b.pixel(x, y))) + qAbs(qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y)))
                           + qAbs(qBlue(a.pixel(x, y)) - qBlue(b.pixel(x, y))) + qAbs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y)));
            return sum / (32 * 32);
        };
        const QImage shown = at32(box.iconPixmap());
        const QImage own = at32(QPixmap(picture));
        QVERIFY(!own.isNull());
        // Ours, and not the toolkit's own picture: far closer to the one than to the other.
        QMessageBox plain(QMessageBox::Icon(icon), QStringLiteral("提示"), QStringLiteral("文字"), QMessageBox::Ok);
        const qint64 toOwn = difference(shown, own);
        const qint64 toToolkit = difference(shown, at32(plain.iconPixmap()));
        QVERIFY2(toOwn * 3 < toToolkit, qPrintable(QStringLiteral("%1 %2").arg(toOwn).arg(toToolkit)));
    }
};

QTEST_MAIN(TextWidgetsTest)
#include "tst_textwidgets.moc"
