#pragma once

#include <QtGlobal>

class QString;
struct ArchiveListing;
struct zip;
struct zip_file;

// A libzip reader over one archive file, read through QFile, so any path the toolkit can open works
// on every system. The reader is shown the central directory the validation pass walked, ended by
// zip64 end records built from that pass: it then lists exactly the entries the service checked,
// also where the archive's own 16-bit count stops at 65,535. One entry is open at a time, and a
// reader belongs to one thread: each worker opens its own on the same file.
class ZipReader
{
public:
    ZipReader(const QString &zipPath, const ArchiveListing &listing);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return archive != nullptr; }
    quint64 entryCount() const;

    // Opens the entry's data for reading; false when it cannot be opened (damaged, encrypted, unknown method).
    // The sizes are the reader's own view of the entry.
    bool openEntry(quint64 index, quint64 *size, quint64 *compressedSize);
    // Up to `capacity` bytes of the open entry; 0 at its end, -1 when the data is damaged (CRC included).
    qint64 read(char *buffer, qint64 capacity);
    void closeEntry();

private:
    zip *archive = nullptr;
    zip_file *entry = nullptr;
};
