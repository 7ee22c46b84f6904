#pragma once

#include "translucentpage.h"

// A page that keeps the keyboard focus where it is when the control holding it is disabled (a
// button that starts something and waits): the toolkit would pass it on to whatever comes next,
// which may be far off, and a screen reader would speak each stop. Tab still moves on.
class FocusKeepingPage : public TranslucentPage
{
public:
    using TranslucentPage::TranslucentPage;

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool userTab = false; // the move comes from a Tab key, not from the toolkit
};
