#pragma once

#include <QString>
#include <QWidget>

// The window's spoken status: each call says one change of state (waiting for the payment, the
// download paused, the archive extracted) to a screen reader without moving the focus. Nothing
// shows on screen; a reader finds it as a notification named after its last announcement, and is
// told of each one by an alert and by the notification being shown again.
class StatusAnnouncer : public QWidget
{
    Q_OBJECT

public:
    explicit StatusAnnouncer(QWidget *parent = nullptr);

    void announce(const QString &text);
    QString lastAnnouncement() const { return last; }

signals:
    // After the readers have been told, for those that watch what the window says.
    void announced(const QString &text);

private:
    QString last;
};
