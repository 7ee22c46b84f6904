#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// A real HTTP/1.1 server on 127.0.0.1 and a free port for network tests, answering each path as the
// test scripts it. It runs on threads of its own; every member may be called from the test's thread
// while requests are being served.
class TestHttpServer
{
public:
    // HttpAndHttps speaks both on the same port, telling them apart by the first byte.
    enum class Scheme { Http, Https, HttpAndHttps };

    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    // One scripted answer.
    struct Reply
    {
        int status = 200;
        HeaderList headers;  // sent as given; a "Content-Type" here replaces the default
        QByteArray body;
        int delayMs = 0;             // wait this long before the status line (stop() and
                                     // releaseDelayedReplies() cut it short)
        qint64 dropAfterBytes = -1;  // close the connection after this many body bytes; 0 = right
                                     // after the headers; -1 = send the whole body
        bool honourRange = false;    // treat body as a file: "Range" gives 206 + Content-Range,
                                     // a start at or past the end gives 416 "bytes */size"
        bool honourIfRange = true;   // with honourRange: an "If-Range" that is not this reply's strong
                                     // "ETag" or its "Last-Modified" gives the whole body with 200
        qint64 stallAfterBytes = -1; // after this many body bytes send nothing more for stallMs, then
        int stallMs = 60000;         // close (stop() and releaseDelayedReplies() cut it short)
        bool freshEtag = false;      // a new strong "ETag" with every answer, as for a file that is
                                     // replaced between any two requests
        bool chunked = false;        // chunked transfer encoding, so no Content-Length is sent
        int chunkSize = 0;           // write the body in pieces of this size (0 = one piece) ...
        int chunkDelayMs = 0;        // ... with this pause before each piece after the first
        int busyBeyond = 0;          // > 0: 503 with "Retry-After: 0" to a request that finds this
                                     // many answers of its path under way already (a server that
                                     // takes only so many connections per client)

        // Replaces a header of the same name (case ignored) or adds it.
        Reply &setHeader(const QByteArray &name, const QByteArray &value);

        static Reply json(const QByteArray &body, int status = 200);
        static Reply text(const QByteArray &body, int status = 200);
        static Reply file(const QByteArray &content);  // 200/206/416 by the request's Range
        static Reply redirect(int status, const QByteArray &location);
        static Reply silent(int delayMs = 60000);  // answers only after delayMs (or at stop())
    };

    // One recorded request, exactly as received.
    struct Request
    {
        QByteArray scheme;  // "http" or "https": how the request reached the server
        QByteArray method;
        QByteArray path;    // without the query, percent-decoded by the server library
        QByteArray target;  // the request target as sent, query included
        HeaderList headers; // in name order: the server library does not keep the order sent
        QByteArray body;

        // First value of a header, matched without regard to case; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    explicit TestHttpServer(Scheme scheme = Scheme::Http);
    ~TestHttpServer();  // stops the server

    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Binds 127.0.0.1 on a free port, or on the given one (a server that comes back where an earlier
    // one was; plain http only), and starts answering. False when that failed.
    bool start(quint16 port = 0);
    // Ends waiting delays, closes every connection and joins the server's threads.
    void stop();
    bool isRunning() const;
    // Ends every delay being waited right now; those answers are dropped after their headers. A
    // waiting answer holds one of the server's 32 workers per scheme, so tests with long delays call
    // this in their cleanup.
    void releaseDelayedReplies();

    quint16 port() const;
    QString host() const;                   // "127.0.0.1:<port>"
    // "http://127.0.0.1:<port>" + path; "https://" for an Https server.
    QString url(const QString &path) const;

    // Answers every request for path (any method) with reply, until changed.
    void setReply(const QByteArray &path, const Reply &reply);
    // Answers the next request for path with reply, before any reply set with setReply; queued
    // replies are used in the order queued.
    void queueReply(const QByteArray &path, const Reply &reply);
    // Paths without a reply get 404 with an empty body.
    void clearReplies();

    // Answers of path being sent right now, and the most that were at any one time (answers
    // refused with busyBeyond not counted).
    int answersInFlight(const QByteArray &path) const;
    int mostAnswersInFlight(const QByteArray &path) const;
    // 503 answers given by busyBeyond.
    int busyAnswers(const QByteArray &path) const;

    QList<Request> requests() const;
    QList<Request> requestsFor(const QByteArray &path) const;
    int requestCount() const;
    void clearRequests();

    // Https and HttpAndHttps: the server's self-signed certificate for 127.0.0.1 in PEM form, and a
    // helper that adds it to the process's default SSL configuration, so that QNetworkAccessManager
    // objects trust it from then on.
    QByteArray certificatePem() const;
    void trustCertificateInDefaultSslConfiguration() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
