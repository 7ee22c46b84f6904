// The render check: the window as drawn, saved beside the executable, and its two log lines.

#include "diag/rendercheck.h"
#include "startuplog.h"

#include <QDir>
#include <QImage>
#include <QWidget>
#include <QtTest>

class RenderCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowIsSavedAsDrawnReplacingAnOlderPicture();
    void unwritablePictureIsLoggedAndIgnored();
    void nullWindowIsIgnored();

private:
    static QString picturePath() { return applicationDirectory() + QStringLiteral("/render_check.png"); }
};

void RenderCheckTest::init()
{
    removeStartupLog();
    QFile::remove(picturePath());
}

void RenderCheckTest::cleanup()
{
    QDir(picturePath()).removeRecursively();
    QFile::remove(picturePath());
}

void RenderCheckTest::windowIsSavedAsDrawnReplacingAnOlderPicture()
{
    QFile older(picturePath());
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("an older picture that is no PNG");
    older.close();

    QWidget window;
    window.setFixedSize(120, 80);
    window.setStyleSheet(QStringLiteral("background:#E60012;"));
    window.setAttribute(Qt::WA_StyledBackground);
    saveRenderCheck(&window);

    QCOMPARE(startupLogMessages(), QStringList {QStringLiteral("render_check.png 已保存")});
    const QImage picture(picturePath(), "PNG");
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(120, 80) * window.devicePixelRatioF());
    QCOMPARE(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(0xE6, 0x00, 0x12));
}

void RenderCheckTest::unwritablePictureIsLoggedAndIgnored()
{
    // A folder in the picture's place cannot be replaced by a file.
    QVERIFY(QDir().mkpath(picturePath()));
    QWidget window;
    window.resize(50, 50);
    saveRenderCheck(&window);
    QCOMPARE(startupLogMessages(), QStringList {QStringLiteral("render_check.png 保存失败")});
}

void RenderCheckTest::nullWindowIsIgnored()
{
    saveRenderCheck(nullptr);
    QVERIFY(startupLogMessages().isEmpty());
    QVERIFY(!QFile::exists(picturePath()));
}

QTEST_MAIN(RenderCheckTest)
#include "tst_rendercheck.moc"
