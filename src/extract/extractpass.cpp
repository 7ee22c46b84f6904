#include "extract/extractpass.h"

#include "extract/extractreasons.h"
#include "extract/zipreader.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThreadPool>

#include <memory>

namespace {

constexpr int ChunkSize = 65536;

QString writeFailureReason(const QFileDevice &file, const std::atomic<bool> &cancelRequested)
{
    if (cancelRequested.load())
        return ExtractReason::cancelled();
    return file.error() == QFileDevice::ResourceError ? ExtractReason::noSpace() : ExtractReason::fileBusy();
}

} // namespace

ExtractPass::ExtractPass(const QString &zipPath, const ArchiveListing &listing, const QString &destDir,
                         const std::atomic<bool> &cancelRequested, ProgressReport report)
    : zipPath(zipPath)
    , listing(listing)
    , destDir(destDir)
    , cancelRequested(cancelRequested)
    , report(std::move(report))
{
}

QString ExtractPass::run(int workerCount)
{
    jobs = planExtractJobs(listing.entries, workerCount);
    const int workers = qBound(1, workerCount, qMax(1, int(jobs.size())));
    if (cancelRequested.load())
        return ExtractReason::cancelled();
    // The first reader proves the archive readable before anything is written.
    ZipReader first(zipPath, listing);
    if (!first.isOpen() || first.entryCount() != quint64(listing.entries.size()))
        return ExtractReason::damaged();

    clock.start();
    // Each worker starts with a job of its own; the rest go to whichever worker is free first.
    nextJob.store(workers);
    {
        QThreadPool pool;
        pool.setMaxThreadCount(workers - 1);
        for (int worker = 1; worker < workers; ++worker) {
            pool.start([this, worker] {
                ZipReader reader(zipPath, listing);
                work(reader, worker);
            });
        }
        work(first, 0);
        pool.waitForDone();
    }

    if (cancelSeen.load())
        return ExtractReason::cancelled();
    QMutexLocker lock(&failureLock);
    return failureReason;
}

void ExtractPass::work(ZipReader &reader, int firstJob)
{
    std::unique_ptr<char[]> buffer(new char[ChunkSize]);
    for (int jobIndex = firstJob; jobIndex < jobs.size(); jobIndex = takeJob()) {
        const ExtractJob &job = jobs.at(jobIndex);
        for (int i = 0; i < job.entries.size(); ++i) {
            const int index = job.entries.at(i);
            // A job's first entry was taken with the job; its later ones are taken one by one.
            if (i > 0 && cancelNoticed())
                return;
            // The job's entries come in archive order: after a failure before them none is needed.
            if (failedAt.load() < index)
                break;
            if (!reader.isOpen()) {
                fail(index, ExtractReason::damaged());
                return;
            }
            const Outcome outcome = extractEntry(reader, index, buffer.get());
            if (outcome == Outcome::Stopped && cancelSeen.load())
                return;
            if (outcome != Outcome::Written)
                break;
        }
    }
}

int ExtractPass::takeJob()
{
    return cancelNoticed() ? int(jobs.size()) : nextJob.fetch_add(1);
}

bool ExtractPass::cancelNoticed()
{
    if (!cancelRequested.load())
        return false;
    cancelSeen.store(true);
    return true;
}

bool ExtractPass::mustStop(int index)
{
    return cancelNoticed() || failedAt.load() < index;
}

ExtractPass::Outcome ExtractPass::fail(int index, const QString &reason)
{
    QMutexLocker lock(&failureLock);
    if (index < failedAt.load()) {
        failedAt.store(index);
        failureReason = reason;
    }
    return Outcome::Failed;
}

ExtractPass::Outcome ExtractPass::extractEntry(ZipReader &reader, int index, char *buffer)
{
    const ArchiveEntry &entry = listing.entries.at(index);
    const QString target = QDir(destDir).filePath(entry.relativePath);
    if (entry.isDirectory)
        return QDir().mkpath(target) ? Outcome::Written : fail(index, ExtractReason::fileBusy());
    return extractFile(reader, index, target, buffer);
}

// Streams the entry into a temporary file beside the target and gives it the target's name only
// once it is complete and its checks passed, so no damaged data ever carries that name.
ExtractPass::Outcome ExtractPass::extractFile(ZipReader &reader, int index, const QString &target, char *buffer)
{
    const ArchiveEntry &entry = listing.entries.at(index);
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent))
        return fail(index, ExtractReason::fileBusy());
    quint64 size = 0;
    quint64 compressedSize = 0;
    // The reader must see the entry the validation pass saw.
    if (!reader.openEntry(quint64(index), &size, &compressedSize) || size != entry.size
        || compressedSize != entry.compressedSize)
        return fail(index, ExtractReason::damaged());
    const QFileInfo existing(target);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(target))
        return fail(index, ExtractReason::fileBusy());
    QTemporaryFile out(QDir(parent).filePath(QStringLiteral(".extract-XXXXXX")));
    if (!out.open())
        return fail(index, ExtractReason::fileBusy());
    quint64 written = 0;
    for (;;) {
        const qint64 count = reader.read(buffer, ChunkSize);
        if (count < 0)
            return fail(index, ExtractReason::damaged());
        if (count == 0)
            break;
        if (written + quint64(count) > entry.size)
            return fail(index, ExtractReason::damaged());
        if (out.write(buffer, count) != count)
            return fail(index, writeFailureReason(out, cancelRequested));
        written += quint64(count);
        reportWritten(quint64(count));
        // A chunk once read is written; the last read of a whole entry only confirms its end and CRC.
        if (written < entry.size && mustStop(index))
            return Outcome::Stopped;
    }
    reader.closeEntry();
    if (written != entry.size)
        return fail(index, ExtractReason::damaged());
    if (!out.flush())
        return fail(index, writeFailureReason(out, cancelRequested));
    // A temporary file is private to its owner; the extracted file gets the usual permissions.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                       | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!out.rename(target))
        return fail(index, writeFailureReason(out, cancelRequested));
    out.setAutoRemove(false);
    return Outcome::Written;
}

void ExtractPass::reportWritten(quint64 bytes)
{
    QMutexLocker lock(&progressLock);
    // Once the user cancelled, nothing more is reported.
    if (cancelRequested.load())
        return;
    done += bytes;
    const quint64 total = listing.totalBytes;
    const qint64 elapsed = qMax<qint64>(clock.elapsed(), 1);
    const qint64 speed = qint64(done * 1000 / quint64(elapsed));
    qint64 remaining = -1;
    if (done < total && speed > 0)
        remaining = qint64((total - done) / quint64(speed));
    report(done, total, speed, remaining);
}
