#pragma once

#include <QComboBox>

// A version list whose long entries never widen the page: its hints ask for little width.
class CompactCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
