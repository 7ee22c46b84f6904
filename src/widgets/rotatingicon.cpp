#include "rotatingicon.h"

#include <QPainter>

RotatingIcon::RotatingIcon(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RotatingIcon::setPixmaps(const QPixmap &normal, const QPixmap &hover)
{
    normalPixmap = normal;
    hoverPixmap = hover;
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
    const QPixmap &source = hovered ? hoverPixmap : normalPixmap;
    if (source.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation);
    const QPixmap scaled = source.scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawPixmap(-(scaled.width() / 2), -(scaled.height() / 2), scaled);
}
