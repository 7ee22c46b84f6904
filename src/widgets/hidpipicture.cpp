#include "hidpipicture.h"

HiDpiPicture::HiDpiPicture(const QString &path)
    : twinSource(twinPath(path)), single(path)
{
}

bool HiDpiPicture::isNull() const
{
    return single.isNull();
}

QSize HiDpiPicture::size() const
{
    return single.size();
}

const QPixmap &HiDpiPicture::forRatio(qreal devicePixelRatio) const
{
    if (devicePixelRatio <= 1.0 || single.isNull())
        return single;
    if (!twinLoaded) {
        twinLoaded = true;
        twin.load(twinSource);
        // A twin of any other size would squeeze or stretch the layout drawn around the 1x size.
        if (twin.size() == single.size() * 2)
            twin.setDevicePixelRatio(2.0);
        else
            twin = QPixmap();
    }
    return twin.isNull() ? single : twin;
}

QString HiDpiPicture::twinPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int at = dot > slash ? dot : path.size();
    return path.left(at) + QLatin1String("@2x") + path.mid(at);
}
