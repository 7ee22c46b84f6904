#include "qrpixmap.h"

QPixmap fitQrCode(const QImage &code, const QSize &box, qreal devicePixelRatio)
{
    if (code.isNull())
        return QPixmap();
    QPixmap fitted = QPixmap::fromImage(code.scaled(box * devicePixelRatio, Qt::KeepAspectRatio, Qt::FastTransformation));
    fitted.setDevicePixelRatio(devicePixelRatio);
    return fitted;
}
