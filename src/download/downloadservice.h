#pragma once

#include "download/connectionplanner.h"
#include "download/filecompletion.h"
#include "download/partialsidecar.h"
#include "download/rangefetch.h"
#include "download/retrypolicy.h"
#include "download/segmentmap.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

class ExtraConnections;
struct FirstAnswer;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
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
// When the server announces a SHA-256, the whole file is checked before it takes its final name;
// it is hashed as its complete first part grows, so the check at the end reads little.
// The partial file, the sidecar and the final name are never followed when they are links.
//
// Once the first answer proves that the server serves ranges of one fixed file, the rest is
// fetched over several connections, each writing its own range at its offset: one more while the
// total speed still grows, up to a ceiling; a connection that ends early takes half of the largest
// range left, and one far slower than the others is dropped. Extra connections that the server
// refuses or answers with anything but the range asked for make the transfer go on with fewer; an
// answer of another file on any connection starts the file over. The sidecar then records which
// ranges are complete, so a kill, a pause or suspend() continues every range where it stopped.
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
    // At most maxConnections at once (6 by default, 1 for a single connection), and no connection
    // is added while less than twice minPieceBytes (4 MiB by default) is missing: a small file
    // stays on one. Each further request asks for at most requestBytes (1 MiB by default): a CDN
    // that caps every request counts each one afresh; a range is split down to that size, and near
    // the end requests and splits shrink with what is missing, so that no connection is left alone.
    void setConnectionLimits(int maxConnections, qint64 minPieceBytes, qint64 requestBytes = 1024 * 1024);
    // How often the total speed is measured to decide on the number of connections (200 ms: all
    // that a lossy or throttled route needs are open within about a second).
    void setSpeedSampleInterval(int milliseconds);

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
    // Says in the log how the answer differs from the file the partial one holds.
    void logOtherFile(const FirstAnswer &answer) const;
    // A whole file answered where bytes are kept: the partial file is emptied for it; false when
    // it could not be.
    bool startOverFromZero();
    // Ends the current request at once, as its completion would.
    void abortCurrent();
    void onRetryTimeout();
    // Emits the one finished() of the transfer.
    void endTransfer(bool success, const QString &reason);
    void onStallCheck();
    void onCompletionEnded(FileCompletion::Outcome outcome);
    // Writes the current answer's next bytes at its position; false when the write failed.
    bool writePrimary(const char *data, qint64 size);
    // Writes bytes at offset; false when the write failed.
    bool writeAt(qint64 offset, const char *data, qint64 size);
    QNetworkRequest makeRequest() const;
    // received: what one connection counts as received; several connections count what is done.
    void reportProgress(qint64 received);
    // The speed sample: the number of connections, a far slower one, the sidecar's ranges.
    void onSpeedSample();
    // Whether the rest is worth one more connection.
    bool canSplit() const;
    // One more connection, for the next range at once or after delayMs.
    void addConnection(int delayMs = 0);
    // An extra connection's bytes, written at offset and counted; false when the write failed.
    bool writeExtra(int id, qint64 offset, const char *data, qint64 size);
    void onExtraEnded(int id, RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs);
    // Ends every extra connection and its wait, keeping what they wrote.
    void stopExtraConnections();
    int busyConnections() const;
    // Saves which ranges are complete; false when the sidecar could not be written.
    bool saveProgress();
    // After a connection ended: the file whole, or the rest left to the others or to a new try;
    // replace: the first answer ended, and another connection takes its place.
    void continueSegments(int faultCode, qint64 retryAfterMs, bool replace);
    // Closes the partial file and ends the stall watch and the speed samples.
    void closePartFile();
    // An answer of another file on some connection: everything starts over from byte 0.
    void restartSegmentsFromZero(const QString &why);
    // Notes the file's identity and announced hash before its first body byte; a refusal when the
    // sidecar cannot be written.
    Refusal acceptRepresentation(const FirstAnswer &answer);
    // Ends the transfer with a failure that keeps the partial file (removed only when empty).
    void failKeepingPartial(const QString &reason);
    // The whole file is on disk: checked, when a digest was announced, then named.
    void complete();
    void removePartial();
    // The next try after a wait; retryAfterMs: the server's own wait, -1 for none.
    void scheduleRetry(const QString &fault, qint64 retryAfterMs);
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
    FileCompletion *completion = nullptr;
    bool verifying = false;     // complete on disk, the hash still being finished
    bool suspended = false;

    QTimer *retryTimer = nullptr;
    QTimer *stallTimer = nullptr;
    QElapsedTimer sinceBodyByte;
    bool stalled = false;
    RetryPolicy retry;  // the transfer's tries since the file last grew
    qint64 tryStartSize = 0;  // the partial file's size when the current try began
    int stallTimeoutMs = 30000;

    // Several connections: the map of the file, the first answer's own range, the extra ones.
    SegmentMap segments;
    qint64 primaryOffset = 0;    // where the current answer's next byte goes
    bool primaryBounded = false; // the current answer's bytes end at its claim, not at the file's end
    bool primaryHandedOver = false;  // its claim is done: the answer was ended for the next range
    bool rangesServed = false;   // the first answer showed the server serves ranges of this file
    bool segmented = false;      // extra connections have been used in this try
    int connectionCap = 6;       // lowered when the server refuses more
    int maxConnections = 6;
    qint64 minPieceBytes = 4 * 1024 * 1024;
    qint64 requestBytes = 1024 * 1024;
    QTimer *sampleTimer = nullptr;
    int sampleIntervalMs = 200;
    ExtraConnections *extras = nullptr;
    QHash<int, RetryPolicy> extraTries;  // each extra connection's own tries
    qint64 runBytes = 0;         // body bytes written since the transfer clock started
    qint64 primarySampleBytes = 0;  // the first answer's bytes since the last speed sample
    ConnectionPlanner planner;
    int lastFaultCode = 0;
};
