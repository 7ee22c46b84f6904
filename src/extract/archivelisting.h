#pragma once

#include <QString>
#include <QVector>

#include <array>
#include <limits>

// One entry of the central directory, as the extraction uses it.
struct ArchiveEntry
{
    QString relativePath;
    quint64 size = 0;
    quint64 compressedSize = 0;
    bool isDirectory = false;
    // Where its local header lies, from the archive's start, with the zip64 value applied.
    quint64 headerOffset = 0;
    // The fixed part of its central-directory header, as read: method, flags, CRC and the rest.
    std::array<uchar, 46> directoryHeader{};
};

// The validation pass over an archive: every central-directory header read once, in archive order.
struct ArchiveListing
{
    // Empty when every entry passed the name, path, Windows name, count and file-or-folder rules; else the
    // user-facing reason.
    QString failure;
    QVector<ArchiveEntry> entries;
    quint64 totalBytes = 0;
    // Bytes in front of the archive proper (a self-extracting stub); its offsets count from here.
    qint64 archiveStart = 0;
    // Where the headers the pass walked lie, from the archive's start; entry data lies before their end.
    quint64 directoryOffset = 0;
    quint64 directorySize = 0;
};

// Reads only the end records and the central directory, never entry data. `pathRoom` is how many
// UTF-16 units a relative path may take below the folder it is written into (windowsPathRoom).
ArchiveListing readArchiveListing(const QString &zipPath, int pathRoom = std::numeric_limits<int>::max());
