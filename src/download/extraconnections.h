#pragma once

#include "download/rangefetch.h"
#include "download/segmentmap.h"

#include <QList>
#include <QNetworkRequest>
#include <QObject>

#include <functional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QTimer;

// The connections of a download beyond its first. Each takes a range of the segment map and
// fetches it one request at a time, then takes the next, until nothing is left for it; one that
// fails is tried again on its own when its owner says so. What a failure means for the transfer
// is the owner's to decide: every fetch that ends otherwise than by its range's completion is
// told with ended().
class ExtraConnections : public QObject
{
    Q_OBJECT

public:
    // Writes the connection's bytes at offset of the partial file and counts them done in the
    // segment map; false when the write failed.
    using Writer = std::function<bool(int id, qint64 offset, const char *data, qint64 size)>;

    ExtraConnections(QNetworkAccessManager *manager, SegmentMap *segments, Writer writer, QObject *parent = nullptr);

    // No range split under minPieceBytes; no request for more than requestBytes. Near the file's
    // end both shrink with what is missing, down to smallestRequestBytes (never above
    // requestBytes), so that every connection keeps a share of the last bytes.
    void setPieces(qint64 minPieceBytes, qint64 requestBytes);

    // One more connection that asks with request for the file identity names: it takes a range
    // now, or after delayMs. False when nothing is left for it now (it is then not kept).
    bool add(const QNetworkRequest &request, const RangeFetch::Identity &identity, int delayMs = 0);
    // Tries the connection again after delayMs; it keeps no range meanwhile.
    void retryLater(int id, int delayMs);
    void remove(int id);
    void removeAll();

    int count() const { return int(connections.size()); }
    // What showed another file on the connection's last answer, for the log.
    QString mismatch(int id) const;
    int busy() const;
    // Ends as stalled every connection that received nothing for this long.
    void endStalled(int stallTimeoutMs);
    // Each fetching connection's id and the bytes it wrote since the last sample.
    std::vector<std::pair<int, qint64>> takeSample();

signals:
    // The connection's fetch ended before its range was whole; its range is free again.
    void ended(int id, RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs);
    // A connection found nothing more to fetch and is gone.
    void idle();

private:
    struct Connection
    {
        int id = 0;
        RangeFetch *fetch = nullptr;
        QTimer *retryTimer = nullptr;
    };

    // The most one request asks for now, also the least a split leaves: requestBytes while much
    // is missing, then a quarter of each connection's share of the rest.
    qint64 pieceNow() const;
    Connection *find(int id);
    // Gives the connection its next request; false when nothing is left for it.
    bool send(Connection &connection);
    void onEnded(int id, RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs);

    QNetworkAccessManager *manager;
    SegmentMap *segments;
    Writer writer;
    QList<Connection> connections;
    int nextId = 1;  // 0 is the first connection's, which is not one of these
    qint64 minPieceBytes = 4 * 1024 * 1024;
    qint64 requestBytes = 1024 * 1024;
    static constexpr qint64 smallestRequestBytes = 128 * 1024;
};
