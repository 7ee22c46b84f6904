#pragma once

#include "download/partialsidecar.h"
#include "download/segmentmap.h"

#include <QString>

class QFile;

// The files of one download in its save folder: the name it takes (from the hint, else the
// address, else a default), the partial file it grows under until it is complete, and how much of
// it an earlier run left for a resume to build on. Apart from the transfer, so that what is offered
// as kept and what a start() continues are found by the same code.
struct DownloadTarget
{
    QString fileName;
    QString partPath;   // "<name>.part", beside its sidecar
    QString finalPath;

    DownloadTarget() = default;
    DownloadTarget(const QString &url, const QString &saveDir, const QString &fileNameHint);

    // What an earlier run left in the partial file, for a start to continue.
    struct Kept
    {
        enum class Status { Usable, Link, Busy };
        Status status = Status::Usable;  // Link: the sidecar's name is a link; Busy: the file cannot be emptied
        PartialSidecar sidecar;          // empty unless it describes the kept bytes
        bool haveSidecar = false;
        SegmentMap segments;             // what is done
        qint64 resumeOffset = 0;         // where the first connection goes on
    };
    // part: the partial file, opened; emptied when its sidecar cannot be used. A partial file without
    // a sidecar (an older version's) is kept for an answer that proves the same file; a sidecar that
    // says nothing proves nothing, so that file starts over.
    Kept keptIn(QFile &part) const;

    // How much of the file the partial one keeps, in whole percent below 100; -1 when nothing is
    // kept that a resume could build on (no partial file, or no sidecar that gives the whole size).
    int keptPercent() const;
};
