#include "sidebutton.h"

#include "focusring.h"
#include "hidpipicture.h"
#include "keyactivation.h"
#include "rotatingicon.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {
const QString kPrimaryLabelStyle =
    QStringLiteral("background:transparent;color:#FFFFFF;font-size:16px;font-family:'Microsoft YaHei';");
const QString kLabelStyle =
    QStringLiteral("background:transparent;color:#1A1A1A;font-size:12px;font-family:'Microsoft YaHei';");
const QString kHoverLabelStyle =
    QStringLiteral("background:transparent;color:#FFFFFF;font-size:12px;font-family:'Microsoft YaHei';");
} // namespace

SideButton::SideButton(const QString &normalIcon, const QString &hoverIcon, const QString &text, bool primary,
                       QWidget *parent)
    : QWidget(parent), primary(primary)
{
    setFixedSize(62, primary ? 120 : 62);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    // Reached by Tab; a click keeps the focus where it was, as the page's buttons do.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, primary ? 12 : 8, 0, 4);

    icon = new RotatingIcon(this);
    const QSize size = primary ? QSize(40, 40) : QSize(28, 22);
    icon->setIconSize(size);
    icon->setFixedSize(size);
    icon->setPictures(HiDpiPicture(normalIcon), HiDpiPicture(hoverIcon));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    if (!text.isEmpty()) {
        if (primary) {
            auto *caption = new QWidget(this);
            caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto *captionLayout = new QVBoxLayout(caption);
            captionLayout->setContentsMargins(0, 4, 0, 0);
            captionLayout->setSpacing(4);
            // Written vertically, two characters a line.
            for (int i = 0; i < text.size(); i += 2) {
                auto *label = new QLabel(text.mid(i, 2), caption);
                label->setAlignment(Qt::AlignCenter);
                label->setStyleSheet(kPrimaryLabelStyle);
                captionLayout->addWidget(label);
                labels.append(label);
            }
            layout->addWidget(caption, 0, Qt::AlignHCenter);
        } else {
            layout->addSpacing(4);
            auto *label = new QLabel(text, this);
            label->setAlignment(Qt::AlignCenter);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setStyleSheet(kLabelStyle);
            layout->addWidget(label, 0, Qt::AlignHCenter);
            labels.append(label);
        }
    }
    layout->addStretch(1);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 5);
    shadow->setColor(QColor(212, 197, 197, 79));
    setGraphicsEffect(shadow);
}

bool SideButton::isHovered() const
{
    return hovered;
}

void SideButton::activate()
{
    if (onClicked)
        onClicked();
}

void SideButton::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        activate();
}

void SideButton::keyPressEvent(QKeyEvent *event)
{
    if (!isActivationKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        activate();
    event->accept();
}

void SideButton::setHighlighted(bool on)
{
    if (hovered != on) {
        hovered = on;
        animateIcon(on);
        restyleLabels(on);
        update();
    }
    if (onHoverChanged)
        onHoverChanged(on);
}

void SideButton::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    setHighlighted(true);
}

void SideButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // The focused button keeps its look and its card until the focus moves on.
    if (!hasFocus())
        setHighlighted(false);
}

void SideButton::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    setHighlighted(true);
}

void SideButton::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (!underMouse())
        setHighlighted(false);
    else
        update();
}

void SideButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF face(0.5, 0.5, width() - 1, height() - 1);
    if (hovered || primary) {
        QLinearGradient gradient(0, height(), 0, 0);
        gradient.setColorAt(0, QColor(0xF2, 0x0D, 0x23));
        gradient.setColorAt(1, QColor(0xF8, 0x5F, 0x2A));
        painter.setBrush(gradient);
    } else {
        painter.setBrush(Qt::white);
    }
    painter.setPen(QPen(QColor(0xFF, 0x00, 0x00), 1));
    painter.drawRoundedRect(face, 5, 5);
    if (hasFocus()) {
        // Inside the red face, where the ring stays visible on both the white and the red look.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(hovered || primary ? QColor(Qt::white) : QColor(focusRingColour()), 2));
        painter.drawRoundedRect(QRectF(3, 3, width() - 6, height() - 6), 3, 3);
    }
}

void SideButton::animateIcon(bool hover)
{
    if (icon->isHovered() == hover)
        return;
    icon->setHovered(hover);
    // One full turn on every change; a turn still running is left to finish.
    auto *spin = new QPropertyAnimation(icon, "rotation", icon);
    spin->setStartValue(0.0);
    spin->setEndValue(360.0);
    spin->setDuration(500);
    spin->setEasingCurve(QEasingCurve::InOutQuad);
    spin->start(QAbstractAnimation::DeleteWhenStopped);
    icon->update();
}

void SideButton::restyleLabels(bool hover)
{
    const QString &style = primary ? kPrimaryLabelStyle : (hover ? kHoverLabelStyle : kLabelStyle);
    for (QLabel *label : qAsConst(labels))
        label->setStyleSheet(style);
}
