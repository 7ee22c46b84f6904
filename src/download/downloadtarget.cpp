#include "download/downloadtarget.h"

#include "diag/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// "." and ".." name a folder, never a file.
QString usableName(const QString &name)
{
    return (name == QLatin1String(".") || name == QLatin1String("..")) ? QString() : name;
}

QString chooseFileName(const QString &url, const QString &fileNameHint)
{
    QString name = usableName(QFileInfo(fileNameHint).fileName());
    if (name.isEmpty()) {
        // Decoded once: a "%25" in the address is a "%" in the server's name, not the start of a code.
        const QString path = QUrl(url).path(QUrl::FullyDecoded);
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
            name = usableName(QFileInfo(path).fileName());
    }
    if (name.isEmpty())
        name = QStringLiteral("Tessara_Setup.exe");
    return name;
}

} // namespace

DownloadTarget::DownloadTarget(const QString &url, const QString &saveDir, const QString &fileNameHint)
    : fileName(chooseFileName(url, fileNameHint))
    , partPath(QDir(saveDir).filePath(fileName + QStringLiteral(".part")))
    , finalPath(QDir(saveDir).filePath(fileName))
{
}

DownloadTarget::Kept DownloadTarget::keptIn(QFile &part) const
{
    Kept kept;
    // The size of what was opened, never of what a name might point to.
    const qint64 written = part.size();
    const PartialSidecar::Status loaded = PartialSidecar::load(PartialSidecar::pathFor(partPath), &kept.sidecar);
    if (loaded == PartialSidecar::Status::Link && written != 0) {
        kept.status = Kept::Status::Link;
        kept.sidecar = PartialSidecar();
        return kept;
    }
    kept.haveSidecar = written != 0 && loaded == PartialSidecar::Status::Loaded;
    qint64 offset = written;
    if (written != 0 && loaded == PartialSidecar::Status::Unusable) {
        appendStartupLog(QStringLiteral("续传记录无法使用，从头下载：") + fileName);
        if (!part.resize(0)) {
            kept.status = Kept::Status::Busy;
            return kept;
        }
        offset = 0;
    }
    if (!kept.haveSidecar) {
        kept.sidecar = PartialSidecar();
        if (offset == 0)
            QFile::remove(PartialSidecar::pathFor(partPath));
    }
    kept.segments.reset(kept.haveSidecar ? kept.sidecar.size : 0);
    if (kept.haveSidecar && kept.sidecar.recordsRanges) {
        // Only what the sidecar says is complete counts; the rest of the file may be half written.
        for (const auto &range : kept.sidecar.doneRanges)
            kept.segments.markDone({range.first, qMin(range.second, written)});
        offset = kept.segments.firstGap().begin;
    } else {
        kept.segments.markDone({0, offset});
    }
    kept.resumeOffset = offset;
    return kept;
}

int DownloadTarget::keptPercent() const
{
    const QFileInfo part(partPath);
    // A link under the partial name is never followed, here as in the transfer.
    if (part.isSymLink() || !part.isFile() || part.size() <= 0)
        return -1;
    PartialSidecar kept;
    if (PartialSidecar::load(PartialSidecar::pathFor(partPath), &kept) != PartialSidecar::Status::Loaded
        || kept.size <= 0 || !kept.provesSameBytes())
        return -1;
    // The bytes kept, wherever they lie; without recorded ranges the whole file is the first part.
    qint64 keptBytes = part.size();
    if (kept.recordsRanges) {
        SegmentMap map;
        map.reset(qMin(kept.size, part.size()));
        for (const auto &range : kept.doneRanges)
            map.markDone({range.first, range.second});
        keptBytes = map.doneBytes();
    }
    if (keptBytes <= 0)
        return -1;
    return int(qMin<qint64>(99, keptBytes * 100 / kept.size));
}
