/*
 * Produces the archives that tests read, and alters the bytes of files already written. The add
 * calls only queue entries in memory; write() later walks the queue in order and hands each entry
 * to minizip, with the flags set on it choosing the deflated, stored or raw route.
 * writeEntryPastFourGiB goes round minizip and lays out the records itself through put(). The
 * functions that patch, count up or prepend load the whole file into memory and write it back from
 * offset 0.
 */
#include "zipbuilder.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

namespace {

// Negative window bits make zlib emit a bare deflate stream without its own header and trailer,
// which is the form a ZIP entry holds.
QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for the initialised stream, so one deflate call with
    // Z_FINISH has room for everything; the buffer is cut to total_out afterwards.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

ZipBuilder &ZipBuilder::add(const QByteArray &rawName, const QByteArray &data, bool utf8Flag)
{
    Entry entry;
    entry.rawName = rawName;
    entry.data = data;
    entry.utf8Flag = utf8Flag;
    entries.append(entry);
    return *this;
}

ZipBuilder &ZipBuilder::addStored(const QByteArray &rawName, const QByteArray &data)
{
    add(rawName, data);
    // add() has just appended the entry, so last() is the one to mark.
    entries.last().stored = true;
    return *this;
}

ZipBuilder &ZipBuilder::addShortEntry(const QByteArray &rawName, const QByteArray &data, quint64 declaredSize)
{
    add(rawName, data);
    // This flag sends the entry down the raw route in write(), the only place where declaredSize
    // is used.
    entries.last().shortData = true;
    entries.last().declaredSize = declaredSize;
    return *this;
}

ZipBuilder &ZipBuilder::addSymlink(const QByteArray &rawName, const QByteArray &target)
{
    addStored(rawName, target);
    entries.last().symlink = true;
    return *this;
}

ZipBuilder &ZipBuilder::addRepeated(const QByteArray &rawName, int count)
{
    add(rawName);
    entries.last().stored = true;
    // One queued entry stands for all copies; write() repeats it, so a large count costs no memory
    // here, and a count of 0 writes nothing.
    entries.last().repeat = count;
    return *this;
}

// The queue is left untouched, so the same builder can write again. After a failure no further
// entries are started, but the archive is still closed and the result is false.
bool ZipBuilder::write(const QString &path) const
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const Entry &entry : entries) {
        for (int i = 0; ok && i < entry.repeat; ++i) {
            zip_fileinfo info{};
            // Made by Unix (3), whose mode S_IFLNK | 0777 sits in the high half of the attributes.
            if (entry.symlink)
                info.external_fa = 0120777ul << 16;
            const int method = entry.stored ? 0 : Z_DEFLATED;
            const int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
            // With raw set, minizip takes the bytes as already compressed and leaves the unpacked
            // size and the CRC to be supplied when the entry is closed.
            const int raw = entry.shortData ? 1 : 0;
            // The high byte of the version made by names the host system, 3 for Unix, which is
            // what lets a reader take the attributes as a file mode. 0x800 is the flag bit that
            // declares the name to be UTF-8.
            ok = zipOpenNewFileInZip4_64(zip, entry.rawName.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         method, level, raw, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         entry.symlink ? (3 << 8) | 30 : 0, entry.utf8Flag ? 0x800 : 0, 0)
                 == ZIP_OK;
            if (!ok)
                break;
            if (entry.shortData) {
                const QByteArray packed = rawDeflate(entry.data);
                ok = zipWriteInFileInZip(zip, packed.constData(), unsigned(packed.size())) == ZIP_OK;
                // The checksum covers the real data, so only the size is untrue: 10 bytes declared
                // as 1000 still match their CRC.
                const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()),
                                        uInt(entry.data.size()));
                // The close call stands before "&& ok" so that it runs even after a failed write,
                // while the earlier failure is kept.
                ok = zipCloseFileInZipRaw64(zip, entry.declaredSize, crc) == ZIP_OK && ok;
            } else {
                // An entry without data is still opened and closed, which is all that a folder
                // needs.
                if (!entry.data.isEmpty())
                    ok = zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK;
                ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
            }
        }
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

namespace {

// Writes the low bytes first, as ZIP fields require: 0x0102 in 2 bytes becomes 02 01.
void put(QByteArray *out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->append(char((value >> (8 * i)) & 0xff));
}

} // namespace

bool writeEntryPastFourGiB(const QString &path, const QByteArray &rawName, const QByteArray &data)
{
    // 4294971392, which a 32-bit offset field cannot hold.
    const quint64 localAt = (quint64(1) << 32) + 4096;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    QByteArray local("PK\x03\x04", 4);
    put(&local, 20, 2);
    put(&local, 0, 2);
    put(&local, 0, 2); // stored
    put(&local, 0, 4);
    put(&local, crc, 4);
    put(&local, quint64(data.size()), 4);
    put(&local, quint64(data.size()), 4);
    put(&local, quint64(rawName.size()), 2);
    put(&local, 0, 2);
    local += rawName + data;

    QByteArray extra;
    // Only the offset goes in here, 8 bytes after a 4-byte head, because both sizes still fit
    // their 32-bit fields in the directory header.
    put(&extra, 0x0001, 2);
    put(&extra, 8, 2);
    put(&extra, localAt, 8);
    QByteArray central("PK\x01\x02", 4);
    put(&central, 45, 2);
    put(&central, 45, 2);
    put(&central, 0, 2);
    put(&central, 0, 2);
    put(&central, 0, 4);
    put(&central, crc, 4);
    put(&central, quint64(data.size()), 4);
    put(&central, quint64(data.size()), 4);
    put(&central, quint64(rawName.size()), 2);
    put(&central, quint64(extra.size()), 2);
    put(&central, 0, 2);
    put(&central, 0, 2);
    put(&central, 0, 2);
    put(&central, 0, 4);
    put(&central, 0xffffffff, 4); // the offset is in the zip64 extra field
    central += rawName + extra;

    // Each offset is the previous one plus the bytes before it. With a 5-byte name and 10 bytes of
    // data, local is 30 + 15 = 45 bytes and central 46 + 5 + 12 = 63, so centralAt is 4294971437
    // and recordAt 4294971500.
    const quint64 centralAt = localAt + quint64(local.size());
    const quint64 recordAt = centralAt + quint64(central.size());
    QByteArray end("PK\x06\x06", 4);
    // The number of bytes that follow this field in the record: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8.
    put(&end, 44, 8);
    put(&end, 45, 2);
    put(&end, 45, 2);
    put(&end, 0, 4);
    put(&end, 0, 4);
    put(&end, 1, 8);
    put(&end, 1, 8);
    put(&end, quint64(central.size()), 8);
    put(&end, centralAt, 8);
    end.append("PK\x06\x07", 4);
    put(&end, 0, 4);
    put(&end, recordAt, 8);
    put(&end, 1, 4);
    end.append("PK\x05\x06", 4);
    put(&end, 0, 4);
    put(&end, 1, 2);
    put(&end, 1, 2);
    put(&end, quint64(central.size()), 4);
    put(&end, 0xffffffff, 4);
    put(&end, 0, 2);

    QFile file(path);
    // Seeking beyond the end of the emptied file and writing there leaves the hole, so the
    // gigabytes in front are never written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.seek(qint64(localAt))
           && file.write(local + central + end) == local.size() + central.size() + end.size();
}

bool patchFile(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile file(path);
    // Equal lengths keep every offset in the archive valid; a mismatch returns before the file is
    // opened.
    if (from.size() != to.size() || !file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const int at = bytes.indexOf(from);
    if (at < 0)
        return false;
    bytes.replace(at, to.size(), to);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

bool inflateEntryCount(const QString &path, int extra)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // The search runs from the end because the same four bytes may also occur earlier, within
    // entry data. The fixed part of the record is 22 bytes, so both counts can be read once that
    // much is present.
    const int record = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (record < 0 || record + 22 > bytes.size())
        return false;
    for (const int field : {record + 8, record + 10}) {
        // Each count is 16 bits, low byte first: 1 plus an extra of 300 gives 301, written back as
        // 2D 01.
        const int count = (uchar(bytes.at(field)) | uchar(bytes.at(field + 1)) << 8) + extra;
        bytes[field] = char(count & 0xff);
        bytes[field + 1] = char(count >> 8);
    }
    return file.seek(0) && file.write(bytes) == bytes.size();
}

bool truncateFile(const QString &path, qint64 size)
{
    return QFile::resize(path, size);
}

bool prependStub(const QString &path, const QByteArray &stub)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The archive must be in memory before the write from offset 0 overwrites it.
    const QByteArray archive = file.readAll();
    return file.seek(0) && file.write(stub + archive) == stub.size() + archive.size();
}
