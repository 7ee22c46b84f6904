#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <string>

class ServedFile;

// Names that can only ever mean one content: in the downloads folder's ".by-digest/", a hard link named by
// a file's SHA-256 to the very file that was hashed. The front is pointed at such a name, so the bytes it
// sends are the ones the digest and the tag describe, whatever becomes of the file's own name meanwhile.
// A link that no file of the folder is any more goes once the grace period has passed since it was last
// handed out here and since it became an orphan (its inode's change time, which every instance sharing the
// folder sees); each start sweeps what earlier runs left.
class DigestLinks
{
public:
    static constexpr const char *folderName = ".by-digest";

    DigestLinks(const QString &downloadDir, std::chrono::seconds grace);

    // The link's path below the downloads folder (".by-digest/<hex>"), made or mended to be `file` itself;
    // empty, with the reason in `error`, when it cannot be.
    std::string linkFor(const ServedFile &file, const QByteArray &hex, QString *error);
    // Removes the links whose time is up; the number removed.
    int sweep();
    // A sweep, when none has run for a while.
    void sweepWhenDue();

private:
    int openFolder(bool create, QString *error) const;

    const QByteArray downloadDir;
    const std::chrono::seconds grace;
    std::mutex mutex;  // guards lastHandedOut and lastSweep; a sweep holds it throughout
    QHash<QByteArray, std::chrono::steady_clock::time_point> lastHandedOut;
    std::chrono::steady_clock::time_point lastSweep;
};
