#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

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
    // What the panel reports. An extraction has no download speed and cannot be paused, so it is
    // titled as what it is, shows the remaining time only and has no pause button.
    enum class Mode { Download, Extraction };

    explicit ProgressPanel(QWidget *parent = nullptr);

    void setMode(Mode mode);
    Mode mode() const { return currentMode; }

    void updateProgress(quint64 received, quint64 total, qint64 bytesPerSecond, qint64 remainingSeconds);
    void setPaused(bool paused);
    bool isPaused() const;
    void setStatusText(const QString &text);
    void setVisible(bool visible) override;
    // How long a running download may receive nothing before the status line says it is waiting
    // for the server (10 s unless told).
    void setStallInterval(int milliseconds);

signals:
    void pauseRequested();

private:
    void onPauseClicked();
    void describeState();
    void watchForStall();
    void onStalled();

    QLabel *titleLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *percentLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *pauseButton = nullptr;
    bool paused = false;
    Mode currentMode = Mode::Download;
    QTimer *stallTimer = nullptr;
    quint64 lastReceived = 0;
    bool stalled = false;
};
