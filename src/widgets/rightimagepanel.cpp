#include "rightimagepanel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>


RightImagePanel::RightImagePanel(QWidget *parent, const QString &backgroundPath, const QString &panelPath)
    : QWidget(parent), background(backgroundPath), artwork(panelPath)
{
}

void RightImagePanel::setColumnWidth(int width)
{
    if (width == columnWidth)
        return;
    columnWidth = width;
    update();
}

void RightImagePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int w = width();
    const int h = height();
    const qreal ratio = devicePixelRatioF();

    if (background.isNull()) {
        painter.fillRect(rect(), QColor(0xF5, 0xF5, 0xF0));
    } else {
        // Cover the widget and cut the overflow evenly on both sides; never letterbox.
        const int pw = background.size().width();
        const int ph = background.size().height();
        const double scale = std::max(double(h) / ph, double(w) / pw);
        const int sw = int(std::lround(pw * scale));
        const int sh = int(std::lround(ph * scale));
        painter.drawPixmap(QRect((w - sw) / 2, (h - sh) / 2, sw, sh), background.forRatio(ratio));
    }

    if (!artwork.isNull()) {
        const int pw = artwork.size().width();
        const int ph = artwork.size().height();
        const int a = std::max(100, int((w - columnWidth) * 0.7));
        const int b = std::max(20, a * ph / pw);
        const int x = w - 98 - a;
        const int y = (h - b) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawRoundedRect(QRect(x + 4, y + 8, a, b), 8, 8);
        painter.setBrush(QColor(0, 0, 0, 25));
        painter.drawRoundedRect(QRect(x + 4, y + 12, a, b), 8, 8);
        painter.drawPixmap(QRect(x, y, a, b), artwork.forRatio(ratio));
    }

    painter.fillRect(QRect(columnWidth, 0, 1, h), QColor(0xE0, 0xE0, 0xE0));
}
