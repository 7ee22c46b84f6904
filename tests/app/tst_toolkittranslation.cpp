// The toolkit's own texts in Chinese: standard buttons of message boxes read "确定" and "取消".

#include "app/toolkittranslation.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class ToolkitTranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void standardButtonsReadChineseOnceInstalled();
};

void ToolkitTranslationTest::standardButtonsReadChineseOnceInstalled()
{
    const auto buttonTexts = [] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("请输入您的手机号"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        return QStringList {box.button(QMessageBox::Ok)->text(), box.button(QMessageBox::Cancel)->text()};
    };
    QCOMPARE(buttonTexts(), (QStringList {QStringLiteral("OK"), QStringLiteral("Cancel")}));
    QVERIFY2(installToolkitTranslation(*qApp), "qtbase_zh_CN.qm not found (Debian package qttranslations5-l10n)");
    QCOMPARE(buttonTexts(), (QStringList {QStringLiteral("确定"), QStringLiteral("取消")}));
}

QTEST_MAIN(ToolkitTranslationTest)
#include "tst_toolkittranslation.moc"
