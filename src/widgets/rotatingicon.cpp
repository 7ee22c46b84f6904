#include "rotatingicon.h"

#include <QPainter>

RotatingIcon::RotatingIcon(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RotatingIcon::setPictures(const HiDpiPicture &normal, const HiDpiPicture &hover)
{
    normalPicture = normal;
    hoverPicture = hover;
    update();
}

void RotatingIcon::setIconSize(const QSize &size)
{
    iconSize = size;
    update();
}

void RotatingIcon::setRotation(qreal degrees)
{
    rotation = degrees;
    update();
}

qreal RotatingIcon::currentRotation() const
{
    return rotation;
}

void RotatingIcon::setHovered(bool on)
{
    hovered = on;
    update();
}

bool RotatingIcon::isHovered() const
{
    return hovered;
}

void RotatingIcon::paintEvent(QPaintEvent *)
{
    const HiDpiPicture &picture = hovered ? hoverPicture : normalPicture;
    if (picture.isNull())
        return;
    const QPixmap &source = picture.forRatio(devicePixelRatioF());
    const qreal sourceRatio = source.devicePixelRatio();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation);
    // Fitted in device pixels, so the @2x twin keeps its detail; the ratio makes it iconSize logical pixels.
    QPixmap scaled = source.scaled(iconSize * sourceRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(sourceRatio);
    const QSize logical = scaled.size() / sourceRatio;
    painter.drawPixmap(-(logical.width() / 2), -(logical.height() / 2), scaled);
}
