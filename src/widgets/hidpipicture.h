#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// A picture and its name@2x twin at twice the pixel size. Screens above a device pixel ratio of 1 get
// the twin, which Qt would otherwise only find for QIcon and style sheets; every other screen gets the
// 1x picture exactly as before. Sizes are logical pixels, the 1x picture's.
class HiDpiPicture
{
public:
    HiDpiPicture() = default;
    explicit HiDpiPicture(const QString &path);

    bool isNull() const;
    QSize size() const;

    // The pixmap to draw at this ratio. The twin carries devicePixelRatio 2, so drawn at a point it
    // still covers size() logical pixels; drawn into a rectangle either fills it.
    const QPixmap &forRatio(qreal devicePixelRatio) const;

    // "dir/name.png" -> "dir/name@2x.png".
    static QString twinPath(const QString &path);

private:
    QString twinSource;
    QPixmap single;
    // Loaded on first use, so that 1x screens never hold the larger picture.
    mutable QPixmap twin;
    mutable bool twinLoaded = false;
};
