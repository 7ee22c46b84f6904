#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class RotatingIcon;

// One shadowed button of the side bar: the red primary button with its caption written
// vertically, or a white one with a red border that turns red while hovered.
class SideButton : public QWidget
{
public:
    SideButton(const QString &normalIcon, const QString &hoverIcon, const QString &text, bool primary,
               QWidget *parent = nullptr);

    bool isHovered() const;

    std::function<void()> onClicked;
    std::function<void(bool entered)> onHoverChanged;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void animateIcon(bool hover);
    void restyleLabels(bool hover);

    RotatingIcon *icon = nullptr;
    QList<QLabel *> labels;
    bool primary = false;
    bool hovered = false;
};
