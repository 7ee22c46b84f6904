#pragma once

#include "hidpipicture.h"

#include <QWidget>

// Body of the main window: a background picture covering the widget, the artwork with a soft
// shadow on the right, and a one-pixel divider beside the 330-pixel form column.
class RightImagePanel : public QWidget
{
    Q_OBJECT

public:
    explicit RightImagePanel(QWidget *parent = nullptr,
                             const QString &backgroundPath = QStringLiteral(":/res/bg_new.png"),
                             const QString &panelPath = QStringLiteral(":/res/right_panel.png"));

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HiDpiPicture background;
    HiDpiPicture artwork;
};
