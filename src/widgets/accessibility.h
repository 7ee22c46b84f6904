#pragma once

#include <QString>

class QWidget;

// Screen-reader support for the program's own controls (the side-bar buttons and text links, pressed
// by a reader as by a click; a plain top-level window as a frame). Called before the first widget
// exists: an interface the toolkit made before is kept. Safe to call more than once.
void installProgramAccessibility();

// A caption spaced out for the eye ("点 击 下 载") as a reader should say it ("点击下载").
QString readableCaption(const QString &caption);

// For a button whose caption is drawn by labels inside it: its accessible name is what they say,
// kept up to date as they change.
void nameAfterItsLabels(QWidget *control);

// The plain text a reader should say for what the labels inside the widget show, in layout order;
// captions spaced out for the eye ("立 即 激 活") are read as words.
QString captionOfLabels(const QWidget *widget);
