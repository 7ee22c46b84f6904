#pragma once

#include <QStackedWidget>

// The window's pages, as tall as the page shown: a plain stack asks for the height of its tallest
// page, so the column would scroll on a short page because another one is long.
class PageStack : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    // The pages not shown count for nothing in the stack's hints.
    void showPage(int index);

    int heightForWidth(int width) const override;
};
