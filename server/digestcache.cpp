#include "digestcache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

QByteArray DigestCache::reprDigest(const QString &path)
{
    const QFileInfo info(path);
    const qint64 size = info.size();
    const qint64 modifiedMs = info.lastModified().toMSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.constFind(path);
    if (found != entries.constEnd() && found->size == size && found->modifiedMs == modifiedMs)
        return found->value;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    const QByteArray value = "sha-256=:" + hash.result().toBase64() + ':';
    entries.insert(path, Entry{size, modifiedMs, value});
    return value;
}
