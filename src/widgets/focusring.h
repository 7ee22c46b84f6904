#pragma once

#include <QString>

class QWidget;

// The keyboard focus ring in the page's style: two pixels of the links' blue around the control.
// On a control filled with that blue the ring is drawn in the text colour instead.
inline const QString &focusRingColour()
{
    static const QString colour = QStringLiteral("#1A73E8");
    return colour;
}

// Appends the ring to the control's own style sheet, after its hover rule, so that it wins there.
// Push buttons, line edits and combo boxes get the ring, a link label a light field behind it;
// other widgets are left as they are.
void addFocusRing(QWidget *control, const QString &colour = focusRingColour());
