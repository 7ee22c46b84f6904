#include "download/partialsidecar.h"

#include <QFile>
#include <QList>
#include <QSaveFile>

namespace {

const QByteArray magic = "tessara-partial 1";

} // namespace

bool PartialSidecar::load(const QString &path, PartialSidecar *sidecar)
{
    *sidecar = PartialSidecar();
    QFile file(path);
    // A sidecar holds four short lines; anything larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4096)
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.value(0) != magic)
        return false;
    PartialSidecar read;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "etag") {
            read.etag = value;
        } else if (key == "last-modified") {
            read.lastModified = value;
        } else if (key == "size") {
            bool ok = false;
            read.size = value.toLongLong(&ok);
            if (!ok || read.size < 0)
                return false;
        } else if (key == "sha-256") {
            read.sha256 = QByteArray::fromHex(value);
            if (read.sha256.size() != 32)
                return false;
        }
    }
    *sidecar = read;
    return true;
}

bool PartialSidecar::save(const QString &path) const
{
    QByteArray text = magic + '\n';
    if (!etag.isEmpty())
        text += "etag: " + etag + '\n';
    else if (!lastModified.isEmpty())
        text += "last-modified: " + lastModified + '\n';
    text += "size: " + QByteArray::number(size) + '\n';
    if (!sha256.isEmpty())
        text += "sha-256: " + sha256.toHex() + '\n';
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}
