#include "extract/zipreader.h"

#include "extract/archivelisting.h"

#include <QFile>
#include <QString>

#include <zip.h>

#include <cstring>

namespace {

constexpr int LocalHeaderSize = 30;
constexpr int DirectoryHeaderSize = 46;
constexpr quint64 Saturated32 = 0xffffffffu;
constexpr qint64 HeadSize = 8192;
// libzip looks for the end record among this many bytes at the end; data there that looks like
// one (a stored zip inside the zip) must not be taken for it, so zeros keep the data out of reach.
constexpr qint64 EndSearchSize = 65535 + 22 + 20;

// One entry's local header and data, followed by a directory of that entry alone and its end
// records, as a seekable libzip source.
struct FileWindow
{
    QFile *file = nullptr;
    // The window's first bytes, read at once with the local header: all of a small entry.
    QByteArray head;
    qint64 start = 0;
    qint64 fileLength = 0;
    // Zeros between the data and the directory.
    qint64 gap = 0;
    QByteArray endRecords;
    qint64 length = 0;
    qint64 position = 0;
    zip_error_t error;
};

void putLittleEndian(QByteArray *out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->append(char((value >> (8 * i)) & 0xff));
}

void setLittleEndian(QByteArray *out, int at, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        (*out)[at + i] = char((value >> (8 * i)) & 0xff);
}

// The entry's own directory header with its local header at offset 0, its sizes as the validation
// pass read them and a one-letter name (entries are opened by index), then a zip64 end record, its
// locator and an end record whose fields all defer to them.
QByteArray directoryFor(const ArchiveEntry &entry, quint64 directoryAt)
{
    QByteArray out(reinterpret_cast<const char *>(entry.directoryHeader.data()), DirectoryHeaderSize);
    QByteArray zip64;
    for (const quint64 value : {entry.size, entry.compressedSize}) {
        if (value >= Saturated32)
            putLittleEndian(&zip64, value, 8);
    }
    setLittleEndian(&out, 20, qMin(entry.compressedSize, Saturated32), 4);
    setLittleEndian(&out, 24, qMin(entry.size, Saturated32), 4);
    setLittleEndian(&out, 28, 1, 2);
    setLittleEndian(&out, 30, zip64.isEmpty() ? 0 : 4 + zip64.size(), 2);
    setLittleEndian(&out, 32, 0, 2);
    setLittleEndian(&out, 34, 0, 2);
    setLittleEndian(&out, 42, 0, 4);
    out.append('e');
    if (!zip64.isEmpty()) {
        putLittleEndian(&out, 0x0001, 2);
        putLittleEndian(&out, quint64(zip64.size()), 2);
        out.append(zip64);
    }
    const quint64 directorySize = quint64(out.size());
    const quint64 recordAt = directoryAt + directorySize;
    out.append("PK\x06\x06", 4);
    putLittleEndian(&out, 44, 8);
    putLittleEndian(&out, 45, 2);
    putLittleEndian(&out, 45, 2);
    putLittleEndian(&out, 0, 4);
    putLittleEndian(&out, 0, 4);
    putLittleEndian(&out, 1, 8);
    putLittleEndian(&out, 1, 8);
    putLittleEndian(&out, directorySize, 8);
    putLittleEndian(&out, directoryAt, 8);
    out.append("PK\x06\x07", 4);
    putLittleEndian(&out, 0, 4);
    putLittleEndian(&out, recordAt, 8);
    putLittleEndian(&out, 1, 4);
    out.append("PK\x05\x06", 4);
    putLittleEndian(&out, 0xffff, 2);
    putLittleEndian(&out, 0xffff, 2);
    putLittleEndian(&out, 0xffff, 2);
    putLittleEndian(&out, 0xffff, 2);
    putLittleEndian(&out, 0xffffffff, 4);
    putLittleEndian(&out, 0xffffffff, 4);
    putLittleEndian(&out, 0, 2);
    return out;
}

qint64 readWindow(FileWindow *window, char *data, qint64 wanted)
{
    qint64 count = 0;
    if (window->position < window->head.size()) {
        count = qMin(wanted, window->head.size() - window->position);
        memcpy(data, window->head.constData() + window->position, size_t(count));
    }
    if (count < wanted && window->position + count < window->fileLength) {
        const qint64 fromFile = qMin(wanted - count, window->fileLength - window->position - count);
        // Reads mostly follow one another; only a jump needs a seek.
        const qint64 at = window->start + window->position + count;
        if (window->file->pos() != at && !window->file->seek(at))
            return -1;
        const qint64 read = window->file->read(data + count, fromFile);
        if (read < fromFile)
            return read < 0 ? -1 : count + read;
        count += read;
    }
    const qint64 gapAt = window->position + count - window->fileLength;
    if (count < wanted && gapAt >= 0 && gapAt < window->gap) {
        const qint64 zeros = qMin(wanted - count, window->gap - gapAt);
        memset(data + count, 0, size_t(zeros));
        count += zeros;
    }
    const qint64 tailAt = window->position + count - window->fileLength - window->gap;
    const qint64 fromTail = qMin<qint64>(wanted - count, window->endRecords.size() - tailAt);
    if (fromTail > 0) {
        memcpy(data + count, window->endRecords.constData() + tailAt, size_t(fromTail));
        count += fromTail;
    }
    return count;
}

zip_int64_t windowCallback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *window = static_cast<FileWindow *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        window->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 wanted = qMin<qint64>(qint64(qMin<zip_uint64_t>(length, 1u << 30)),
                                           window->length - window->position);
        const qint64 count = wanted > 0 ? readWindow(window, static_cast<char *>(data), wanted) : 0;
        if (count < 0) {
            zip_error_set(&window->error, ZIP_ER_READ, 0);
            return -1;
        }
        window->position += count;
        return count;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&window->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto *stat = static_cast<zip_stat_t *>(data);
        zip_stat_init(stat);
        stat->size = zip_uint64_t(window->length);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&window->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&window->error);
        delete window;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t target = zip_source_seek_compute_offset(zip_uint64_t(window->position),
                                                                  zip_uint64_t(window->length), data, length,
                                                                  &window->error);
        if (target < 0)
            return -1;
        window->position = target;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return window->position;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&window->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

ZipReader::ZipReader(const QString &zipPath, const ArchiveListing &listing)
    : file(zipPath)
    , listing(listing)
{
    // Reads are small and scattered over the file: each one goes straight to the system.
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

ZipReader::~ZipReader()
{
    closeEntry();
}

bool ZipReader::openEntry(int index, quint64 *size, quint64 *compressedSize)
{
    closeEntry();
    if (!file.isOpen())
        return false;
    const ArchiveEntry &wanted = listing.entries.at(index);
    // The data must lie within what the validation pass walked, before the end of the directory.
    const quint64 walked = listing.directoryOffset + listing.directorySize;
    if (wanted.headerOffset > walked || !file.seek(listing.archiveStart + qint64(wanted.headerOffset)))
        return false;
    const quint64 room = walked - wanted.headerOffset;
    QByteArray head = file.read(qint64(qMin<quint64>(room, HeadSize)));
    if (head.size() < LocalHeaderSize || !head.startsWith(QByteArray::fromRawData("PK\x03\x04", 4)))
        return false;
    const auto *local = reinterpret_cast<const uchar *>(head.constData());
    const quint64 localSize = LocalHeaderSize + quint64(local[26] | local[27] << 8) + quint64(local[28] | local[29] << 8);
    if (localSize > room || wanted.compressedSize > room - localSize)
        return false;
    head.truncate(int(qMin<quint64>(quint64(head.size()), localSize + wanted.compressedSize)));

    auto *window = new FileWindow;
    window->file = &file;
    window->head = head;
    window->start = listing.archiveStart + qint64(wanted.headerOffset);
    window->fileLength = qint64(localSize + wanted.compressedSize);
    window->gap = EndSearchSize;
    window->endRecords = directoryFor(wanted, quint64(window->fileLength + window->gap));
    window->length = window->fileLength + window->gap + window->endRecords.size();
    zip_error_init(&window->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_function_create(windowCallback, window, &error);
    if (!source) {
        zip_error_fini(&window->error);
        delete window;
    } else {
        archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        // On failure the source stays ours, and freeing it frees the window.
        if (!archive)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    zip_stat_t stat;
    if (!archive || zip_get_num_entries(archive, 0) != 1 || zip_stat_index(archive, 0, 0, &stat) != 0
        || !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE))
        return false;
    *size = stat.size;
    *compressedSize = stat.comp_size;
    entry = zip_fopen_index(archive, 0, 0);
    return entry != nullptr;
}

qint64 ZipReader::read(char *buffer, qint64 capacity)
{
    if (!entry)
        return -1;
    const zip_int64_t count = zip_fread(entry, buffer, zip_uint64_t(capacity));
    return count < 0 ? -1 : qint64(count);
}

void ZipReader::closeEntry()
{
    if (entry)
        zip_fclose(entry);
    entry = nullptr;
    if (archive)
        zip_discard(archive);
    archive = nullptr;
}
