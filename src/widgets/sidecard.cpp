#include "sidecard.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

SideCard::SideCard(const QString &qrImage, const QString &title)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), qrPixmap(qrImage), title(title)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(140, 160);
    hideTimer.setSingleShot(true);
    hideTimer.setInterval(100);
    connect(&hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void SideCard::scheduleHide()
{
    hideTimer.start();
}

void SideCard::cancelHide()
{
    hideTimer.stop();
}

void SideCard::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    hideTimer.stop();
}

void SideCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    hideTimer.start();
}

void SideCard::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QLinearGradient gradient(0, h, 0, 0);
    gradient.setColorAt(0, QColor(0xF2, 0x0D, 0x23));
    gradient.setColorAt(1, QColor(0xF8, 0x5F, 0x2A));

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRect(0, 0, w, h), 3, 3);

    if (!qrPixmap.isNull()) {
        const QPixmap scaled = qrPixmap.scaled(119, 119, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap((w - scaled.width()) / 2, 14, scaled);
    }

    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(0, 133, w, 22), Qt::AlignHCenter | Qt::AlignTop, title);

    // The pointer towards the bar on the right edge.
    painter.setBrush(gradient);
    const QPoint pointer[] = {QPoint(w, 70), QPoint(w - 9, 61), QPoint(w - 9, 79)};
    painter.drawPolygon(pointer, 3, Qt::OddEvenFill);
}
