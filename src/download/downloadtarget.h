#pragma once

#include <QString>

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

    // How much of the file the partial one keeps, in whole percent below 100; -1 when nothing is
    // kept that a resume could build on (no partial file, or no sidecar that gives the whole size).
    int keptPercent() const;
};
