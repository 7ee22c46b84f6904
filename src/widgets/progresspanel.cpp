#include "progresspanel.h"

#include "focusring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// The bar draws every report, while its value (what a reader is told) moves at the panel's pace:
// a bar tells the reader of each new value itself whenever it is shown.
class ReaderPacedBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;

    int shown() const { return shownValue; }
    void show(int perMille)
    {
        if (perMille == shownValue)
            return;
        shownValue = perMille;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        option.progress = shownValue;
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }

private:
    int shownValue = 0;
};

namespace {
// One decimal below 100, none from 100 on; the unit is chosen before rounding.
QString formatScaled(double value, const QString &unit)
{
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 100.0 ? 1 : 0).arg(unit);
}
} // namespace

QString formatSpeed(qint64 bytesPerSecond)
{
    if (bytesPerSecond < 0)
        return QStringLiteral("%1 B/s").arg(0);
    if (bytesPerSecond < 1024)
        return QStringLiteral("%1 B/s").arg(bytesPerSecond);
    const double kilobytes = double(bytesPerSecond) / 1024.0;
    if (kilobytes < 1024.0)
        return formatScaled(kilobytes, QStringLiteral("KB/s"));
    return formatScaled(kilobytes / 1024.0, QStringLiteral("MB/s"));
}

QString formatDuration(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("--");
    if (seconds <= 59)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds <= 3599)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

ProgressPanel::ProgressPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto *topRow = new QHBoxLayout;
    titleLabel = new QLabel(QStringLiteral("下载进度"), this);
    titleLabel->setStyleSheet(QStringLiteral("font-size:12px;font-weight:bold;color:#1A1A1A;"));
    topRow->addWidget(titleLabel);
    topRow->addStretch(1);

    pauseButton = new QPushButton(QStringLiteral("暂停"), this);
    pauseButton->setFixedSize(56, 24);
    pauseButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#1A1A1A;border:1px solid #888888;border-radius:4px;font-size:11px;}"
        "QPushButton:hover{background:#F5F5F0;}"));
    pauseButton->setAccessibleName(QStringLiteral("暂停下载"));
    addFocusRing(pauseButton);
    connect(pauseButton, &QPushButton::clicked, this, &ProgressPanel::onPauseClicked);
    // Hidden during an extraction without the row growing shorter under the user's eyes.
    QSizePolicy keepsRoom = pauseButton->sizePolicy();
    keepsRoom.setRetainSizeWhenHidden(true);
    pauseButton->setSizePolicy(keepsRoom);
    topRow->addWidget(pauseButton);
    layout->addLayout(topRow);

    progressBar = new ReaderPacedBar(this);
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(8);
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{background:#E0E0E0;border-radius:4px;}"
        "QProgressBar::chunk{background:#E6C200;border-radius:4px;}"));

    percentLabel = new QLabel(QStringLiteral("0%"), this);
    percentLabel->setAlignment(Qt::AlignCenter);
    percentLabel->setStyleSheet(QStringLiteral("font-size:22px;font-weight:bold;color:#1A1A1A;"));

    statusLabel = new QLabel(QStringLiteral("下载速度：-- | 剩余时间：--"), this);
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#555555;"));

    layout->addWidget(progressBar);
    layout->addWidget(percentLabel);
    layout->addWidget(statusLabel);
    setAccessibleName(titleLabel->text());
    progressBar->setAccessibleName(titleLabel->text());
    // A label named by us is not renamed by each new text: readers hear the names at the pace.
    percentLabel->setAccessibleName(percentLabel->text());
    statusLabel->setAccessibleName(statusLabel->text());

    steadyClock.start();
    readerTimer = new QTimer(this);
    readerTimer->setSingleShot(true);
    connect(readerTimer, &QTimer::timeout, this, [this] { tellReaders(false); });
    describeState();

    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(10000);
    connect(stallTimer, &QTimer::timeout, this, &ProgressPanel::onStalled);

    hide();
}

void ProgressPanel::setStallInterval(int milliseconds)
{
    stallTimer->setInterval(milliseconds);
}

void ProgressPanel::watchForStall()
{
    stalled = false;
    if (currentMode == Mode::Download && !paused && (parentWidget() ? isVisibleTo(parentWidget()) : isVisible()))
        stallTimer->start();
    else
        stallTimer->stop();
}

void ProgressPanel::onStalled()
{
    if (currentMode != Mode::Download || paused)
        return;
    // A download that receives nothing says so, rather than 0 B/s for the whole wait.
    stalled = true;
    statusLabel->setText(QStringLiteral("网络缓慢，正在等待服务器响应…"));
    describeState();
    emit stallNoticed();
}

void ProgressPanel::setMode(Mode mode)
{
    currentMode = mode;
    const bool download = mode == Mode::Download;
    titleLabel->setText(download ? QStringLiteral("下载进度") : QStringLiteral("解压进度"));
    setAccessibleName(titleLabel->text());
    progressBar->setAccessibleName(titleLabel->text());
    pauseButton->setVisible(download);
    updateProgress(0, 0, 0, -1);
    watchForStall();
}

void ProgressPanel::updateProgress(quint64 received, quint64 total, qint64 bytesPerSecond,
                                   qint64 remainingSeconds)
{
    // Divide before narrowing so a received count above the total cannot overflow the int.
    const quint64 perMille64 = total == 0 ? 0 : received * 1000 / total;
    const int perMille = int(std::min<quint64>(perMille64, 1000));
    progressBar->show(perMille);
    percentLabel->setText(QStringLiteral("%1%").arg(perMille / 10.0, 0, 'f', 1));
    // The bar's value is read as a percentage of 1000; its description says the rest.
    progressBar->setFormat(percentLabel->text());
    if (received != lastReceived) {
        lastReceived = received;
        watchForStall();
    } else if (stalled) {
        // Still nothing: the line keeps saying so.
        tellReaders(false);
        return;
    }
    if (currentMode == Mode::Extraction)
        statusLabel->setText(QStringLiteral("正在解压 | 剩余时间：%1").arg(formatDuration(remainingSeconds)));
    else if (remainingSeconds < 0)
        statusLabel->setText(QStringLiteral("下载速度：%1 | 剩余时间：--").arg(formatSpeed(bytesPerSecond)));
    else
        statusLabel->setText(QStringLiteral("下载速度：%1 | 剩余时间：%2")
                                 .arg(formatSpeed(bytesPerSecond), formatDuration(remainingSeconds)));
    tellReaders(false);
}

void ProgressPanel::setPaused(bool value)
{
    paused = value;
    pauseButton->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    pauseButton->setAccessibleName(paused ? QStringLiteral("继续下载") : QStringLiteral("暂停下载"));
    watchForStall();
}

void ProgressPanel::setReaderPace(int intervalMs, std::function<qint64()> clock)
{
    readerInterval = intervalMs;
    readerClock = std::move(clock);
}

qint64 ProgressPanel::readerNow() const
{
    return readerClock ? readerClock() : steadyClock.elapsed();
}

bool ProgressPanel::takeFocus()
{
    if (!pauseButton->isVisible() || !pauseButton->isEnabled())
        return false;
    pauseButton->setFocus(Qt::OtherFocusReason);
    return true;
}

int ProgressPanel::shownPerMille() const
{
    return progressBar->shown();
}

void ProgressPanel::describeState()
{
    tellReaders(true);
}

void ProgressPanel::tellReaders(bool stateChanged)
{
    // Hidden, the bar tells nothing of a new value: it may follow every report.
    if (!isVisible()) {
        readerTimer->stop();
        progressBar->setValue(progressBar->shown());
        return;
    }
    const int percent = progressBar->shown() / 10;
    if (stateChanged || !toldOnce) {
        publishToReaders();
        return;
    }
    if (percent == toldPercent)
        return;
    const qint64 waited = readerNow() - toldAt;
    if (waited >= readerInterval) {
        publishToReaders();
        return;
    }
    if (!readerTimer->isActive())
        readerTimer->start(int(std::max<qint64>(1, readerInterval - waited)));
}

void ProgressPanel::publishToReaders()
{
    readerTimer->stop();
    toldOnce = true;
    toldAt = readerNow();
    toldPercent = progressBar->shown() / 10;
    progressBar->setValue(progressBar->shown());
    // The percentage and the line below it; each told only when it changed.
    const QString state = percentLabel->text() + QStringLiteral("，") + statusLabel->text();
    if (progressBar->accessibleDescription() != state)
        progressBar->setAccessibleDescription(state);
    if (percentLabel->accessibleName() != percentLabel->text())
        percentLabel->setAccessibleName(percentLabel->text());
    if (statusLabel->accessibleName() != statusLabel->text())
        statusLabel->setAccessibleName(statusLabel->text());
}

void ProgressPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What the panel shows now, told once; the first report after it is told at once too.
    publishToReaders();
    toldOnce = false;
}

bool ProgressPanel::isPaused() const
{
    return paused;
}

void ProgressPanel::setStatusText(const QString &text)
{
    // A text of its own (paused, a retry) replaces the notice; the wait is counted again from now.
    watchForStall();
    statusLabel->setText(text);
    describeState();
}

void ProgressPanel::setVisible(bool visible)
{
    if (visible) {
        lastReceived = 0;
        stalled = false;
        updateProgress(0, 0, 0, -1);
        progressBar->show(0);
        progressBar->setValue(0);
    }
    QWidget::setVisible(visible);
    if (visible)
        setPaused(false);
    else
        stallTimer->stop();
}

void ProgressPanel::onPauseClicked()
{
    setPaused(!isPaused());
    emit pauseRequested();
}
