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
    Q_OBJECT

public:
    SideButton(const QString &normalIcon, const QString &hoverIcon, const QString &text, bool primary,
               QWidget *parent = nullptr);

    bool isHovered() const;
    // What a click does: Enter and Space on the focused button, and screen readers, do the same.
    void activate();

    std::function<void()> onClicked;
    std::function<void(bool entered)> onHoverChanged;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void animateIcon(bool hover);
    void restyleLabels(bool hover);
    // Hover and keyboard focus look the same and both show a card.
    void setHighlighted(bool on);

    RotatingIcon *icon = nullptr;
    QList<QLabel *> labels;
    bool primary = false;
    bool hovered = false;
};
