#pragma once

#include "translucentpage.h"

#include <QPointer>

// A page that keeps the keyboard focus when the control holding it is disabled (a button that
// starts something and waits): the page holds the focus instead of the toolkit passing it on to
// whatever comes next, which may be far off, and hands it back when the control is enabled again.
class FocusKeepingPage : public TranslucentPage
{
public:
    using TranslucentPage::TranslucentPage;

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> waiting;
};
