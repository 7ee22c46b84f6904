// The reference for the start-up benchmark: what any Qt Widgets program of the assistant's size pays
// before its window is mapped. The same high-DPI settings as the assistant, one window of its size,
// one Chinese label, nothing else. With --raster it uses raster surfaces only, so that no OpenGL is loaded.
#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QWidget>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    if (argc > 1 && QByteArray(argv[1]) == "--raster")
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);

    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(920, 660);
    QLabel label(QStringLiteral("请选择要下载的 Tessara 版本"), &window);
    label.move(24, 24);
    window.show();
    return app.exec();
}
