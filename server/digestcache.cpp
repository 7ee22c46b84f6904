#include "digestcache.h"

#include "servedfile.h"

#include <QCryptographicHash>

#include <vector>

DigestCache::Digest DigestCache::digest(const QString &name, const ServedFile &file)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.constFind(name);
    if (found != entries.constEnd() && found->identity == file.identity())
        return found->value;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(256 * 1024);
    qint64 offset = 0;
    while (offset < file.size()) {
        const qint64 got = file.read(offset, buffer.data(), static_cast<qint64>(buffer.size()));
        if (got <= 0)
            return {};
        hash.addData(buffer.data(), static_cast<int>(got));
        offset += got;
    }
    const Digest value {hash.result()};
    entries.insert(name, Entry{file.identity(), value});
    return value;
}
