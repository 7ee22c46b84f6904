#include "extract/extractpass.h"

#include "extract/extractreasons.h"
#include "extract/zipreader.h"
#include "platform/securedir.h"

#include <QDir>
#include <QThreadPool>

#include <memory>

using platform::DirFailure;
using platform::SecureDir;

namespace {

constexpr int ChunkSize = 65536;

QString reasonOf(DirFailure failure)
{
    switch (failure) {
    case DirFailure::NotWritable:
        return ExtractReason::notWritable();
    case DirFailure::NoSpace:
        return ExtractReason::noSpace();
    default:
        return ExtractReason::fileBusy();
    }
}

QString writeFailureReason(DirFailure failure, const std::atomic<bool> &cancelRequested)
{
    return cancelRequested.load() ? ExtractReason::cancelled() : reasonOf(failure);
}

// The folder at the first `count` of `names` below the root.
std::shared_ptr<const SecureDir> openFolder(const std::shared_ptr<const SecureDir> &root, const QStringList &names,
                                            int count, DirFailure *failure)
{
    std::vector<std::string> path;
    path.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        path.push_back(names.at(i).toStdString());
    return root->openPath(path, failure);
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
    batchStarts = planJobBatches(jobs);
    const int workers = qBound(1, workerCount, qMax(1, int(batchStarts.size())));
    if (cancelRequested.load())
        return ExtractReason::cancelled();
    ZipReader first(zipPath, listing);
    if (!first.isOpen())
        return ExtractReason::damaged();
    DirFailure failure = DirFailure::None;
    root = SecureDir::openRoot(QDir(destDir).absolutePath().toStdString(), &failure);
    if (!root)
        return reasonOf(failure);

    clock.start();
    // Each worker starts with a batch of its own; the rest go to whichever worker is free first.
    nextBatch.store(workers);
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

void ExtractPass::work(ZipReader &reader, int firstBatch)
{
    std::unique_ptr<char[]> buffer(new char[ChunkSize]);
    for (int batch = firstBatch; batch < batchStarts.size(); batch = takeBatch()) {
        const int end = batch + 1 < batchStarts.size() ? batchStarts.at(batch + 1) : int(jobs.size());
        for (int job = batchStarts.at(batch); job < end; ++job) {
            if (!workOnJob(reader, jobs.at(job), job == batchStarts.at(batch), buffer.get()))
                return;
        }
    }
}

bool ExtractPass::workOnJob(ZipReader &reader, const ExtractJob &job, bool takenWithBatch, char *buffer)
{
    for (int i = 0; i < job.entries.size(); ++i) {
        const int index = job.entries.at(i);
        // A batch's first entry was taken with the batch; its later ones are taken one by one.
        if ((i > 0 || !takenWithBatch) && cancelNoticed())
            return false;
        // The job's entries come in archive order: after a failure before them none is needed.
        if (failedAt.load() < index)
            break;
        if (!reader.isOpen()) {
            fail(index, ExtractReason::damaged());
            return false;
        }
        const Outcome outcome = extractEntry(reader, index, buffer);
        if (outcome == Outcome::Stopped && cancelSeen.load())
            return false;
        if (outcome != Outcome::Written)
            break;
    }
    return true;
}

int ExtractPass::takeBatch()
{
    return cancelNoticed() ? int(batchStarts.size()) : nextBatch.fetch_add(1);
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

// A file is streamed into a temporary file in its folder and given its name only once it is
// complete and its checks passed, so no damaged data ever carries that name.
ExtractPass::Outcome ExtractPass::extractEntry(ZipReader &reader, int index, char *buffer)
{
    const ArchiveEntry &entry = listing.entries.at(index);
    // "a//b" and "a/./b" name "a/b"; no ".." is left in a sanitized path.
    QStringList names = QDir::cleanPath(entry.relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    names.removeAll(QStringLiteral("."));
    DirFailure failure = DirFailure::None;
    if (entry.isDirectory)
        return openFolder(root, names, names.size(), &failure) ? Outcome::Written : fail(index, reasonOf(failure));
    // A file needs a name of its own.
    if (names.isEmpty() || entry.relativePath.endsWith(QLatin1Char('/')))
        return fail(index, ExtractReason::fileBusy());
    const std::shared_ptr<const SecureDir> folder = openFolder(root, names, names.size() - 1, &failure);
    if (!folder)
        return fail(index, reasonOf(failure));
    quint64 size = 0;
    quint64 compressedSize = 0;
    // The reader must see the entry the validation pass saw.
    if (!reader.openEntry(index, &size, &compressedSize) || size != entry.size
        || compressedSize != entry.compressedSize)
        return fail(index, ExtractReason::damaged());
    const std::unique_ptr<platform::SecureFile> out = folder->createTemporary(&failure);
    if (!out)
        return fail(index, reasonOf(failure));
    quint64 written = 0;
    for (;;) {
        const qint64 count = reader.read(buffer, ChunkSize);
        if (count < 0)
            return fail(index, ExtractReason::damaged());
        if (count == 0)
            break;
        if (written + quint64(count) > entry.size)
            return fail(index, ExtractReason::damaged());
        failure = out->write(buffer, std::size_t(count));
        if (failure != DirFailure::None)
            return fail(index, writeFailureReason(failure, cancelRequested));
        written += quint64(count);
        reportWritten(quint64(count));
        // A chunk once read is written; the last read of a whole entry only confirms its end and CRC.
        if (written < entry.size && mustStop(index))
            return Outcome::Stopped;
    }
    reader.closeEntry();
    if (written != entry.size)
        return fail(index, ExtractReason::damaged());
    failure = out->commit(names.last().toStdString());
    if (failure != DirFailure::None)
        return fail(index, writeFailureReason(failure, cancelRequested));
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
