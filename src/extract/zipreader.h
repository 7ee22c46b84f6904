#pragma once

#include <QFile>

struct ArchiveListing;
struct zip;
struct zip_file;

// Reads the data of single entries with libzip, through QFile, so any path the toolkit can open
// works on every system. Each entry is opened by its offset: libzip is shown the entry's local
// header and data, followed by a directory of that one entry built from the validation pass. So
// no reader holds the whole directory, however many entries and workers there are, and the
// entries read are exactly the ones the service checked. One entry is open at a time, and a
// reader belongs to one thread: each worker has its own on the same file.
class ZipReader
{
public:
    ZipReader(const QString &zipPath, const ArchiveListing &listing);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return file.isOpen(); }

    // Opens the entry's data for reading; false when it cannot be opened (damaged, encrypted,
    // unknown method). The sizes are the reader's own view of the entry.
    bool openEntry(int index, quint64 *size, quint64 *compressedSize);
    // Up to `capacity` bytes of the open entry; 0 at its end, -1 when the data is damaged (CRC included).
    qint64 read(char *buffer, qint64 capacity);
    void closeEntry();

private:
    QFile file;
    const ArchiveListing &listing;
    zip *archive = nullptr;
    zip_file *entry = nullptr;
};
