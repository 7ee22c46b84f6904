#pragma once

#include <QString>

// The folder an extraction writes into before it carries the destination's name: a new sibling of
// the destination, "<name>.partial-" and six letters. Only a complete extraction is published
// under the destination's name, by renames on one volume, so a folder under that name is always
// complete. Whatever bears such a name beside the destination is ours: a crash may leave one, and
// the next extraction there removes it.
class StagedFolder
{
public:
    explicit StagedFolder(const QString &destDir);

    QString path() const { return stagingPath; }

    // The UTF-16 units an entry's relative path may take below the staging folder on Windows: within
    // both the path as given and the real one (its folder's links and junctions resolved).
    int pathRoom() const;

    // Removes the staging and set-aside folders that earlier runs left beside the destination.
    void removeLeftovers() const;

    // The old destination, when there is one, goes aside; the staging folder takes its name; then
    // the old one is removed. False when a rename is refused (on Windows: a file in the old
    // folder is open): the old destination is then left as it was and the staging folder removed.
    bool publish() const;

    // Removes the staging folder and what is in it.
    void discard() const;

private:
    // A name beside the destination that nothing bears yet.
    QString freshSibling(const QString &kind) const;

    QString parentDir;
    QString destPath;
    // The destination's name, shortened where the additions would make it too long for one name.
    QString prefix;
    QString stagingPath;
};
