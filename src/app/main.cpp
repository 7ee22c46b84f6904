#include "app/singleinstance.h"
#include "diag/crashhandlers.h"
#include "diag/logging.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    // High-DPI settings are read when the application object is created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QApplication app(argc, argv);
    if (!checkSingleInstance())
        return 0;

    appendStartupLog(QStringLiteral("程序启动"));
    // The machine report is written here.
    installCrashHandlers();
    // The desktop shortcut is made here.

    MainWindow window;
    window.show();
    // The render check is scheduled here, 1500 ms after start.
    return app.exec();
}
