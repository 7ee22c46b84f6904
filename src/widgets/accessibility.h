#pragma once

#include <QString>

class QWidget;

// Screen-reader support for the program's own painted controls (the side-bar buttons: role button,
// pressed by a reader as by a click). Safe to call more than once.
void installProgramAccessibility();

// For a button whose caption is drawn by labels inside it: its accessible name is what they say,
// kept up to date as they change.
void nameAfterItsLabels(QWidget *control);

// The plain text a reader should say for what the labels inside the widget show, in layout order;
// captions spaced out for the eye ("立 即 激 活") are read as words.
QString captionOfLabels(const QWidget *widget);
