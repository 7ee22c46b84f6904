#include "widgets/progresspanel.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QAccessible>
#include <QtTest>

namespace {

// What the panel tells a screen reader besides the bar's value, each of which it sends as an
// event when it changes: the bar's description and the names of the percentage and the status line.
QStringList toldTexts(ProgressPanel &panel)
{
    const QList<QLabel *> labels = panel.findChildren<QLabel *>();
    return {panel.findChild<QProgressBar *>()->accessibleDescription(), labels.at(1)->accessibleName(),
            labels.at(2)->accessibleName()};
}

// One step of a transfer as the panel sees it: the time on the panel's clock, then a report.
struct Report
{
    qint64 atMs;
    quint64 received;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Report>)

class ProgressPanelTest : public QObject
{
    Q_OBJECT

private:
    // Children in the order the panel creates them: title, percent, status.
    static QLabel *title(ProgressPanel &panel) { return panel.findChildren<QLabel *>().at(0); }
    static QLabel *percentLabel(ProgressPanel &panel) { return panel.findChildren<QLabel *>().at(1); }
    static QLabel *statusLabel(ProgressPanel &panel) { return panel.findChildren<QLabel *>().at(2); }
    static QProgressBar *bar(ProgressPanel &panel) { return panel.findChild<QProgressBar *>(); }
    static QPushButton *pauseButton(ProgressPanel &panel) { return panel.findChild<QPushButton *>(); }

private slots:
    void readersAreToldOncePerSecondAndWholePercent_data();
    void readersAreToldOncePerSecondAndWholePercent();
    void aChangeHeldBackIsToldWhenItsSecondHasPassed();
    void aStateOfItsOwnIsToldAtOnce();
    void aDownloadThatReceivesNothingSaysItIsWaiting_data();
    void aDownloadThatReceivesNothingSaysItIsWaiting();
    void formatSpeedPicksUnitBeforeRounding_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "0 B/s";
        QTest::newRow("zero") << qint64(0) << "0 B/s";
        QTest::newRow("last bytes") << qint64(1023) << "1023 B/s";
        QTest::newRow("first kilobyte") << qint64(1024) << "1.0 KB/s";
        QTest::newRow("one and a half") << qint64(1536) << "1.5 KB/s";
        QTest::newRow("rounds up to 100 keeping the decimal") << qint64(102360) << "100.0 KB/s";
        QTest::newRow("exactly 100 drops the decimal") << qint64(102400) << "100 KB/s";
        QTest::newRow("last kilobytes") << qint64(1048575) << "1024 KB/s";
        QTest::newRow("first megabyte") << qint64(1048576) << "1.0 MB/s";
        QTest::newRow("hundred megabytes") << qint64(104857600) << "100 MB/s";
        QTest::newRow("gigabyte stays in megabytes") << qint64(1073741824) << "1024 MB/s";
    }
    void formatSpeedPicksUnitBeforeRounding()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(QString, text);
        QCOMPARE(formatSpeed(bytesPerSecond), text);
    }

    void formatDurationFollowsTheTable_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << qint64(-1) << "--";
        QTest::newRow("zero") << qint64(0) << "0 秒";
        QTest::newRow("last seconds") << qint64(59) << "59 秒";
        QTest::newRow("first minute") << qint64(60) << "1 分 0 秒";
        QTest::newRow("last minutes") << qint64(3599) << "59 分 59 秒";
        QTest::newRow("first hour") << qint64(3600) << "1 小时 0 分";
        QTest::newRow("seconds dropped") << qint64(3661) << "1 小时 1 分";
        QTest::newRow("more than a day") << qint64(90061) << "25 小时 1 分";
    }
    void formatDurationFollowsTheTable()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(seconds), text);
    }

    void progressShowsPerMilleWithOneDecimal_data()
    {
        QTest::addColumn<quint64>("received");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<int>("perMille");
        QTest::addColumn<QString>("percent");
        QTest::newRow("nothing yet") << quint64(0) << quint64(1000) << 0 << "0.0%";
        QTest::newRow("unknown total") << quint64(50) << quint64(0) << 0 << "0.0%";
        QTest::newRow("truncated, not rounded") << quint64(4539) << quint64(10000) << 453 << "45.3%";
        QTest::newRow("a third") << quint64(1) << quint64(3) << 333 << "33.3%";
        QTest::newRow("almost done") << quint64(999999) << quint64(1000000) << 999 << "99.9%";
        QTest::newRow("done") << quint64(100) << quint64(100) << 1000 << "100.0%";
        QTest::newRow("more than total") << quint64(150) << quint64(100) << 1000 << "100.0%";
        QTest::newRow("far more than total") << (quint64(1) << 40) << quint64(1) << 1000 << "100.0%";
        QTest::newRow("beyond four gigabytes") << (quint64(6) << 30) << (quint64(8) << 30) << 750 << "75.0%";
    }
    void progressShowsPerMilleWithOneDecimal()
    {
        QFETCH(quint64, received);
        QFETCH(quint64, total);
        QFETCH(int, perMille);
        QFETCH(QString, percent);
        ProgressPanel panel;
        panel.updateProgress(received, total, 0, -1);
        QCOMPARE(bar(panel)->value(), perMille);
        QCOMPARE(percentLabel(panel)->text(), percent);
    }

    void statusLineShowsSpeedAndRemainingTime_data()
    {
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("status");
        QTest::newRow("no estimate") << qint64(1536) << qint64(-1) << "下载速度：1.5 KB/s | 剩余时间：--";
        QTest::newRow("minutes left") << qint64(2097152) << qint64(61) << "下载速度：2.0 MB/s | 剩余时间：1 分 1 秒";
        QTest::newRow("negative speed") << qint64(-1) << qint64(0) << "下载速度：0 B/s | 剩余时间：0 秒";
    }
    void statusLineShowsSpeedAndRemainingTime()
    {
        QFETCH(qint64, speed);
        QFETCH(qint64, remaining);
        QFETCH(QString, status);
        ProgressPanel panel;
        panel.setStatusText(QStringLiteral("已暂停"));
        panel.updateProgress(10, 100, speed, remaining);
        QCOMPARE(statusLabel(panel)->text(), status);
    }

    void freshPanelIsHiddenAndShowingResetsIt()
    {
        QWidget host;
        auto *panel = new ProgressPanel(&host);
        QVERIFY(panel->isHidden());
        host.show();

        panel->show();
        panel->updateProgress(453, 1000, 4096, 30);
        panel->setPaused(true);
        panel->setStatusText(QStringLiteral("已暂停"));
        QCOMPARE(percentLabel(*panel)->text(), QStringLiteral("45.3%"));

        // Showing again, even while visible, starts from zero and running.
        panel->show();
        QCOMPARE(percentLabel(*panel)->text(), QStringLiteral("0.0%"));
        QCOMPARE(bar(*panel)->value(), 0);
        QCOMPARE(statusLabel(*panel)->text(), QStringLiteral("下载速度：0 B/s | 剩余时间：--"));
        QCOMPARE(pauseButton(*panel)->text(), QStringLiteral("暂停"));
        QVERIFY(!panel->isPaused());

        // Hiding keeps what was shown.
        panel->updateProgress(1, 2, 0, -1);
        panel->setPaused(true);
        panel->hide();
        QCOMPARE(percentLabel(*panel)->text(), QStringLiteral("50.0%"));
        QVERIFY(panel->isPaused());
    }

    void pauseClickFlipsCaptionBeforeSignalling()
    {
        ProgressPanel panel;
        panel.show();
        QStringList captionsSeen;
        QList<bool> flagsSeen;
        connect(&panel, &ProgressPanel::pauseRequested, this, [&] {
            captionsSeen << pauseButton(panel)->text();
            flagsSeen << panel.isPaused();
        });
        QTest::mouseClick(pauseButton(panel), Qt::LeftButton);
        QTest::mouseClick(pauseButton(panel), Qt::LeftButton);
        QCOMPARE(captionsSeen, (QStringList{QStringLiteral("继续"), QStringLiteral("暂停")}));
        QCOMPARE(flagsSeen, (QList<bool>{true, false}));
        QCOMPARE(pauseButton(panel)->text(), QStringLiteral("暂停"));
    }

    void extractionIsShownAsExtraction_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("status");
        QTest::newRow("with an estimate") << qint64(61) << "正在解压 | 剩余时间：1 分 1 秒";
        QTest::newRow("without an estimate") << qint64(-1) << "正在解压 | 剩余时间：--";
    }
    void extractionIsShownAsExtraction()
    {
        QFETCH(qint64, remaining);
        QFETCH(QString, status);
        QWidget host;
        auto *panel = new ProgressPanel(&host);
        host.show();
        panel->setMode(ProgressPanel::Mode::Extraction);
        panel->show();
        panel->updateProgress(453, 1000, 464519168, remaining);
        QCOMPARE(title(*panel)->text(), QStringLiteral("解压进度"));
        QCOMPARE(statusLabel(*panel)->text(), status);
        QCOMPARE(percentLabel(*panel)->text(), QStringLiteral("45.3%"));
        // Nothing to pause: no button that would flip its caption and pause nothing.
        QVERIFY(!pauseButton(*panel)->isVisible());

        // The next download is a download again, pause button and all.
        panel->setMode(ProgressPanel::Mode::Download);
        panel->show();
        panel->updateProgress(1, 2, 1536, -1);
        QCOMPARE(title(*panel)->text(), QStringLiteral("下载进度"));
        QCOMPARE(statusLabel(*panel)->text(), QStringLiteral("下载速度：1.5 KB/s | 剩余时间：--"));
        QVERIFY(pauseButton(*panel)->isVisible());
    }

    void setPausedChangesCaptionWithoutSignal()
    {
        ProgressPanel panel;
        QSignalSpy requested(&panel, &ProgressPanel::pauseRequested);
        panel.setPaused(true);
        QCOMPARE(pauseButton(panel)->text(), QStringLiteral("继续"));
        QVERIFY(panel.isPaused());
        panel.updateProgress(1, 2, 0, -1);
        QVERIFY(panel.isPaused());
        QCOMPARE(requested.count(), 0);
    }

    // A reader hears the panel's kind, the bar's value and the line below it, and what the pause
    // button would do.
    void readersGetTheValueAndTheState()
    {
        ProgressPanel panel;
        panel.setMode(ProgressPanel::Mode::Download);
        panel.show();
        panel.updateProgress(453, 1000, 2048, 75);
        auto *bar = panel.findChild<QProgressBar *>();
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::ProgressBar);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("下载进度"));
        QCOMPARE(face->valueInterface()->currentValue().toInt(), 453);
        QCOMPARE(face->text(QAccessible::Description), QStringLiteral("45.3%，下载速度：2.0 KB/s | 剩余时间：1 分 15 秒"));
        QCOMPARE(QAccessible::queryAccessibleInterface(pauseButton(panel))->text(QAccessible::Name),
                 QStringLiteral("暂停下载"));

        panel.setPaused(true);
        panel.setStatusText(QStringLiteral("已暂停，点击继续"));
        QCOMPARE(face->text(QAccessible::Description), QStringLiteral("45.3%，已暂停，点击继续"));
        QCOMPARE(QAccessible::queryAccessibleInterface(pauseButton(panel))->text(QAccessible::Name),
                 QStringLiteral("继续下载"));

        panel.setMode(ProgressPanel::Mode::Extraction);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("解压进度"));
        QCOMPARE(panel.accessibleName(), QStringLiteral("解压进度"));
    }
};

// What happens after the panel has shown some bytes, then the stall interval passes.
enum class StallStep { Nothing, SameBytesAgain, MoreBytes, RetryText, Paused, Extraction };
Q_DECLARE_METATYPE(StallStep)

void ProgressPanelTest::aDownloadThatReceivesNothingSaysItIsWaiting_data()
{
    QTest::addColumn<StallStep>("afterStall");
    QTest::addColumn<QString>("status");
    const QString waiting = QStringLiteral("网络缓慢，正在等待服务器响应…");
    QTest::newRow("nothing more: the line says it waits") << StallStep::Nothing << waiting;
    QTest::newRow("a report of the same bytes keeps saying so") << StallStep::SameBytesAgain << waiting;
    QTest::newRow("bytes again: speed and time come back") << StallStep::MoreBytes
                                                          << QStringLiteral("下载速度：1.0 KB/s | 剩余时间：9 秒");
    QTest::newRow("the retry says what it does") << StallStep::RetryText << QStringLiteral("网络中断，正在重试（1/3）…");
    QTest::newRow("a paused download is not waiting") << StallStep::Paused << QStringLiteral("已暂停，点击继续");
    QTest::newRow("an extraction has no server to wait for") << StallStep::Extraction
                                                             << QStringLiteral("正在解压 | 剩余时间：--");
}

void ProgressPanelTest::aDownloadThatReceivesNothingSaysItIsWaiting()
{
    QFETCH(StallStep, afterStall);
    QFETCH(QString, status);
    QWidget page;
    ProgressPanel panel(&page);
    panel.setStallInterval(1000);
    panel.setMode(ProgressPanel::Mode::Download);
    panel.show();
    page.show();
    panel.updateProgress(1000, 10000, 1024, 9);
    if (afterStall == StallStep::Paused) {
        panel.setPaused(true);
        panel.setStatusText(QStringLiteral("已暂停，点击继续"));
    } else if (afterStall == StallStep::Extraction) {
        panel.setMode(ProgressPanel::Mode::Extraction);
    }
    const QString waiting = QStringLiteral("网络缓慢，正在等待服务器响应…");
    if (afterStall == StallStep::Paused || afterStall == StallStep::Extraction) {
        QTest::qWait(1500);  // well past the interval, and nothing may come of it
        QVERIFY(statusLabel(panel)->text() != waiting);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(statusLabel(panel)->text(), waiting, 30000);
    }
    // From here on the interval outlasts any pause of a loaded machine.
    panel.setStallInterval(3600 * 1000);
    if (afterStall == StallStep::SameBytesAgain)
        panel.updateProgress(1000, 10000, 0, -1);
    else if (afterStall == StallStep::MoreBytes)
        panel.updateProgress(2000, 10000, 1024, 9);
    else if (afterStall == StallStep::RetryText)
        panel.setStatusText(QStringLiteral("网络中断，正在重试（1/3）…"));
    QCOMPARE(statusLabel(panel)->text(), status);
    // Well within the interval since the last change: the line stays as it is.
    QTest::qWait(100);
    QCOMPARE(statusLabel(panel)->text(), status);
}

void ProgressPanelTest::readersAreToldOncePerSecondAndWholePercent_data()
{
    QTest::addColumn<QVector<Report>>("reports");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("tellings");
    QTest::addColumn<int>("toldValue");

    // Of 10000 bytes: 100 bytes are a whole percent, 10 a tenth.
    QVector<Report> extraction;
    for (int i = 1; i <= 1000; ++i)
        extraction.append({i, quint64(i * 10)});
    extraction.append({1001, 10000});
    QTest::newRow("a thousand reports in a second are told at its start and its end")
        << extraction << true << 2 << 1000;

    QVector<Report> percentPerTenth;
    for (int i = 1; i <= 30; ++i)
        percentPerTenth.append({qint64(i) * 100, quint64(i) * 100});
    QTest::newRow("a percent every tenth of a second is told once a second")
        << percentPerTenth << true << 3 << 210;
    QTest::newRow("the first report after showing is told at once")
        << QVector<Report>{{0, 100}, {10, 200}} << true << 1 << 10;

    QVector<Report> slow;
    for (int i = 1; i <= 20; ++i)
        slow.append({qint64(i) * 1000, quint64(100 + i)});
    QTest::newRow("seconds within one percent are told once") << slow << true << 1 << 10;

    QTest::newRow("a percent each second is told each second")
        << QVector<Report>{{1000, 100}, {2000, 200}, {3000, 300}, {4000, 400}} << true << 4 << 40;
    QTest::newRow("a hidden panel tells nothing") << extraction << false << 0 << 1000;
}

void ProgressPanelTest::readersAreToldOncePerSecondAndWholePercent()
{
    QFETCH(QVector<Report>, reports);
    QFETCH(bool, shown);
    QFETCH(int, tellings);
    QFETCH(int, toldValue);
    QWidget page;
    ProgressPanel panel(&page);
    qint64 now = 0;
    panel.setReaderPace(1000, [&now] { return now; });
    panel.setMode(ProgressPanel::Mode::Extraction);
    panel.show();
    if (shown)
        page.show();
    // A visible bar tells a reader of every new value; the panel sets it at the pace only.
    QSignalSpy values(bar(panel), &QProgressBar::valueChanged);
    int told = 0;
    QStringList before = toldTexts(panel);
    for (const Report &report : reports) {
        now = report.atMs;
        panel.updateProgress(report.received, 10000, 0, 5);
        const QStringList after = toldTexts(panel);
        if (after != before)
            ++told;
        before = after;
    }
    QCOMPARE(told, tellings);
    if (shown)
        QCOMPARE(values.count(), tellings);
    QCOMPARE(bar(panel)->value(), toldValue);
    // The eye sees every report.
    QCOMPARE(panel.shownPerMille(), int(reports.last().received / 10));
    QCOMPARE(percentLabel(panel)->text(), QStringLiteral("%1%").arg(reports.last().received / 100.0, 0, 'f', 1));
}

void ProgressPanelTest::aChangeHeldBackIsToldWhenItsSecondHasPassed()
{
    QWidget page;
    ProgressPanel panel(&page);
    qint64 now = 0;
    panel.setReaderPace(200, [&now] { return now; });
    panel.setMode(ProgressPanel::Mode::Extraction);
    panel.show();
    page.show();
    panel.updateProgress(100, 10000, 0, 5);
    now = 50;
    panel.updateProgress(9990, 10000, 0, 5);
    QCOMPARE(bar(panel)->value(), 10);
    // The last report of a transfer is not lost: it is told once its interval has passed.
    now = 200;
    QTRY_COMPARE_WITH_TIMEOUT(bar(panel)->value(), 999, 10000);
    QVERIFY(bar(panel)->accessibleDescription().startsWith(QStringLiteral("99.9%，")));
    QCOMPARE(percentLabel(panel)->accessibleName(), QStringLiteral("99.9%"));
}

void ProgressPanelTest::aStateOfItsOwnIsToldAtOnce()
{
    QWidget page;
    ProgressPanel panel(&page);
    qint64 now = 0;
    panel.setReaderPace(1000, [&now] { return now; });
    panel.setMode(ProgressPanel::Mode::Download);
    panel.show();
    page.show();
    panel.updateProgress(100, 10000, 1024, 9);
    now = 10;
    panel.updateProgress(200, 10000, 1024, 9);
    // Held back: within its second.
    QCOMPARE(statusLabel(panel)->accessibleName(), QStringLiteral("下载速度：1.0 KB/s | 剩余时间：9 秒"));
    QCOMPARE(bar(panel)->value(), 10);
    panel.setPaused(true);
    panel.setStatusText(QStringLiteral("已暂停，点击继续"));
    QCOMPARE(statusLabel(panel)->accessibleName(), QStringLiteral("已暂停，点击继续"));
    QCOMPARE(bar(panel)->accessibleDescription(), QStringLiteral("2.0%，已暂停，点击继续"));
    QCOMPARE(bar(panel)->value(), 20);
}

QTEST_MAIN(ProgressPanelTest)
#include "tst_progresspanel.moc"
