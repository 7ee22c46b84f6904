#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <memory>

class QThread;

// Computes the SHA-256 of a file that is still being appended to, on a thread of its own, so that
// hashing never holds up the writer. The writer hands over each piece right after writing it; what
// does not fit into the bounded queue is read back from the file instead, so memory stays bounded
// however far the hash falls behind.
class FileHasher : public QObject
{
    Q_OBJECT

public:
    explicit FileHasher(QObject *parent = nullptr);
    ~FileHasher() override;  // stops and waits for the thread

    // Begins hashing path, whose first bytesOnDisk bytes are already written (they are read back
    // from the file). Stops any earlier run first.
    void start(const QString &path, qint64 bytesOnDisk);
    // size bytes that were just appended to the file.
    void append(const char *data, qint64 size);
    // The file's first bytesOnDisk bytes are final now, written elsewhere than at the end (by
    // another connection): they are read back from the file.
    void extendTo(qint64 bytesOnDisk);
    // Nothing more will be appended: done() follows once every byte is hashed.
    void finish();
    // Abandons the run; no done() arrives for it.
    void stop();

    bool isActive() const { return active; }
    // Bytes of the file this run knows of: those on disk at start() plus those appended since.
    qint64 bytesKnown() const;

signals:
    // readable is false when the file could not be read back; sha256 holds the 32 raw bytes.
    void done(bool readable, const QByteArray &sha256);

private:
    struct Piece
    {
        qint64 offset;
        QByteArray bytes;
    };

    void run(const QString &path, quint64 generation);

    std::unique_ptr<QThread> thread;
    bool active = false;
    quint64 generation = 0;

    mutable QMutex mutex;  // guards everything below, shared with the thread
    QWaitCondition wake;
    std::deque<Piece> queue;
    qint64 queuedBytes = 0;
    qint64 written = 0;
    bool finishing = false;
    bool stopping = false;
};
