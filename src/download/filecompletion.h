#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class FileHasher;

// The end of a download: the whole partial file is checked against the SHA-256 the server
// announced, and only then takes its final name, with that digest kept beside it for a later run.
// The hash follows the file's complete first part while it grows, so that the check at the end
// reads little. Apart from the transfer, so that what may stand under the final name is decided in
// one place: never a file that failed its check, nor one written through a link.
class FileCompletion : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Named,              // the file has its final name
        Unreadable,         // the partial file could not be read back for the check
        DigestMismatch,     // the bytes are not the announced file's
        LinkUnderName,      // a link stands under the final name
        FileBusy,           // the name is held by a file in use or a folder
        FolderNotWritable,  // the folder takes no new name
    };
    Q_ENUM(Outcome)

    explicit FileCompletion(QObject *parent = nullptr);

    // Hashes partPath, whose first bytesOnDisk bytes are written, unless that is under way already,
    // and takes in its complete first part of prefix bytes.
    void follow(const QString &partPath, qint64 bytesOnDisk, qint64 prefix);
    // size bytes were written at offset; prefix: the file's complete first part now.
    void wrote(qint64 offset, const char *data, qint64 size, qint64 prefix);
    // Abandons the hash and any check under way; no ended() follows for them.
    void stop();
    // The whole file is on disk: checked against sha256 (raw; empty: nothing to check), then named
    // finalPath. ended() follows once, at once when there is nothing to check; a later call replaces
    // a check under way.
    void complete(const QString &partPath, const QString &finalPath, const QByteArray &sha256);

signals:
    void ended(FileCompletion::Outcome outcome);

private:
    struct Check
    {
        QString partPath;
        QString finalPath;
        QByteArray sha256;
    };

    void onHashed(bool readable, const QByteArray &sha256);
    void giveFinalName(const Check &check);

    FileHasher *hasher;
    std::optional<Check> pending;  // the check waiting for the hash
};
