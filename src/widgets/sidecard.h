#pragma once

#include "hidpipicture.h"

#include <QString>
#include <QTimer>
#include <QWidget>

// The small red pop-up beside the side bar with a QR code to scan and a title below it.
class SideCard : public QWidget
{
public:
    SideCard(const QString &qrImage, const QString &title);

    // Hides the card shortly unless the mouse reaches it first.
    void scheduleHide();
    void cancelHide();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    HiDpiPicture qrPicture;
    QString title;
    QTimer hideTimer;
};
