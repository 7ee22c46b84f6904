#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class ServedFile;

// The HTTP library's routing and answers behind a front of our own that it lacks: one thread reads
// every connection's request without blocking, under a time limit for the whole request and a size
// limit for its header; only a complete request takes a worker. It bounds the connections held and
// the listen backlog, refuses conflicting lengths and folded header lines, ignores a Range of a unit other
// than bytes, and answers pipelined requests in their order.
// A download's body is sent by that same thread, from the open file, as the socket takes it, so a
// slow reader holds no worker.
class GuardedServer : public httplib::Server
{
public:
    struct Limits
    {
        int workers = 32;
        int maxConnections = 512;  // reading, waiting or being answered; beyond this: 503 and closed
        int backlog = 1024;
        std::chrono::milliseconds requestTime {10000};  // from a request's first byte to its last
        std::chrono::milliseconds idleTime {5000};  // between requests of a kept connection
        size_t maxHeaderBytes = 64 * 1024;
        size_t maxBodyBytes = 64 * 1024;
        int requestsPerConnection = 1000;
        // Each download answer's body is sent at most this fast (0: as fast as the socket takes it),
        // as a CDN throttles every request on its own.
        std::int64_t bodyBytesPerSecond = 0;
    };

    // What follows an answer's header: framing text and pieces of one open file, in order.
    struct Body
    {
        struct Piece
        {
            std::string text;  // sent as it stands when not empty; else `length` bytes of the file from `offset`
            std::int64_t offset = 0;
            std::int64_t length = 0;
        };
        std::shared_ptr<const ServedFile> file;
        std::vector<Piece> pieces;
    };

    explicit GuardedServer(const Limits &limits);
    ~GuardedServer() override;

    // After bind_to_port or bind_to_any_port: listens with the limits' backlog, so that clients arriving
    // before serve() wait in it; false if the socket would not.
    bool applyBacklog();
    // After bind_to_port or bind_to_any_port: serves until stopServing; false if it could not start.
    bool serve();
    // Safe from any thread (not from a signal handler).
    void stopServing();
    // From a handler on one of this server's workers: the answer's header (which must carry the body's
    // Content-Length) is written as usual, then `body` goes out from the reading thread and the worker is
    // free at once. False, and nothing kept, when called anywhere else.
    bool sendAfterHeader(Body body);

private:
    struct Connection
    {
        int fd = -1;
        std::string buffer;  // bytes read and not yet answered: the next request, perhaps more
        std::chrono::steady_clock::time_point deadline;
        bool started = false;  // a byte of the current request has arrived
        int served = 0;
        bool closing = false;  // answered for the last time; input is drained until the peer closes
        bool continued = false;  // "100 Continue" was sent for the current request
        // A body being sent; while it lasts nothing more is read.
        std::shared_ptr<Body> body;
        size_t piece = 0;
        std::int64_t pieceSent = 0;
        bool closeAfterBody = false;
        std::chrono::steady_clock::time_point bodyStarted;  // for the throttle
        std::int64_t bodyBytesSent = 0;
        std::chrono::steady_clock::time_point throttledUntil;  // not polled for writing before this
    };
    enum class Parse { Incomplete, Complete, NotHttp, FoldedHeader, HeaderTooLarge, BadLength, LengthRequired, BodyTooLarge };

    Parse parse(const Connection &connection, size_t *requestLength, bool *awaitsContinue) const;
    void readable(Connection &connection);
    void writable(Connection &connection);
    void bodySent(Connection &connection);
    bool takeRequest(Connection &connection);
    void refuse(Connection &connection, int status, const char *reason);
    void accept();
    void work();
    void answer(Connection connection, std::string request);
    void giveBack(Connection connection);
    void startReading(Connection &connection);
    static void closeNow(int fd);

    const Limits limits;
    std::atomic<bool> stopping {false};
    int wakeFd = -1;

    // Owned by the reading thread alone.
    std::vector<Connection> reading;

    std::mutex mutex;
    std::condition_variable jobArrived;
    std::deque<std::pair<Connection, std::string>> jobs;
    std::vector<Connection> returned;
    int busy = 0;  // connections a worker holds or will hold
    std::vector<std::thread> workers;
    // A worker's thread, and the body its handler asked to send after the answer being written.
    std::unordered_map<std::thread::id, std::shared_ptr<Body>> pendingBodies;
};
