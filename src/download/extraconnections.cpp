#include "download/extraconnections.h"

#include <QTimer>

ExtraConnections::ExtraConnections(QNetworkAccessManager *manager, SegmentMap *segments, Writer writer,
                                   QObject *parent)
    : QObject(parent), manager(manager), segments(segments), writer(std::move(writer))
{
}

void ExtraConnections::setPieces(qint64 minPiece, qint64 request)
{
    minPieceBytes = qMax<qint64>(1, minPiece);
    requestBytes = qMax<qint64>(1, request);
}

bool ExtraConnections::add(const QNetworkRequest &request, const RangeFetch::Identity &identity, int delayMs)
{
    Connection connection;
    connection.id = nextId++;
    const int id = connection.id;
    connection.fetch = new RangeFetch(
        manager, request, identity,
        [this, id](qint64 offset, const char *data, qint64 size) -> qint64 {
            // Only at its own position and within its range: the rest is another connection's now.
            const SegmentMap::Range claim = segments->claimOf(id);
            if (claim.isEmpty() || claim.begin != offset)
                return 0;
            const qint64 take = qMin(size, claim.size());
            return writer(id, offset, data, take) ? take : -1;
        },
        this);
    connect(connection.fetch, &RangeFetch::ended, this,
            [this, id](RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs) {
                onEnded(id, outcome, bytes, retryAfterMs);
            });
    connection.retryTimer = new QTimer(this);
    connection.retryTimer->setSingleShot(true);
    connect(connection.retryTimer, &QTimer::timeout, this, [this, id] {
        Connection *waiting = find(id);
        if (waiting && !send(*waiting)) {
            remove(id);
            emit idle();
        }
    });
    connections.append(connection);
    if (delayMs > 0) {
        connections.last().retryTimer->start(delayMs);
        return true;
    }
    if (send(connections.last()))
        return true;
    remove(id);
    return false;
}

void ExtraConnections::retryLater(int id, int delayMs)
{
    if (Connection *connection = find(id))
        connection->retryTimer->start(delayMs);
}

QString ExtraConnections::mismatch(int id) const
{
    for (const Connection &connection : connections) {
        if (connection.id == id)
            return connection.fetch->mismatch();
    }
    return QString();
}

ExtraConnections::Connection *ExtraConnections::find(int id)
{
    for (Connection &connection : connections) {
        if (connection.id == id)
            return &connection;
    }
    return nullptr;
}

void ExtraConnections::remove(int id)
{
    for (int i = 0; i < connections.size(); ++i) {
        if (connections.at(i).id != id)
            continue;
        segments->release(id);
        // Later: this may run inside the connection's own handler.
        connections[i].fetch->stop();
        connections[i].fetch->deleteLater();
        connections[i].retryTimer->stop();
        connections[i].retryTimer->deleteLater();
        connections.removeAt(i);
        return;
    }
}

void ExtraConnections::removeAll()
{
    while (!connections.isEmpty())
        remove(connections.first().id);
}

int ExtraConnections::busy() const
{
    int fetching = 0;
    for (const Connection &connection : connections)
        fetching += connection.fetch->isBusy() ? 1 : 0;
    return fetching;
}

void ExtraConnections::endStalled(int stallTimeoutMs)
{
    QList<int> stalled;
    for (const Connection &connection : qAsConst(connections)) {
        if (connection.fetch->isBusy() && connection.fetch->msSinceByte() >= stallTimeoutMs)
            stalled.append(connection.id);
    }
    // Each end is told at once, and its handler may change the list.
    for (int id : qAsConst(stalled)) {
        if (Connection *connection = find(id))
            connection->fetch->abortStalled();
    }
}

std::vector<std::pair<int, qint64>> ExtraConnections::takeSample()
{
    std::vector<std::pair<int, qint64>> sample;
    for (const Connection &connection : qAsConst(connections)) {
        const qint64 bytes = connection.fetch->takeIntervalBytes();
        if (connection.fetch->isBusy())
            sample.emplace_back(connection.id, bytes);
    }
    return sample;
}

qint64 ExtraConnections::pieceNow() const
{
    // At the end the slowest connection's last request sets the finish: with pieces a quarter of
    // each connection's share, the others take halves of it instead of waiting. A split that falls
    // inside a request asked for when pieces were larger ends that request there.
    const qint64 missing = segments->total() - segments->doneBytes();
    const qint64 share = missing / (4 * qMax(1, count() + 1));
    return qBound(qMin(smallestRequestBytes, requestBytes), share, requestBytes);
}

bool ExtraConnections::send(Connection &connection)
{
    // The rest of its own range first, one request at a time; then a new range.
    const qint64 piece = pieceNow();
    SegmentMap::Range range = segments->claimOf(connection.id);
    if (range.isEmpty() && !segments->claimNext(connection.id, qMin(minPieceBytes, piece), &range))
        return false;
    connection.fetch->fetch(range.begin, qMin(range.end, range.begin + piece));
    return true;
}

void ExtraConnections::onEnded(int id, RangeFetch::Outcome outcome, qint64 bytes, qint64 retryAfterMs)
{
    Connection *connection = find(id);
    if (!connection)
        return;
    if (outcome == RangeFetch::Outcome::Complete) {
        if (!send(*connection)) {
            remove(id);
            emit idle();
        }
        return;
    }
    segments->release(id);
    emit ended(id, outcome, bytes, retryAfterMs);
}
