#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>

// Unpacks a zip archive into a folder on a pool thread: a validation pass over all entry headers
// and a space check come first, so a refused archive leaves the destination untouched. The entries
// are then written by several workers at once, as inflating is bound by one core per entry, into
// a staging folder beside the destination that takes the destination's name only once every entry
// is written and checked: a failed, cancelled or killed extraction never leaves a folder under
// that name, and an existing one is replaced only by a complete one.
class ExtractService : public QObject
{
    Q_OBJECT

public:
    explicit ExtractService(QObject *parent = nullptr);
    ~ExtractService() override;

    // False, and nothing happens, while an extraction is running.
    bool start(const QString &zipPath, const QString &destDir);
    // Every worker stops after the chunk it is writing, and the extraction ends with "解压已取消".
    void cancel();
    bool isRunning() const;
    // A cancel was asked for and the extraction has not ended yet.
    bool isCancelling() const;

    // Workers of the extraction pass; 0 (the default) means one per core, at most 8, as parallel
    // writes gain nothing more on a spinning disk. Read when an extraction begins.
    void setWorkerCount(int count);
    int workerCount() const;

    // The worker: the failure reason, or an empty text on success. Emits progress from its threads,
    // one report at a time.
    QString extractArchive(const QString &zipPath, const QString &destDir);

signals:
    void progress(quint64 doneBytes, quint64 totalBytes, qint64 speedBytesPerSec, qint64 remainingSeconds);
    void finished(bool success, QString reason);

private:
    void onWorkerFinished();

    QFutureWatcher<QString> *watcher;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> busy{false};
    std::atomic<int> requestedWorkers{0};
    quint64 totalBytes = 0;
};
