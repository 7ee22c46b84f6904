#include "sidecard.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

SideCard::SideCard(const QString &qrImage, const QString &title)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), qrPicture(qrImage), title(title)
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
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRect(0, 0, w, h), 3, 3);

    if (!qrPicture.isNull()) {
        // Never smoothed: at 150 % the @2x code lands on 178.5 device pixels, and smoothing would grey
        // the module edges that a scanner looks for.
        const QSize fitted = qrPicture.size().scaled(119, 119, Qt::KeepAspectRatio);
        painter.drawPixmap(QRect(QPoint((w - fitted.width()) / 2, 14), fitted), qrPicture.forRatio(devicePixelRatioF()));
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
