#pragma once

#include <QApplication>
#include <QSize>

#include <memory>

// The window's room for its title bar and borders, in logical pixels, where the system's frame is
// not known before the window is shown.
constexpr QSize kWindowFrameAllowance(16, 40);

// By how much the scale the system asks for must shrink so that a window of `window` logical
// pixels and its frame fit into `available` device pixels: 1 when they fit as they are. Only an
// enlargement is capped: the result never takes the scale below 1.
qreal fittingScaleFactor(const QSize &window, const QSize &available, qreal scale);

// The application object, made a second time with a smaller QT_SCALE_FACTOR when the primary
// screen is too small for `window` at its scale (150 % on a 1920 x 1080 screen, say). `argc` and
// `argv` must outlive it, as for QApplication itself.
std::unique_ptr<QApplication> makeFittingApplication(int &argc, char **argv, const QSize &window);
