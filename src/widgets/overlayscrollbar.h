#pragma once

#include <QScrollBar>

class QAbstractScrollArea;

// A slim vertical scroll bar styled like the pages, floating over the right edge of a scroll area
// instead of taking room beside it: it shows only while there is something to scroll, and its
// appearing never makes the content narrower. It mirrors the area's own (hidden) scroll bar.
class OverlayScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    static constexpr int thickness = 6;

    explicit OverlayScrollBar(QAbstractScrollArea *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followRange(int minimum, int maximum);
    void place();

    QAbstractScrollArea *area;
};
