#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// Transfer speed in B/s, KB/s or MB/s (units of 1024).
QString formatSpeed(qint64 bytesPerSecond);
// Remaining time in seconds, minutes and seconds, or hours and minutes; "--" when unknown.
QString formatDuration(qint64 seconds);

// Compact view of one long-running transfer: title with a pause button, a thin bar in tenths of
// a percent, a large percentage and a line with speed and remaining time.
class ProgressPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressPanel(QWidget *parent = nullptr);

    void updateProgress(quint64 received, quint64 total, qint64 bytesPerSecond, qint64 remainingSeconds);
    void setPaused(bool paused);
    bool isPaused() const;
    void setStatusText(const QString &text);
    void setVisible(bool visible) override;

signals:
    void pauseRequested();

private:
    void onPauseClicked();

    QLabel *titleLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *percentLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *pauseButton = nullptr;
    bool paused = false;
};
