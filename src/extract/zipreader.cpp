#include "extract/zipreader.h"

#include "extract/archivelisting.h"

#include <QFile>
#include <QString>

#include <zip.h>

#include <cstring>

namespace {

// The archive from its start to the end of the walked directory, followed by end records built for
// it, as a seekable libzip source.
struct FileWindow
{
    QFile file;
    qint64 start = 0;
    qint64 fileLength = 0;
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

// A zip64 end record, its locator and an end record whose fields all defer to them.
QByteArray endRecordsFor(const ArchiveListing &listing)
{
    const quint64 entries = quint64(listing.entries.size());
    const quint64 recordAt = listing.directoryOffset + listing.directorySize;
    QByteArray out("PK\x06\x06", 4);
    putLittleEndian(&out, 44, 8);
    putLittleEndian(&out, 45, 2);
    putLittleEndian(&out, 45, 2);
    putLittleEndian(&out, 0, 4);
    putLittleEndian(&out, 0, 4);
    putLittleEndian(&out, entries, 8);
    putLittleEndian(&out, entries, 8);
    putLittleEndian(&out, listing.directorySize, 8);
    putLittleEndian(&out, listing.directoryOffset, 8);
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
    if (window->position < window->fileLength) {
        const qint64 fromFile = qMin(wanted, window->fileLength - window->position);
        // Reads mostly follow one another; only a jump needs a seek.
        const qint64 at = window->start + window->position;
        if (window->file.pos() != at && !window->file.seek(at))
            return -1;
        count = window->file.read(data, fromFile);
        if (count < fromFile)
            return count < 0 ? -1 : count;
    }
    const qint64 tailAt = window->position + count - window->fileLength;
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
        if (!window->file.isOpen() && !window->file.open(QIODevice::ReadOnly)) {
            zip_error_set(&window->error, ZIP_ER_OPEN, 0);
            return -1;
        }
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
{
    auto *window = new FileWindow;
    window->file.setFileName(zipPath);
    window->start = listing.archiveStart;
    window->fileLength = qint64(listing.directoryOffset + listing.directorySize);
    window->endRecords = endRecordsFor(listing);
    window->length = window->fileLength + window->endRecords.size();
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
}

ZipReader::~ZipReader()
{
    closeEntry();
    if (archive)
        zip_discard(archive);
}

quint64 ZipReader::entryCount() const
{
    const zip_int64_t count = archive ? zip_get_num_entries(archive, 0) : 0;
    return count > 0 ? quint64(count) : 0;
}

bool ZipReader::openEntry(quint64 index, quint64 *size, quint64 *compressedSize)
{
    closeEntry();
    if (!archive)
        return false;
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)
        || !(stat.valid & ZIP_STAT_COMP_SIZE))
        return false;
    *size = stat.size;
    *compressedSize = stat.comp_size;
    entry = zip_fopen_index(archive, index, 0);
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
}
