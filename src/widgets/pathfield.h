#pragma once

#include <QLineEdit>

// A read-only field for a folder path that shows a path too long for it with its middle elided
// ("D:/Tessara…/Setup") and the whole path as its tooltip. text() is always the whole path; while
// the field has the focus it shows the path as an ordinary field does, to be read along.
class PathField : public QLineEdit
{
    Q_OBJECT

public:
    explicit PathField(QWidget *parent = nullptr);

    // What the field shows at its present width when it does not have the focus.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
