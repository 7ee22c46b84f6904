#pragma once

#include <QWidget>

class QTimer;

// A 24 × 24 busy indicator: eight yellow dots on a circle, shrinking one after another, the
// ring turning clockwise.
class WaitingDots : public QWidget
{
    Q_OBJECT

public:
    explicit WaitingDots(QWidget *parent = nullptr);

    void start();
    void stop();
    qreal currentAngle() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onTick();

    QTimer *timer = nullptr;
    qreal angle = 0;
};
