#include "download/filecompletion.h"

#include "diag/logging.h"
#include "download/filehasher.h"
#include "download/keptdigest.h"
#include "download/partialsidecar.h"
#include "download/savelocation.h"
#include "platform/securefile.h"

#include <QFile>
#include <QFileInfo>

FileCompletion::FileCompletion(QObject *parent)
    : QObject(parent)
    , hasher(new FileHasher(this))
{
    connect(hasher, &FileHasher::done, this, &FileCompletion::onHashed);
}

void FileCompletion::follow(const QString &partPath, qint64 bytesOnDisk, qint64 prefix)
{
    if (!hasher->isActive() || hasher->bytesKnown() != bytesOnDisk)
        hasher->start(partPath, bytesOnDisk);
    hasher->extendTo(prefix);
}

void FileCompletion::wrote(qint64 offset, const char *data, qint64 size, qint64 prefix)
{
    if (!hasher->isActive())
        return;
    // Bytes right at the hash's end go to it from memory; a range that joins the first part
    // later is read back from the file.
    if (offset == hasher->bytesKnown())
        hasher->append(data, size);
    hasher->extendTo(prefix);
}

void FileCompletion::stop()
{
    hasher->stop();
    pending.reset();
}

void FileCompletion::complete(const QString &partPath, const QString &finalPath, const QByteArray &sha256)
{
    const Check check{partPath, finalPath, sha256};
    if (sha256.isEmpty()) {
        pending.reset();
        giveFinalName(check);
        return;
    }
    const qint64 size = QFileInfo(partPath).size();
    if (!hasher->isActive() || hasher->bytesKnown() != size)
        hasher->start(partPath, size);
    pending = check;
    hasher->finish();
}

void FileCompletion::onHashed(bool readable, const QByteArray &sha256)
{
    if (!pending)
        return;
    const Check check = *pending;
    pending.reset();
    if (!readable) {
        emit ended(Outcome::Unreadable);
        return;
    }
    if (sha256 != check.sha256) {
        appendStartupLog(QStringLiteral("下载文件校验失败（SHA-256 %1，应为 %2）：%3")
                             .arg(QString::fromLatin1(sha256.toHex()), QString::fromLatin1(check.sha256.toHex()),
                                  QFileInfo(check.finalPath).fileName()));
        emit ended(Outcome::DigestMismatch);
        return;
    }
    giveFinalName(check);
}

void FileCompletion::giveFinalName(const Check &check)
{
    const std::string finalName = savelocation::platformPath(check.finalPath);
    if (platform::isLink(finalName)) {
        emit ended(Outcome::LinkUnderName);
        return;
    }
    // The digest kept for an older file under the name never outlives it, not even for the
    // moment between the rename and the new record.
    KeptDigest::remove(check.finalPath);
    // One rename replaces an older file under the name; a folder or a file held open stays.
    if (!platform::replaceFile(savelocation::platformPath(check.partPath), finalName)) {
        emit ended(savelocation::canCreateFilesIn(QFileInfo(check.finalPath).path()) ? Outcome::FileBusy
                                                                                       : Outcome::FolderNotWritable);
        return;
    }
    QFile::remove(PartialSidecar::pathFor(check.partPath));
    // A later run checks the file against it before extracting; without it, the file is taken as it is.
    if (!check.sha256.isEmpty() && !KeptDigest::save(check.finalPath, check.sha256))
        appendStartupLog(QStringLiteral("无法保存下载文件的校验值：") + QFileInfo(check.finalPath).fileName());
    emit ended(Outcome::Named);
}
