#include "download/filehasher.h"

#include "download/sha256.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace {

// Pieces waiting in memory; beyond this the thread reads the bytes back from the file.
constexpr qint64 maxQueuedBytes = 8 * 1024 * 1024;
constexpr qint64 readBlock = 1024 * 1024;

} // namespace

FileHasher::FileHasher(QObject *parent) : QObject(parent)
{
}

FileHasher::~FileHasher()
{
    stop();
}

void FileHasher::start(const QString &path, qint64 bytesOnDisk)
{
    stop();
    {
        QMutexLocker locker(&mutex);
        queue.clear();
        queuedBytes = 0;
        written = bytesOnDisk;
        finishing = false;
        stopping = false;
    }
    active = true;
    const quint64 run = ++generation;
    thread.reset(QThread::create([this, path, run] { this->run(path, run); }));
    thread->start();
}

void FileHasher::append(const char *data, qint64 size)
{
    if (!active || size <= 0)
        return;
    QMutexLocker locker(&mutex);
    if (queuedBytes + size <= maxQueuedBytes) {
        queue.push_back(Piece{written, QByteArray(data, int(size))});
        queuedBytes += size;
    }
    written += size;
    wake.wakeOne();
}

void FileHasher::extendTo(qint64 bytesOnDisk)
{
    if (!active)
        return;
    QMutexLocker locker(&mutex);
    if (bytesOnDisk <= written)
        return;
    written = bytesOnDisk;
    wake.wakeOne();
}

void FileHasher::finish()
{
    if (!active)
        return;
    QMutexLocker locker(&mutex);
    finishing = true;
    wake.wakeOne();
}

void FileHasher::stop()
{
    if (thread) {
        {
            QMutexLocker locker(&mutex);
            stopping = true;
            wake.wakeOne();
        }
        thread->wait();
        thread.reset();
    }
    QMutexLocker locker(&mutex);
    queue.clear();
    queuedBytes = 0;
    active = false;
}

qint64 FileHasher::bytesKnown() const
{
    QMutexLocker locker(&mutex);
    return written;
}

void FileHasher::run(const QString &path, quint64 run)
{
    Sha256 hash;
    QFile file(path);
    QByteArray buffer;
    qint64 hashed = 0;
    bool readable = true;
    for (;;) {
        Piece piece{0, QByteArray()};
        qint64 gapEnd = -1;
        {
            QMutexLocker locker(&mutex);
            while (!stopping && hashed >= written && !finishing)
                wake.wait(&mutex);
            if (stopping)
                return;
            if (hashed >= written)
                break;
            // Pieces wholly behind the hash were read back from the file already.
            while (!queue.empty() && queue.front().offset + queue.front().bytes.size() <= hashed) {
                queuedBytes -= queue.front().bytes.size();
                queue.pop_front();
            }
            if (!queue.empty() && queue.front().offset <= hashed) {
                piece = std::move(queue.front());
                queue.pop_front();
                queuedBytes -= piece.bytes.size();
            } else {
                gapEnd = queue.empty() ? written : queue.front().offset;
            }
        }
        if (gapEnd < 0) {
            const qint64 skip = hashed - piece.offset;
            hash.addData(piece.bytes.constData() + skip, piece.bytes.size() - skip);
            hashed = piece.offset + piece.bytes.size();
            continue;
        }
        // Bytes that never went through the queue: they are in the file, so read them back.
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
            readable = false;
            break;
        }
        buffer.resize(int(std::min(readBlock, gapEnd - hashed)));
        if (!file.seek(hashed)) {
            readable = false;
            break;
        }
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n <= 0) {
            readable = false;
            break;
        }
        hash.addData(buffer.constData(), n);
        hashed += n;
    }
    // Closed before the end is told: the service renames the file next, which Windows refuses
    // while any handle without delete sharing is open on it.
    file.close();
    const QByteArray digest = readable ? hash.result() : QByteArray();
    QMetaObject::invokeMethod(
        this,
        [this, run, readable, digest] {
            if (run != generation || !active)
                return;
            active = false;
            emit done(readable, digest);
        },
        Qt::QueuedConnection);
}
