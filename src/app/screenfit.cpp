#include "screenfit.h"

#include <QByteArray>
#include <QScreen>

#include <algorithm>
#include <vector>

qreal fittingScaleFactor(const QSize &window, const QSize &available, qreal scale)
{
    const QSize framed = window + kWindowFrameAllowance;
    if (scale <= 1.0 || framed.isEmpty() || available.isEmpty())
        return 1.0;
    const qreal byWidth = available.width() / (framed.width() * scale);
    const qreal byHeight = available.height() / (framed.height() * scale);
    // A cap on the enlargement only: never below the window's own size, whatever the screen.
    return std::max(1.0 / scale, std::min<qreal>(1.0, std::min(byWidth, byHeight)));
}

std::unique_ptr<QApplication> makeFittingApplication(int &argc, char **argv, const QSize &window)
{
    // The toolkit takes its own options out of the list; a second application gets them all again.
    const int givenArgc = argc;
    const std::vector<char *> givenArgv(argv, argv + argc + 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return app;
    const qreal scale = screen->devicePixelRatio();
    const qreal shrink = fittingScaleFactor(window, screen->availableGeometry().size() * scale, scale);
    if (shrink >= 1.0)
        return app;

    // The scale is read once, when the application object is made; it multiplies the screen's.
    app.reset();
    bool given = false;
    const qreal global = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&given);
    const qreal factor = (given && global > 0 ? global : 1.0) * shrink;
    qputenv("QT_SCALE_FACTOR", QByteArray::number(factor, 'f', 4));
    argc = givenArgc;
    std::copy(givenArgv.begin(), givenArgv.end(), argv);
    return std::make_unique<QApplication>(argc, argv);
}
