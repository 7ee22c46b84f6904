#pragma once

#include "hidpipicture.h"

#include <QWidget>

// Body of the main window: a background picture covering the widget, the artwork with a soft
// shadow on the right, and a one-pixel divider beside the form column (330 pixels unless told).
class RightImagePanel : public QWidget
{
    Q_OBJECT

public:
    explicit RightImagePanel(QWidget *parent = nullptr,
                             const QString &backgroundPath = QStringLiteral(":/res/bg_new.png"),
                             const QString &panelPath = QStringLiteral(":/res/right_panel.png"));

    // The width of the form column over the left side: the artwork is sized to stand beside it,
    // never under it, where the translucent column would show it cut and faint.
    void setColumnWidth(int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HiDpiPicture background;
    HiDpiPicture artwork;
    int columnWidth = 330;
};
