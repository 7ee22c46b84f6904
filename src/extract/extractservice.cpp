#include "extract/extractservice.h"

#include "extract/entryname.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <unzip.h>

#include <functional>
#include <limits>

namespace {

constexpr quint64 MaxEntries = 100000;
constexpr quint64 SpaceMargin = 536870912;
constexpr int ChunkSize = 65536;
constexpr unsigned long NameBufferSize = 1024;

QString cannotOpenReason() { return QStringLiteral("解压失败：无法打开压缩包"); }
QString emptyOrBrokenReason() { return QStringLiteral("解压失败：压缩包为空或损坏"); }
QString damagedReason() { return QStringLiteral("解压失败：压缩包损坏"); }
QString badNameReason() { return QStringLiteral("解压失败：压缩包文件名异常"); }
QString illegalPathReason() { return QStringLiteral("解压失败：压缩包内包含非法路径"); }
QString tooManyEntriesReason() { return QStringLiteral("解压失败：压缩包文件数量异常"); }
QString noSpaceReason() { return QStringLiteral("磁盘空间不足，请选择其它下载位置"); }
QString fileBusyReason() { return QStringLiteral("文件被占用，请关闭相关程序后点击重试"); }
QString cancelledReason() { return QStringLiteral("解压已取消"); }

// Closes the archive on every return.
struct Archive
{
    explicit Archive(unzFile opened) : handle(opened) {}
    ~Archive()
    {
        if (handle)
            unzClose(handle);
    }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
    unzFile handle;
};

struct Entry
{
    QString relativePath;
    quint64 size = 0;
    bool isDirectory = false;
};

// Declared sizes come from the archive: a hostile sum must not wrap round to a small total.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}

// Reads the current entry's header and proves its name and path legal; the reason on failure.
QString readEntry(unzFile zip, Entry *entry)
{
    unz_file_info64 info;
    char name[NameBufferSize];
    if (unzGetCurrentFileInfo64(zip, &info, name, NameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK)
        return damagedReason();
    // A name that fills the buffer has no terminating zero and was cut: refuse it unread.
    if (info.size_filename >= NameBufferSize)
        return badNameReason();
    const QByteArray rawName(name, int(qstrnlen(name, info.size_filename)));
    const QString text = decodeEntryName(rawName, info.flag);
    if (text.isEmpty())
        return badNameReason();
    entry->relativePath = sanitizeEntryPath(text);
    if (entry->relativePath.isEmpty())
        return illegalPathReason();
    entry->size = info.uncompressed_size;
    // Names written on Windows may end their folders with a backslash; the sanitized path has "/".
    entry->isDirectory = info.uncompressed_size == 0 && entry->relativePath.endsWith(QLatin1Char('/'));
    return QString();
}

// Whether stepping to the next entry reached the end of the directory rather than a damaged part of it.
bool reachedEnd(unzFile zip, int step)
{
    if (step == UNZ_END_OF_LIST_OF_FILE)
        return true;
    // A saturated count (65,535) makes the reader walk on until a header fails: that is the end too.
    unz_global_info64 global;
    return unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry == 0xffff;
}

QString writeFailureReason(const QFileDevice &file, const std::atomic<bool> &cancelRequested)
{
    if (cancelRequested.load())
        return cancelledReason();
    return file.error() == QFileDevice::ResourceError ? noSpaceReason() : fileBusyReason();
}

// Streams the current entry into a temporary file beside the target and gives it the target's
// name only once it is complete and its check passed, so no damaged data ever carries that name.
QString extractFileEntry(unzFile zip, const Entry &entry, const QString &target,
                         const std::atomic<bool> &cancelRequested,
                         const std::function<void(quint64)> &wrote)
{
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent))
        return fileBusyReason();
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return damagedReason();
    const QFileInfo existing(target);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(target)) {
        unzCloseCurrentFile(zip);
        return fileBusyReason();
    }
    QTemporaryFile out(QDir(parent).filePath(QStringLiteral(".extract-XXXXXX")));
    if (!out.open()) {
        unzCloseCurrentFile(zip);
        return fileBusyReason();
    }
    QByteArray buffer(ChunkSize, Qt::Uninitialized);
    quint64 written = 0;
    for (;;) {
        const int count = unzReadCurrentFile(zip, buffer.data(), ChunkSize);
        if (count < 0) {
            unzCloseCurrentFile(zip);
            return damagedReason();
        }
        if (count == 0)
            break;
        if (cancelRequested.load()) {
            unzCloseCurrentFile(zip);
            return cancelledReason();
        }
        if (out.write(buffer.constData(), count) != count) {
            unzCloseCurrentFile(zip);
            return writeFailureReason(out, cancelRequested);
        }
        written += quint64(count);
        wrote(quint64(count));
    }
    // The reader checks the data only when every declared byte came out: a short entry closes cleanly.
    const int closed = unzCloseCurrentFile(zip);
    if (closed != UNZ_OK || written != entry.size)
        return damagedReason();
    if (!out.flush())
        return writeFailureReason(out, cancelRequested);
    // A temporary file is private to its owner; the extracted file gets the usual permissions.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                       | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!out.rename(target))
        return writeFailureReason(out, cancelRequested);
    out.setAutoRemove(false);
    return QString();
}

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

void ExtractService::onWorkerFinished()
{
    busy.store(false);
    const QString reason = watcher->result();
    emit finished(reason.isEmpty(), reason);
}

QString ExtractService::extractArchive(const QString &zipPath, const QString &destDir)
{
    // The reader opens paths in the system's 8-bit encoding; a path it cannot express is not opened.
    const QByteArray localPath = zipPath.toLocal8Bit();
    if (localPath.isEmpty() || QString::fromLocal8Bit(localPath) != zipPath)
        return cannotOpenReason();
    const Archive zip(unzOpen64(localPath.constData()));
    if (!zip.handle)
        return cannotOpenReason();

    if (unzGoToFirstFile(zip.handle) != UNZ_OK)
        return emptyOrBrokenReason();
    quint64 total = 0;
    quint64 count = 0;
    int step = UNZ_OK;
    do {
        Entry entry;
        const QString reason = readEntry(zip.handle, &entry);
        if (!reason.isEmpty())
            return reason;
        if (++count > MaxEntries)
            return tooManyEntriesReason();
        total = saturatingAdd(total, entry.size);
    } while ((step = unzGoToNextFile(zip.handle)) == UNZ_OK);
    // The directory promised more entries than it holds: the archive is damaged, not shorter.
    if (!reachedEnd(zip.handle, step))
        return damagedReason();
    totalBytes = total;

    const QStorageInfo volume(destDir.isEmpty() ? QDir::rootPath() : destDir);
    if (volume.isValid() && volume.bytesAvailable() >= 0
        && quint64(volume.bytesAvailable()) < saturatingAdd(total, SpaceMargin))
        return noSpaceReason();

    if (unzGoToFirstFile(zip.handle) != UNZ_OK)
        return damagedReason();
    QElapsedTimer clock;
    clock.start();
    quint64 done = 0;
    const auto wrote = [&](quint64 bytes) {
        done += bytes;
        const qint64 elapsed = qMax<qint64>(clock.elapsed(), 1);
        const qint64 speed = qint64(done * 1000 / quint64(elapsed));
        qint64 remaining = -1;
        if (done < total && speed > 0)
            remaining = qint64((total - done) / quint64(speed));
        emit progress(done, total, speed, remaining);
    };
    const QDir dest(destDir);
    do {
        if (cancelRequested.load())
            return cancelledReason();
        Entry entry;
        if (!readEntry(zip.handle, &entry).isEmpty())
            return damagedReason();
        const QString target = dest.filePath(entry.relativePath);
        if (entry.isDirectory) {
            if (!QDir().mkpath(target))
                return fileBusyReason();
            continue;
        }
        const QString reason = extractFileEntry(zip.handle, entry, target, cancelRequested, wrote);
        if (!reason.isEmpty())
            return reason;
    } while ((step = unzGoToNextFile(zip.handle)) == UNZ_OK);
    if (!reachedEnd(zip.handle, step))
        return damagedReason();
    return QString();
}
