/*
 * Sizes the stack to the page shown by giving the other pages an Ignored size policy, and answers
 * height queries from the current page's own layout or hint.
 */
#include "pagestack.h"

void PageStack::showPage(int index)
{
    for (int i = 0; i < count(); ++i) {
        const QSizePolicy::Policy policy = i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        widget(i)->setSizePolicy(policy, policy);
    }
    setCurrentIndex(index);
    updateGeometry();
}

int PageStack::heightForWidth(int width) const
{
    const QWidget *page = currentWidget();
    if (!page)
        return QStackedWidget::heightForWidth(width);
    return page->hasHeightForWidth() ? page->heightForWidth(width) : page->minimumSizeHint().height();
}
