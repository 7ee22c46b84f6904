#include "extract/extractservice.h"

#include "download/keptdigest.h"
#include "extract/archivelisting.h"
#include "extract/extractpass.h"
#include "extract/extractreasons.h"
#include "extract/saturatingadd.h"
#include "extract/stagedfolder.h"

#include <QDir>
#include <QStorageInfo>
#include <QThread>
#include <QtConcurrent>

namespace {

constexpr quint64 SpaceMargin = 536870912;
constexpr int MaxAutomaticWorkers = 8;

} // namespace

ExtractService::ExtractService(QObject *parent)
    : QObject(parent)
    , watcher(new QFutureWatcher<QString>(this))
{
    connect(watcher, &QFutureWatcher<QString>::finished, this, &ExtractService::onWorkerFinished);
}

// The worker uses this object until it returns; a cancelled worker returns at its next check.
ExtractService::~ExtractService()
{
    watcher->waitForFinished();
}

bool ExtractService::start(const QString &zipPath, const QString &destDir)
{
    if (busy.load())
        return false;
    cancelRequested.store(false);
    totalBytes = 0;
    busy.store(true);
    watcher->setFuture(QtConcurrent::run(this, &ExtractService::extractArchive, zipPath, destDir));
    return true;
}

void ExtractService::cancel()
{
    cancelRequested.exchange(true);
}

bool ExtractService::isRunning() const
{
    return busy.load();
}

bool ExtractService::isCancelling() const
{
    return busy.load() && cancelRequested.load();
}

void ExtractService::setWorkerCount(int count)
{
    requestedWorkers.store(qMax(0, count));
}

int ExtractService::workerCount() const
{
    const int requested = requestedWorkers.load();
    return requested > 0 ? requested : qBound(1, QThread::idealThreadCount(), MaxAutomaticWorkers);
}

void ExtractService::onWorkerFinished()
{
    busy.store(false);
    const QString reason = watcher->result();
    emit finished(reason.isEmpty(), reason);
}

QString ExtractService::extractArchive(const QString &zipPath, const QString &destDir)
{
    // The archive is read through the toolkit's files, wide-character paths on Windows: any folder
    // opens, whatever the system's ANSI code page can spell.
    if (zipPath.isEmpty())
        return ExtractReason::cannotOpen();

    // A digest kept from the download proves the bytes are still the ones the server sent; bytes
    // that changed since are no use to extract.
    const QByteArray kept = KeptDigest::load(zipPath);
    if (!kept.isEmpty()) {
        switch (KeptDigest::verify(zipPath, kept, cancelRequested)) {
        case KeptDigest::Check::Matches:
            break;
        case KeptDigest::Check::Mismatch:
            return ExtractReason::digestMismatch();
        case KeptDigest::Check::Unreadable:
            return ExtractReason::cannotOpen();
        case KeptDigest::Check::Cancelled:
            return ExtractReason::cancelled();
        }
    }

    // Entries are written below the staging folder, whose path is longer than the destination's.
    const StagedFolder staged(destDir);
    const ArchiveListing listing = readArchiveListing(zipPath, staged.pathRoom());
    if (!listing.failure.isEmpty())
        return listing.failure;
    totalBytes = listing.totalBytes;
    staged.removeLeftovers();

    const QStorageInfo volume(destDir.isEmpty() ? QDir::rootPath() : destDir);
    if (volume.isValid() && volume.bytesAvailable() >= 0
        && quint64(volume.bytesAvailable()) < saturatingAdd(listing.totalBytes, SpaceMargin))
        return ExtractReason::noSpace();

    QString reason;
    {
        // The pass holds its folders open until it ends; on Windows they cannot be renamed before.
        ExtractPass pass(zipPath, listing, staged.path(), cancelRequested,
                         [this](quint64 done, quint64 total, qint64 speed, qint64 remaining) {
                             emit progress(done, total, speed, remaining);
                         });
        reason = pass.run(workerCount());
    }
    if (!reason.isEmpty()) {
        staged.discard();
        return reason;
    }
    return staged.publish() ? QString() : ExtractReason::fileBusy();
}
