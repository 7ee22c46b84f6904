/*
 * Stores a finished file's digest in a small text record next to it and compares the file with a
 * digest later. save() and load() share the name from pathFor() and the layout of 64 hex digits
 * first, so the two must change together. verify() does not read the record: the caller passes the
 * digest in.
 */
#include "download/keptdigest.h"

#include "download/savelocation.h"
#include "download/sha256.h"
#include "platform/securefile.h"

#include <QFile>
#include <QFileInfo>

QString KeptDigest::pathFor(const QString &filePath)
{
    return filePath + QStringLiteral(".sha256");
}

QByteArray KeptDigest::load(const QString &filePath)
{
    // The record is opened once without following a link and then read through that same
    // descriptor, so the name is not looked up a second time.
    const platform::SecureOpenResult opened =
        platform::openWithoutFollowing(savelocation::platformPath(pathFor(filePath)), platform::SecureOpenMode::Read);
    if (opened.status != platform::SecureOpenStatus::Opened)
        return QByteArray();
    QFile file;
    if (!file.open(opened.descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || file.size() > 4096)
        return QByteArray();
    // The file name after the digits is not compared, so a record still loads if its text names
    // another file.
    const QByteArray hex = file.readAll().left(64);
    const QByteArray sha256 = QByteArray::fromHex(hex);
    // fromHex skips what is not a digit: only 64 of them make a digest.
    const bool wellFormed = hex.size() == 64 && sha256.size() == 32 && sha256.toHex() == hex.toLower();
    return wellFormed ? sha256 : QByteArray();
}

bool KeptDigest::save(const QString &filePath, const QByteArray &sha256)
{
    // Refuses an empty or cut digest, which load() would not accept back.
    if (sha256.size() != 32)
        return false;
    const QByteArray text = sha256.toHex() + "  " + QFileInfo(filePath).fileName().toUtf8() + '\n';
    return savelocation::replaceWhole(pathFor(filePath), text) == savelocation::WriteOutcome::Written;
}

void KeptDigest::remove(const QString &filePath)
{
    QFile::remove(pathFor(filePath));
}

KeptDigest::Check KeptDigest::verify(const QString &filePath, const QByteArray &sha256,
                                     const std::atomic<bool> &cancel)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Check::Unreadable;
    Sha256 hash;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        // Looked at once per block, so a cancel takes effect after at most 1 MiB more.
        if (cancel.load())
            return Check::Cancelled;
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return Check::Unreadable;
        if (got == 0)
            break;
        hash.addData(buffer.constData(), got);
    }
    const QByteArray result = hash.result();
    // An empty result is no digest and must not be reported as a mismatch of the file's bytes.
    if (result.isEmpty())
        return Check::Unreadable;
    return result == sha256 ? Check::Matches : Check::Mismatch;
}
