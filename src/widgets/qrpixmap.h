#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>

// A QR code fitted into `box` logical pixels for a screen of this device pixel ratio: scaled to the
// box's device pixels and never smoothed, since smoothing greys the module edges and a code scaled
// to logical pixels would be stretched once more by the screen. The pixmap carries the ratio.
QPixmap fitQrCode(const QImage &code, const QSize &box, qreal devicePixelRatio);
