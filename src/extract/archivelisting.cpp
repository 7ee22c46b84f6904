#include "extract/archivelisting.h"

#include "extract/entryname.h"
#include "extract/extractreasons.h"
#include "extract/pathclash.h"
#include "extract/saturatingadd.h"
#include "extract/windowsnames.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace {

constexpr quint64 MaxEntries = 100000;
constexpr quint32 NameLimit = 1024;
constexpr int EndRecordSize = 22;
constexpr int MaxCommentSize = 0xffff;
constexpr int LocatorSize = 20;
constexpr int Zip64EndRecordSize = 56;
constexpr int HeaderSize = 46;
// The directory is read in large blocks: one read per block, not per field.
constexpr int BlockSize = 1 << 20;
constexpr quint32 Saturated32 = 0xffffffffu;

quint16 le16(const uchar *p) { return quint16(p[0] | p[1] << 8); }
quint32 le32(const uchar *p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }
quint64 le64(const uchar *p) { return quint64(le32(p)) | quint64(le32(p + 4)) << 32; }

bool hasSignature(const uchar *p, char third, char fourth)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == uchar(third) && p[3] == uchar(fourth);
}

// Serves byte ranges of the file out of one block, refilled only when a range leaves it.
class BlockReader
{
public:
    explicit BlockReader(QFile &file) : file(file) {}

    // The `count` bytes at `offset`, or null when the file ends before them.
    const uchar *fetch(qint64 offset, int count)
    {
        if (offset < 0 || count < 0)
            return nullptr;
        if (offset < blockStart || offset + count > blockStart + block.size()) {
            block.resize(qMax(count, BlockSize));
            if (!file.seek(offset)) {
                block.clear();
                return nullptr;
            }
            const qint64 read = file.read(block.data(), block.size());
            block.resize(int(qMax<qint64>(read, 0)));
            blockStart = offset;
            if (block.size() < count)
                return nullptr;
        }
        return reinterpret_cast<const uchar *>(block.constData()) + (offset - blockStart);
    }

private:
    QFile &file;
    QByteArray block;
    qint64 blockStart = 0;
};

struct Directory
{
    qint64 endRecordAt = 0;
    quint64 entries = 0;
    quint64 size = 0;
    quint64 offset = 0;
    bool zip64 = false;
};

// Finds the end record nearest the end of the file; its comment may take up to 65,535 bytes.
bool findEndRecord(BlockReader &reader, qint64 fileSize, qint64 *at)
{
    if (fileSize < EndRecordSize)
        return false;
    const qint64 tailStart = qMax<qint64>(0, fileSize - EndRecordSize - MaxCommentSize);
    const uchar *tail = reader.fetch(tailStart, int(fileSize - tailStart));
    if (!tail)
        return false;
    for (qint64 pos = fileSize - EndRecordSize; pos >= tailStart; --pos) {
        if (hasSignature(tail + (pos - tailStart), 5, 6)) {
            *at = pos;
            return true;
        }
    }
    return false;
}

// The zip64 end record, when a locator on disk 0 of a one-disk archive points at one. Behind a
// self-extracting stub the locator's offset counts from the archive's start, so the record is
// also looked for where it lies when it ends right at the locator.
bool readZip64Directory(BlockReader &reader, qint64 endRecordAt, Directory *directory)
{
    if (endRecordAt < LocatorSize)
        return false;
    const qint64 locatorAt = endRecordAt - LocatorSize;
    const uchar *locator = reader.fetch(locatorAt, LocatorSize);
    if (!locator || !hasSignature(locator, 6, 7) || le32(locator + 4) != 0 || le32(locator + 16) != 1)
        return false;
    const quint64 recordOffset = le64(locator + 8);
    if (recordOffset > quint64(std::numeric_limits<qint64>::max()))
        return false;
    qint64 recordAt = qint64(recordOffset);
    const uchar *record = reader.fetch(recordAt, Zip64EndRecordSize);
    if (!record || !hasSignature(record, 6, 6)) {
        recordAt = locatorAt - Zip64EndRecordSize;
        record = recordAt > qint64(recordOffset) ? reader.fetch(recordAt, Zip64EndRecordSize) : nullptr;
        if (!record || !hasSignature(record, 6, 6) || le64(record + 4) != Zip64EndRecordSize - 12)
            return false;
    }
    if (le32(record + 16) != 0 || le32(record + 20) != 0 || le64(record + 24) != le64(record + 32))
        return false;
    directory->endRecordAt = recordAt;
    directory->entries = le64(record + 32);
    directory->size = le64(record + 40);
    directory->offset = le64(record + 48);
    directory->zip64 = true;
    return true;
}

// The end records of a one-disk archive whose directory lies before them.
bool readDirectory(BlockReader &reader, qint64 fileSize, Directory *directory)
{
    qint64 endRecordAt = 0;
    if (!findEndRecord(reader, fileSize, &endRecordAt))
        return false;
    bool consistent = true;
    if (!readZip64Directory(reader, endRecordAt, directory)) {
        const uchar *record = reader.fetch(endRecordAt, EndRecordSize);
        if (!record)
            return false;
        consistent = le16(record + 4) == 0 && le16(record + 6) == 0 && le16(record + 8) == le16(record + 10);
        directory->endRecordAt = endRecordAt;
        directory->entries = le16(record + 10);
        directory->size = le32(record + 12);
        directory->offset = le32(record + 16);
    }
    return consistent && directory->offset <= quint64(directory->endRecordAt)
           && directory->size <= quint64(directory->endRecordAt) - directory->offset;
}

// The 64-bit values of the zip64 extra field stand in for the header's saturated fields, in this order.
void applyZip64Extra(const uchar *extra, int extraSize, quint64 *size, quint64 *compressedSize, quint64 *headerOffset)
{
    int at = 0;
    while (at + 4 <= extraSize) {
        const int id = le16(extra + at);
        const int length = le16(extra + at + 2);
        at += 4;
        if (at + length > extraSize)
            return;
        if (id == 0x0001) {
            int field = at;
            for (quint64 *value : {size, compressedSize, headerOffset}) {
                if (*value != Saturated32)
                    continue;
                if (field + 8 > at + length)
                    return;
                *value = le64(extra + field);
                field += 8;
            }
            return;
        }
        at += length;
    }
}

} // namespace

ArchiveListing readArchiveListing(const QString &zipPath, int pathRoom)
{
    ArchiveListing listing;
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly)) {
        listing.failure = ExtractReason::cannotOpen();
        return listing;
    }
    BlockReader reader(file);
    Directory directory;
    if (!readDirectory(reader, file.size(), &directory)) {
        listing.failure = ExtractReason::cannotOpen();
        return listing;
    }
    listing.archiveStart = directory.endRecordAt - qint64(directory.offset + directory.size);

    // A saturated 16-bit count (65,535) may stand for more: the walk then goes on until a header fails.
    const bool countSaturated = !directory.zip64 && directory.entries == 0xffff;
    listing.directoryOffset = directory.offset;
    qint64 at = listing.archiveStart + qint64(directory.offset);
    PathClash clash;
    for (quint64 index = 0; countSaturated || index < directory.entries; ++index) {
        const uchar *fixed = at + HeaderSize <= directory.endRecordAt ? reader.fetch(at, HeaderSize) : nullptr;
        const uchar *header = nullptr;
        quint32 nameSize = 0;
        quint32 extraSize = 0;
        quint32 commentSize = 0;
        if (fixed && hasSignature(fixed, 1, 2)) {
            nameSize = le16(fixed + 28);
            extraSize = le16(fixed + 30);
            commentSize = le16(fixed + 32);
            const int recordSize = int(HeaderSize + nameSize + extraSize);
            if (at + recordSize <= directory.endRecordAt)
                header = reader.fetch(at, recordSize);
        }
        if (!header) {
            if (index == 0)
                listing.failure = ExtractReason::emptyOrBroken();
            else if (!countSaturated)
                listing.failure = ExtractReason::damaged();
            break;
        }
        const uchar *variable = header + HeaderSize;
        // A name that would not fit a 1,024-byte buffer with its terminating zero is refused unread.
        if (nameSize >= NameLimit) {
            listing.failure = ExtractReason::badName();
            break;
        }
        ArchiveEntry entry;
        const QString text = decodeEntryName(
            QByteArray::fromRawData(reinterpret_cast<const char *>(variable), int(nameSize)), le16(header + 8));
        if (text.isEmpty()) {
            listing.failure = ExtractReason::badName();
            break;
        }
        entry.relativePath = sanitizeEntryPath(text);
        if (entry.relativePath.isEmpty() || !isWindowsSafePath(entry.relativePath)
            || windowsPathUnits(entry.relativePath) > pathRoom) {
            listing.failure = ExtractReason::illegalPath();
            break;
        }
        if (quint64(listing.entries.size()) + 1 > MaxEntries) {
            listing.failure = ExtractReason::tooManyEntries();
            break;
        }
        entry.compressedSize = le32(header + 20);
        entry.size = le32(header + 24);
        entry.headerOffset = le32(header + 42);
        applyZip64Extra(variable + nameSize, int(extraSize), &entry.size, &entry.compressedSize, &entry.headerOffset);
        std::copy(header, header + HeaderSize, entry.directoryHeader.begin());
        // Names written on Windows may end their folders with a backslash; the sanitized path has "/".
        entry.isDirectory = entry.size == 0 && entry.relativePath.endsWith(QLatin1Char('/'));
        if (!clash.add(entry.relativePath, entry.isDirectory)) {
            listing.failure = ExtractReason::fileFolderClash();
            break;
        }
        listing.totalBytes = saturatingAdd(listing.totalBytes, entry.size);
        listing.entries.append(entry);
        at += HeaderSize + nameSize + extraSize + commentSize;
    }
    listing.directorySize = quint64(at - listing.archiveStart) - listing.directoryOffset;
    if (listing.failure.isEmpty() && listing.entries.isEmpty())
        listing.failure = ExtractReason::emptyOrBroken();
    if (!listing.failure.isEmpty())
        listing.entries.clear();
    return listing;
}
