#include "sidecard.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
// How far the pointer towards the bar reaches beyond the card's body.
constexpr int kPointerDepth = 9;
} // namespace

SideCard::SideCard(const QString &qrImage, const QString &title)
    // A tool tip's kind of window: shown beside the bar without taking the focus or activation
    // from the main window, which the keyboard needs to go on from button to button.
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), qrPicture(qrImage), title(title)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(140, 160);
    setAccessibleName(title + QStringLiteral("二维码"));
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
    // The body leaves the last pixels to the pointer, which is then drawn out of the same red.
    const int body = w - kPointerDepth;
    QLinearGradient gradient(0, h, 0, 0);
    gradient.setColorAt(0, QColor(0xF2, 0x0D, 0x23));
    gradient.setColorAt(1, QColor(0xF8, 0x5F, 0x2A));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, body, h), 3, 3);
    QPainterPath pointer;
    pointer.moveTo(body - 1, 61);
    pointer.lineTo(w, 70);
    pointer.lineTo(body - 1, 79);
    pointer.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(shape.united(pointer));
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (!qrPicture.isNull()) {
        // Never smoothed: at 150 % the @2x code lands on 178.5 device pixels, and smoothing would grey
        // the module edges that a scanner looks for.
        const QSize fitted = qrPicture.size().scaled(119, 119, Qt::KeepAspectRatio);
        painter.drawPixmap(QRect(QPoint((body - fitted.width()) / 2, 14), fitted),
                           qrPicture.forRatio(devicePixelRatioF()));
    }

    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(0, 133, body, 22), Qt::AlignHCenter | Qt::AlignTop, title);
}
