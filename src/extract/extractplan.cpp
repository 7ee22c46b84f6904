#include "extract/extractplan.h"

#include "extract/saturatingadd.h"

#include <QDir>
#include <QHash>

#include <algorithm>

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
        job.compressedBytes = saturatingAdd(job.compressedBytes, entry.compressedSize);
        job.bytes = saturatingAdd(job.bytes, entry.size);
    }
    if (workerCount > 1) {
        std::stable_sort(jobs.begin(), jobs.end(), [](const ExtractJob &a, const ExtractJob &b) {
            return a.compressedBytes > b.compressedBytes;
        });
    }
    return jobs;
}

QVector<int> planJobBatches(const QVector<ExtractJob> &jobs)
{
    constexpr int MaxJobs = 128;
    constexpr quint64 MaxBytes = 1 << 20;
    QVector<int> starts;
    quint64 bytes = 0;
    for (int index = 0; index < jobs.size(); ++index) {
        const quint64 size = jobs.at(index).bytes;
        if (starts.isEmpty() || index - starts.last() == MaxJobs || size > MaxBytes - qMin(bytes, MaxBytes)) {
            starts.append(index);
            bytes = 0;
        }
        bytes = saturatingAdd(bytes, size);
    }
    return starts;
}
