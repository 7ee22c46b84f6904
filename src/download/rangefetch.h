#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// One more connection of a download whose first answer proved the file: fetches one byte range at
// a time with "Range" and "If-Range", and judges every answer on its headers before a byte of its
// body is used. An answer of another file, or one that is not the range asked for, is never
// written; ended() says why the fetch stopped.
class RangeFetch : public QObject
{
    Q_OBJECT

public:
    // What identifies the file, as the first answer gave it.
    struct Identity
    {
        QByteArray etag;
        QByteArray lastModified;
        QByteArray sha256;  // raw; empty when none was announced
        qint64 total = 0;
    };

    enum class Outcome {
        Complete,     // the range is written, or the sink took no more of it
        Dropped,      // the connection ended or failed before the range was whole
        Stalled,      // no byte for too long
        Busy,         // 429, 502, 503 or 504: the server wants fewer connections now
        Refused,      // not the range asked for: 200, another range, another status
        FileChanged,  // the answer is of another file than the first answer's
        WriteFailed,  // the sink could not write
    };
    Q_ENUM(Outcome)

    // Writes size bytes at offset of the file; returns how many it took (fewer: the rest is no
    // longer this fetch's to write), or -1 when writing failed.
    using Sink = std::function<qint64(qint64 offset, const char *data, qint64 size)>;

    RangeFetch(QNetworkAccessManager *manager, const QNetworkRequest &request, const Identity &identity,
               Sink sink, QObject *parent = nullptr);
    ~RangeFetch() override;

    // Fetches [begin, end); ended() follows once.
    void fetch(qint64 begin, qint64 end);
    // Ends the fetch under way without ended().
    void stop();
    // Ends the fetch under way as stalled.
    void abortStalled();

    bool isBusy() const { return reply != nullptr; }
    // What showed another file, as "header: known / now", for the log; empty when nothing did.
    QString mismatch() const { return difference; }
    qint64 msSinceByte() const { return sinceByte.elapsed(); }
    // Body bytes written since the last call.
    qint64 takeIntervalBytes();

signals:
    // bytes: what this fetch wrote; retryAfterMs: the server's "Retry-After", -1 when none.
    void ended(RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs);

private:
    void onMetaDataChanged(QNetworkReply *answer);
    void onReadyRead(QNetworkReply *answer);
    void onFinished(QNetworkReply *answer);
    // Ends the fetch under way with outcome, once.
    void endWith(Outcome outcome);

    QNetworkAccessManager *manager;
    QNetworkRequest baseRequest;
    Identity identity;
    Sink sink;
    QNetworkReply *reply = nullptr;
    qint64 begin = 0;
    qint64 end = 0;
    qint64 written = 0;
    qint64 intervalBytes = 0;
    bool accepted = false;
    bool judged = false;
    Outcome judgement = Outcome::Dropped;
    qint64 retryAfter = -1;
    QElapsedTimer sinceByte;
    QByteArray buffer;
    QString difference;
};
