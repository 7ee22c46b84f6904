#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>

// Unpacks a zip archive into a folder on a pool thread: a validation pass over all entry headers
// and a space check come first, so a refused archive leaves the destination untouched.
class ExtractService : public QObject
{
    Q_OBJECT

public:
    explicit ExtractService(QObject *parent = nullptr);
    ~ExtractService() override;

    // False, and nothing happens, while an extraction is running.
    bool start(const QString &zipPath, const QString &destDir);
    // The worker stops at its next check point with "解压已取消".
    void cancel();
    bool isRunning() const;

    // The worker: the failure reason, or an empty text on success. Emits progress from its thread.
    QString extractArchive(const QString &zipPath, const QString &destDir);

signals:
    void progress(quint64 doneBytes, quint64 totalBytes, qint64 speedBytesPerSec, qint64 remainingSeconds);
    void finished(bool success, QString reason);

private:
    void onWorkerFinished();

    QFutureWatcher<QString> *watcher;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> busy{false};
    quint64 totalBytes = 0;
};
