#pragma once

#include "hidpipicture.h"

#include <QSize>
#include <QWidget>

// A side bar button's icon: one picture for the resting and one for the hovered face, drawn
// turned by `rotation` degrees about the widget's centre.
class RotatingIcon : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal rotation MEMBER rotation WRITE setRotation)

public:
    explicit RotatingIcon(QWidget *parent = nullptr);

    void setPictures(const HiDpiPicture &normal, const HiDpiPicture &hover);
    void setIconSize(const QSize &size);
    void setRotation(qreal degrees);
    qreal currentRotation() const;
    void setHovered(bool on);
    bool isHovered() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HiDpiPicture normalPicture;
    HiDpiPicture hoverPicture;
    QSize iconSize{-1, -1};
    qreal rotation = 0;
    bool hovered = false;
};
