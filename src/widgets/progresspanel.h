#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class ReaderPacedBar;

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
    // How often a screen reader is told of the progress: at most once per interval (1 s unless
    // told) and only when the whole percent changed, measured on `clock` (milliseconds, steady;
    // this machine's monotonic clock when empty). A state of its own (paused, a retry, a stall,
    // the mode) is told at once. A hidden panel tells nothing; shown again, it tells what it shows.
    void setReaderPace(int intervalMs, std::function<qint64()> clock = {});
    // The keyboard focus to the pause button while it is shown; false when it is not.
    bool takeFocus();
    // The per mille the bar draws: every report's, while its accessible value keeps the pace.
    int shownPerMille() const;

protected:
    void showEvent(QShowEvent *event) override;

signals:
    void pauseRequested();
    // A running download has received nothing for the stall interval; the line says so.
    void stallNoticed();

private:
    void onPauseClicked();
    void describeState();
    // What readers are told: the bar's value and description, the two labels' names.
    void tellReaders(bool stateChanged);
    void publishToReaders();
    qint64 readerNow() const;
    void watchForStall();
    void onStalled();

    QLabel *titleLabel = nullptr;
    ReaderPacedBar *progressBar = nullptr;
    QLabel *percentLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *pauseButton = nullptr;
    bool paused = false;
    Mode currentMode = Mode::Download;
    QTimer *stallTimer = nullptr;
    quint64 lastReceived = 0;
    bool stalled = false;

    int readerInterval = 1000;
    std::function<qint64()> readerClock;
    QElapsedTimer steadyClock;
    QTimer *readerTimer = nullptr; // tells a change held back once its interval has passed
    int toldPercent = -1;
    qint64 toldAt = 0;
    bool toldOnce = false;
};
