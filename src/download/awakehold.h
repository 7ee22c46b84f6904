#pragma once

#include "platform/sleepblock.h"

#include <QObject>
#include <QSet>

#include <memory>

class DownloadService;

// Keeps the computer from going to sleep while at least one transfer (a download, an extraction)
// is under way: held when one starts or resumes, released once the last pauses, ends, fails or is
// suspended, and when the hold itself goes away with its owner.
class AwakeHold : public QObject
{
    Q_OBJECT

public:
    // blocker: the system's one when none is given (tests give their own).
    explicit AwakeHold(QObject *parent = nullptr, std::unique_ptr<platform::SleepBlocker> blocker = nullptr);
    ~AwakeHold() override;

    // The hold that belongs to owner, made as its child at the first call.
    static AwakeHold *of(QObject *owner);

    // Whether transfer is under way now; a transfer that is destroyed is no longer.
    void setActive(QObject *transfer, bool active);
    bool isHeld() const { return held; }

    // Follows a download that was just started: under way while it runs, not while paused, and no
    // more once it has finished.
    void follow(DownloadService *download);
    // Under way from now until transfer's finished(bool, QString).
    template <typename Transfer>
    void holdUntilFinished(Transfer *transfer)
    {
        if (!followed.contains(transfer)) {
            followed.insert(transfer);
            connect(transfer, &Transfer::finished, this, [this, transfer] { setActive(transfer, false); });
        }
        setActive(transfer, true);
    }

private:
    // Holds or releases to match what is under way.
    void update();

    std::unique_ptr<platform::SleepBlocker> blocker;
    QSet<QObject *> active;
    QSet<QObject *> followed;  // whose signals are connected
    QSet<QObject *> watched;   // whose destruction is watched
    bool held = false;
};
