#include "compactcombo.h"

QSize CompactCombo::sizeHint() const
{
    QSize hint = QComboBox::sizeHint();
    hint.setWidth(120);
    return hint;
}

QSize CompactCombo::minimumSizeHint() const
{
    QSize hint = QComboBox::minimumSizeHint();
    hint.setWidth(60);
    return hint;
}
