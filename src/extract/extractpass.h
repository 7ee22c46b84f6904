#pragma once

#include "extract/archivelisting.h"
#include "extract/extractplan.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

class ZipReader;
namespace platform {
class SecureDir;
}

// The extraction pass over a validated archive: its jobs written by a few workers, each with a
// reader of its own on the same file, batch by batch. When entries fail, the reason reported is that of the one
// first in archive order, whatever the timing: entries after it stop, entries before it go on.
// Folders and files are made below the destination's handle, never through a link, so nothing is
// written outside it, even when a folder is swapped for a link meanwhile.
class ExtractPass
{
public:
    // Called after every chunk written, serialized, with the bytes done over all workers.
    using ProgressReport = std::function<void(quint64 done, quint64 total, qint64 speed, qint64 remaining)>;

    ExtractPass(const QString &zipPath, const ArchiveListing &listing, const QString &destDir,
                const std::atomic<bool> &cancelRequested, ProgressReport report);

    // The failure reason, "解压已取消", or an empty text once every entry is written and checked.
    QString run(int workerCount);

private:
    enum class Outcome { Written, Failed, Stopped };

    void work(ZipReader &reader, int firstBatch);
    // False when the worker must stop: the user cancelled, or its reader cannot read.
    bool workOnJob(ZipReader &reader, const ExtractJob &job, bool takenWithBatch, char *buffer);
    // The next batch's index, or past the end once the user cancelled.
    int takeBatch();
    Outcome extractEntry(ZipReader &reader, int index, char *buffer);
    Outcome fail(int index, const QString &reason);
    // Whether the user cancelled; once seen, the pass ends as cancelled.
    bool cancelNoticed();
    // Whether the entry at `index` must stop: the user cancelled, or an earlier entry failed.
    bool mustStop(int index);
    void reportWritten(quint64 bytes);

    const QString zipPath;
    const ArchiveListing &listing;
    const QString destDir;
    const std::atomic<bool> &cancelRequested;
    const ProgressReport report;
    QVector<ExtractJob> jobs;
    QVector<int> batchStarts;
    std::shared_ptr<const platform::SecureDir> root;

    std::atomic<int> nextBatch{0};
    std::atomic<bool> cancelSeen{false};
    std::atomic<int> failedAt{std::numeric_limits<int>::max()};
    QMutex failureLock;
    QString failureReason;

    QMutex progressLock;
    QElapsedTimer clock;
    quint64 done = 0;
};
