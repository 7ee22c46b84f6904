#include "app/screenfit.h"
#include "app/singleinstance.h"
#include "app/toolkittranslation.h"
#include "diag/crashhandlers.h"
#include "diag/desktopshortcut.h"
#include "diag/environment.h"
#include "diag/logging.h"
#include "diag/rendercheck.h"
#include "mainwindow/mainwindow.h"
#include "widgets/programstyle.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    // High-DPI settings are read when the application object is created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Nothing here draws with OpenGL. Without this every window is created GL-capable, and loading the
    // system's GL driver for that delays the window and doubles the memory the start needs.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);

    // The largest window of the program, the main window (the reminder is as tall and narrower).
    const std::unique_ptr<QApplication> fitted = makeFittingApplication(argc, argv, QSize(920, 660));
    QApplication &app = *fitted;
    // The message boxes' icons are the program's own, drawn for every screen density.
    app.setStyle(new ProgramStyle);
    QString refusedLockLine;
    if (!checkSingleInstance(&refusedLockLine))
        return 0;
    installToolkitTranslation(app);

    appendStartupLog(QStringLiteral("程序启动"));
    if (!refusedLockLine.isEmpty())
        appendStartupLog(refusedLockLine);
    logEnvironment();
    installCrashHandlers();
    ensureDesktopShortcut();

    MainWindow window;
    window.show();
    // Dropped with the window if the run ends first.
    QTimer::singleShot(1500, Qt::PreciseTimer, &window, [&window] { saveRenderCheck(&window); });
    return app.exec();
}
