#pragma once

#include <QWidget>

class PageStack;
class QScrollArea;

// The window's left column: the stack of pages in a scroll area, over the maker's name. Its width
// is the page's, and the picture of the body shows to its right.
class PageColumn : public QWidget
{
public:
    // Built empty and styled: the pages are then built inside the stack (see the window).
    PageColumn(int width, QWidget *parent);

    PageStack *stack() const { return m_stack; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // The column and the body's picture beside it take this width.
    void setColumnWidth(int width);
    // Scrolls the widget of the page shown into view, with the page laid out first.
    void reveal(QWidget *widget);

private:
    QScrollArea *m_scroll = nullptr;
    PageStack *m_stack = nullptr;
};
