#pragma once

#include "download/partialsidecar.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class FileHasher;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Fetches one file over HTTP(S) into "<name>.part" beside the target, continues an existing partial
// file with a "Range" request, and gives the file its final name only once it is complete.
// Pause, resume and cancel; ends every started transfer with one finished(success, reason), except
// one that suspend() stops for a later run.
//
// Beside the partial file, "<name>.part.meta" keeps what identifies the server's file (ETag,
// Last-Modified, size, announced SHA-256), so a resume sends "If-Range" and never splices a changed
// file: a resumed answer is kept only when it proves to be the same file, else the file starts over.
// Dropped connections and stalls (and, after a drop, a server that is not back yet) are retried
// with Range after 1, 2, 4, 8 and 16 s; a try that did not grow the file does not start them over.
// When the server announces a SHA-256, the whole file is checked before it takes its final name.
// The partial file, the sidecar and the final name are never followed when they are links.
class DownloadService : public QObject
{
    Q_OBJECT

public:
    static constexpr int retryAttempts = 5;

    // referer: the download site's address ("http://" and a host), sent as "Referer" with every request.
    explicit DownloadService(const QString &referer, QObject *parent = nullptr);
    ~DownloadService() override;

    void start(const QString &url, const QString &saveDir, const QString &fileNameHint);
    void pause();
    void resume();
    // Ends the transfer and removes the partial file and its sidecar.
    void cancel();
    // Stops the transfer (running, waiting to retry or paused) and keeps the partial file and its
    // sidecar for a later start() of the same file; emits nothing, and destruction keeps them too.
    void suspend();
    // How much of the file that start() with these arguments would continue is kept from an earlier
    // run, in whole percent below 100; -1 when nothing is kept that a resume could build on (no
    // partial file, or no sidecar that gives the whole size).
    static int keptPercent(const QString &url, const QString &saveDir, const QString &fileNameHint);

    bool isRunning() const;
    bool isPaused() const;
    QString filePath() const;

    // The first wait between tries, doubled for each further one (1 s by default).
    void setRetryBaseDelay(int milliseconds);
    // How long no body byte may arrive before the connection counts as stalled (30 s by default).
    void setStallTimeout(int milliseconds);

signals:
    void progress(quint64 receivedBytes, quint64 totalBytes, qint64 speedBytesPerSec, qint64 remainingSeconds);
    void finished(bool success, QString reason);
    void pausedChanged(bool paused);
    // A transient fault: try number attempt of attempts follows after a wait.
    void retrying(int attempt, int attempts);

private:
    enum class Refusal { None, NoSpace, Unwritable, Link };

    // Opens the partial file for appending; the reason to report when that fails, else empty.
    QString openPartFile();
    // Opens the partial file again to go on from what it holds; a file that cannot be opened ends
    // the transfer with finished().
    bool reopenPartFile();
    void sendRequest();
    void learnTotal();
    void onMetaDataChanged(QNetworkReply *answer);
    void onReadyRead(QNetworkReply *answer);
    void onReplyFinished(QNetworkReply *answer);
    // The current answer's headers show the same file as the partial one holds.
    bool provesSameFile() const;
    // Ends the current request at once, as its completion would.
    void abortCurrent();
    void onRetryTimeout();
    // Emits the one finished() of the transfer.
    void endTransfer(bool success, const QString &reason);
    void onStallCheck();
    void onHashed(bool readable, const QByteArray &sha256);
    bool appendChunk(const char *data, qint64 size);
    Refusal acceptRepresentation(int status);
    // Ends the transfer with a failure that keeps the partial file (removed only when empty).
    void failKeepingPartial(const QString &reason);
    void complete();
    void giveFinalName();
    void removePartial();
    void scheduleRetry(const QString &fault);
    // Ends a retry wait, the stall watch and the hash, whatever of them is under way.
    void stopWaiting();

    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    QFile *partFile = nullptr;
    QElapsedTimer clock;
    QString url;
    QString saveDir;
    QString fileName;
    QString partPath;
    QString finalPath;
    qint64 resumeOffset = 0;
    qint64 totalBytes = 0;
    qint64 speed = 0;
    qint64 remainingSeconds = -1;
    bool running = false;
    bool paused = false;
    bool cancelled = false;
    bool writeFailed = false;

    QByteArray referer;
    // Judged on the headers of the current answer, before any body byte is written.
    bool bodyAccepted = false;
    bool rangeMismatch = false;
    bool restartFromZero = false;  // the resumed answer belongs to another file than the partial one
    int refusedCode = 0;  // network error code for an answer refused on its headers, 0 when none
    Refusal refusal = Refusal::None;  // why the current answer was refused before its body
    QByteArray chunkBuffer;

    PartialSidecar sidecar;
    bool haveSidecar = false;
    QByteArray expectedSha256;  // raw; empty when the server announced none
    FileHasher *hasher = nullptr;
    bool verifying = false;     // complete on disk, the hash still being finished
    bool suspended = false;

    QTimer *retryTimer = nullptr;
    QTimer *stallTimer = nullptr;
    QElapsedTimer sinceBodyByte;
    bool stalled = false;
    int attempt = 0;  // tries used since the file last grew
    qint64 tryStartSize = 0;  // the partial file's size when the current try began
    qint64 retryWaitAskedMs = -1;  // the server's "Retry-After" for the next try, -1 when none
    int retryBaseDelayMs = 1000;
    int stallTimeoutMs = 30000;
};
