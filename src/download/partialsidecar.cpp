#include "download/partialsidecar.h"

#include "download/savelocation.h"
#include "platform/securefile.h"

#include <QFile>
#include <QList>

namespace {

const QByteArray magic = "tessara-partial 1";

} // namespace

QByteArray PartialSidecar::ifRange() const
{
    if (!etag.isEmpty())
        return hasWeakEtag() ? QByteArray() : etag;
    return lastModified;
}

PartialSidecar::Status PartialSidecar::load(const QString &path, PartialSidecar *sidecar)
{
    *sidecar = PartialSidecar();
    const platform::SecureOpenResult opened =
        platform::openWithoutFollowing(savelocation::platformPath(path), platform::SecureOpenMode::Read);
    if (opened.status == platform::SecureOpenStatus::Link)
        return Status::Link;
    if (opened.status == platform::SecureOpenStatus::Missing)
        return Status::Missing;
    if (opened.status != platform::SecureOpenStatus::Opened)
        return Status::Unusable;
    QFile file;
    if (!file.open(opened.descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Status::Unusable;
    // A sidecar holds a few short lines; anything larger is not one.
    if (file.size() > 65536)
        return Status::Unusable;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.value(0) != magic)
        return Status::Unusable;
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
                return Status::Unusable;
        } else if (key == "done") {
            read.recordsRanges = true;
            qint64 previousEnd = 0;
            for (const QByteArray &item : value.split(',')) {
                if (item.isEmpty())
                    continue;
                const int dash = item.indexOf('-');
                bool okBegin = false;
                bool okEnd = false;
                const qint64 begin = item.left(dash).toLongLong(&okBegin);
                const qint64 end = item.mid(dash + 1).toLongLong(&okEnd);
                // In order and apart, as written; anything else was not written by us.
                if (dash <= 0 || !okBegin || !okEnd || begin < previousEnd || end <= begin)
                    return Status::Unusable;
                read.doneRanges.append(qMakePair(begin, end));
                previousEnd = end;
            }
        } else if (key == "sha-256") {
            read.sha256 = QByteArray::fromHex(value);
            if (read.sha256.size() != 32)
                return Status::Unusable;
        }
    }
    // Only the first line, or nothing that tells the file: no proof of anything.
    if (!read.canProveIdentity())
        return Status::Unusable;
    *sidecar = read;
    return Status::Loaded;
}

PartialSidecar::Status PartialSidecar::save(const QString &path) const
{
    QByteArray text = magic + '\n';
    if (!etag.isEmpty())
        text += "etag: " + etag + '\n';
    if (!lastModified.isEmpty())
        text += "last-modified: " + lastModified + '\n';
    text += "size: " + QByteArray::number(size) + '\n';
    if (!sha256.isEmpty())
        text += "sha-256: " + sha256.toHex() + '\n';
    if (recordsRanges) {
        text += "done:";
        for (int i = 0; i < doneRanges.size(); ++i)
            text += (i == 0 ? " " : ",") + QByteArray::number(doneRanges.at(i).first) + '-'
                    + QByteArray::number(doneRanges.at(i).second);
        text += '\n';
    }
    switch (savelocation::replaceWhole(path, text)) {
    case savelocation::WriteOutcome::Written:
        return Status::Loaded;
    case savelocation::WriteOutcome::Link:
        return Status::Link;
    case savelocation::WriteOutcome::Failed:
        break;
    }
    return Status::Unusable;
}
