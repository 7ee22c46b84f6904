#include "translucentpage.h"

#include <QPainter>

void TranslucentPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 242));
}
