#include "extract/extractplan.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <limits>

QVector<ExtractJob> planExtractJobs(const QVector<ArchiveEntry> &entries, int workerCount)
{
    QVector<ExtractJob> jobs;
    QHash<QString, int> jobOfFile;
    jobOfFile.reserve(entries.size());
    for (int index = 0; index < entries.size(); ++index) {
        const ArchiveEntry &entry = entries.at(index);
        // "a//b", "a/./b" and a folder entry "a/b/" all name the file system object "a/b".
        const QString file = QDir::cleanPath(entry.relativePath).toCaseFolded();
        auto found = jobOfFile.find(file);
        if (found == jobOfFile.end()) {
            found = jobOfFile.insert(file, jobs.size());
            jobs.append(ExtractJob());
        }
        ExtractJob &job = jobs[found.value()];
        job.entries.append(index);
        job.compressedBytes = entry.compressedSize > std::numeric_limits<quint64>::max() - job.compressedBytes
                                  ? std::numeric_limits<quint64>::max()
                                  : job.compressedBytes + entry.compressedSize;
    }
    if (workerCount > 1) {
        std::stable_sort(jobs.begin(), jobs.end(), [](const ExtractJob &a, const ExtractJob &b) {
            return a.compressedBytes > b.compressedBytes;
        });
    }
    return jobs;
}
