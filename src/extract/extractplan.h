#pragma once

#include "extract/archivelisting.h"

#include <QVector>

// The unit a worker takes: every entry that lands on one file, in archive order.
struct ExtractJob
{
    QVector<int> entries;
    quint64 compressedBytes = 0;
    quint64 bytes = 0;
};

// Entries whose paths name the same file, exactly or only differing in case (the same file on
// Windows), share one job, so they never race and the later one is the one left, as in one pass.
// One worker takes the jobs in archive order; several take the largest first, so that one large
// entry does not start late and leave the others idle at the end.
QVector<ExtractJob> planExtractJobs(const QVector<ArchiveEntry> &entries, int workerCount);

// Where each batch of jobs begins, in the order given: consecutive jobs taken by one worker at a
// time, so that workers writing many small files mostly work in folders apart, where the file
// system does not make them wait for one another. A batch holds at most 128 jobs and 1 MiB to
// write, unless one job alone is larger.
QVector<int> planJobBatches(const QVector<ExtractJob> &jobs);
