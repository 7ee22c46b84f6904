#include "waitingdots.h"

#include <QPainter>
#include <QTimer>

#include <QtMath>
#include <algorithm>

WaitingDots::WaitingDots(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(24, 24);
    timer = new QTimer(this);
    timer->setInterval(16);
    connect(timer, &QTimer::timeout, this, &WaitingDots::onTick);
}

void WaitingDots::start()
{
    timer->start();
    show();
}

void WaitingDots::stop()
{
    timer->stop();
    hide();
}

qreal WaitingDots::currentAngle() const
{
    return angle;
}

void WaitingDots::onTick()
{
    angle += 6.4;
    if (angle >= 360.0)
        angle -= 360.0;
    update();
}

void WaitingDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE6, 0xC2, 0x00));
    const qreal cx = width() / 2.0;
    const qreal cy = height() / 2.0;
    const qreal r = std::min(width() / 2.0, height() / 2.0) - 3;
    for (int i = 0; i < 8; ++i) {
        // Zero is straight up; angles grow clockwise.
        const qreal theta = qDegreesToRadians(45.0 * i + angle);
        const qreal x = cx + r * qSin(theta);
        const qreal y = cy - r * qCos(theta);
        const qreal g = 1.6 - 0.13 * i;
        painter.drawEllipse(QRectF(x - g, y - g, 2 * g, 2 * g));
    }
}
