#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Writes test archives with minizip's zip writer, which knows nothing of the service's reader.
class ZipBuilder
{
public:
    // A folder entry when the name ends with "/" and the data is empty.
    ZipBuilder &add(const QByteArray &rawName, const QByteArray &data = QByteArray(), bool utf8Flag = false);
    // Stored instead of deflated, so the data lies in the archive as it is.
    ZipBuilder &addStored(const QByteArray &rawName, const QByteArray &data);
    // Deflated data whose headers claim more bytes than the stream holds, with the CRC of what it holds.
    ZipBuilder &addShortEntry(const QByteArray &rawName, const QByteArray &data, quint64 declaredSize);
    // A symbolic link as a Unix writer records it: the link's target as stored data, the mode in
    // the external attributes.
    ZipBuilder &addSymlink(const QByteArray &rawName, const QByteArray &target);
    // The same empty folder entry, many times over.
    ZipBuilder &addRepeated(const QByteArray &rawName, int count);

    bool write(const QString &path) const;

private:
    struct Entry
    {
        QByteArray rawName;
        QByteArray data;
        bool utf8Flag = false;
        bool stored = false;
        quint64 declaredSize = 0;
        bool shortData = false;
        bool symlink = false;
        int repeat = 1;
    };
    QVector<Entry> entries;
};

// One stored entry whose local header lies past 4 GiB, behind a hole of a sparse file: only the
// zip64 extra field of its directory header can say where it is.
bool writeEntryPastFourGiB(const QString &path, const QByteArray &rawName, const QByteArray &data);
// Replaces the first occurrence of `from` in the file by `to` (same length); false when absent.
bool patchFile(const QString &path, const QByteArray &from, const QByteArray &to);
// Adds `extra` to both entry counts of the end-of-central-directory record.
bool inflateEntryCount(const QString &path, int extra);
// Puts `stub` in front of the file, as a self-extracting archive has its program; the archive's
// own offsets are left as they are.
bool prependStub(const QString &path, const QByteArray &stub);
// Keeps only the first `size` bytes.
bool truncateFile(const QString &path, qint64 size);
