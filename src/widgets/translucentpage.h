#pragma once

#include <QWidget>

// Background of the main window's pages: white at alpha 242, so the body's picture faintly shows.
class TranslucentPage : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
