#include "testhttpserver.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWaitCondition>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QByteArray toBytes(const std::string &s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

std::string toStd(const QByteArray &b)
{
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A fresh key and self-signed certificate for 127.0.0.1, made in memory for each server.
struct SelfSignedIdentity
{
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;

    SelfSignedIdentity()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert)
            return;
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        if (X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                                      const_cast<char *>("IP:127.0.0.1"))) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        X509_sign(cert, key, EVP_sha256());
    }

    ~SelfSignedIdentity()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    QByteArray pem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray result(data, static_cast<int>(size));
        BIO_free(bio);
        return result;
    }
};

// Serves http and https on one port: the first byte of a connection says which (0x16 opens a TLS
// handshake); the bytes are then relayed unchanged to the plain or the TLS library server.
class SchemeSplitter
{
public:
    SchemeSplitter(quint16 plainPort, quint16 tlsPort)
    {
        context = new QObject;
        context->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            context,
            [this, plainPort, tlsPort] {
                auto *server = new QTcpServer(context);
                if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
                    return;
                listenPort = server->serverPort();
                QObject::connect(server, &QTcpServer::newConnection, context, [server, plainPort, tlsPort] {
                    while (QTcpSocket *client = server->nextPendingConnection())
                        relay(client, plainPort, tlsPort);
                });
            },
            Qt::BlockingQueuedConnection);
    }

    ~SchemeSplitter()
    {
        QMetaObject::invokeMethod(context, [this] { delete context; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    quint16 port() const { return listenPort; }

private:
    static void relay(QTcpSocket *client, quint16 plainPort, quint16 tlsPort)
    {
        auto *upstream = new QTcpSocket(client);
        // Relayed small writes must not wait for delayed acknowledgements.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto pending = std::make_shared<QByteArray>();
        auto connected = std::make_shared<bool>(false);
        QObject::connect(client, &QTcpSocket::readyRead, client, [=] {
            if (upstream->state() == QAbstractSocket::UnconnectedState && !*connected && pending->isEmpty()) {
                char first = 0;
                if (client->peek(&first, 1) != 1)
                    return;
                upstream->connectToHost(QHostAddress(QHostAddress::LocalHost),
                                        static_cast<unsigned char>(first) == 0x16 ? tlsPort : plainPort);
            }
            const QByteArray data = client->readAll();
            if (*connected)
                upstream->write(data);
            else
                pending->append(data);
        });
        QObject::connect(upstream, &QTcpSocket::connected, client, [=] {
            upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            *connected = true;
            upstream->write(*pending);
            pending->clear();
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [=] { client->write(upstream->readAll()); });
        // The library server closing (a scripted drop included) closes the client side after the
        // bytes already relayed.
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [=] {
            client->write(upstream->readAll());
            client->disconnectFromHost();
        });
        QObject::connect(upstream, &QAbstractSocket::errorOccurred, client, [=](QAbstractSocket::SocketError) {
            if (upstream->state() != QAbstractSocket::ConnectedState)
                client->disconnectFromHost();
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, [=] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
    }

    QThread thread;
    QObject *context = nullptr;
    quint16 listenPort = 0;
};

} // namespace

QByteArray TestHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool TestHttpServer::Request::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const QPair<QByteArray, QByteArray> &h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

TestHttpServer::Reply &TestHttpServer::Reply::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return *this;
        }
    }
    headers.append(qMakePair(name, value));
    return *this;
}

TestHttpServer::Reply TestHttpServer::Reply::json(const QByteArray &body, int status)
{
    Reply r;
    r.status = status;
    r.setHeader("Content-Type", "application/json");
    r.body = body;
    return r;
}

TestHttpServer::Reply TestHttpServer::Reply::text(const QByteArray &body, int status)
{
    Reply r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain");
    r.body = body;
    return r;
}

TestHttpServer::Reply TestHttpServer::Reply::file(const QByteArray &content)
{
    Reply r;
    r.setHeader("Content-Type", "application/octet-stream");
    r.body = content;
    r.honourRange = true;
    return r;
}

TestHttpServer::Reply TestHttpServer::Reply::redirect(int status, const QByteArray &location)
{
    Reply r;
    r.status = status;
    r.setHeader("Location", location);
    return r;
}

TestHttpServer::Reply TestHttpServer::Reply::silent(int delayMs)
{
    Reply r;
    r.delayMs = delayMs;
    return r;
}

// The library's workers. Its own pool waits on std::condition_variable, whose destructor in the
// Windows build's thread library can hang for good once the pool has ended (seen under wine on a
// loaded machine, in the server's stop()); Qt's wait condition is the system's own everywhere.
class WorkerPool : public httplib::TaskQueue
{
public:
    explicit WorkerPool(int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override
    {
        QMutexLocker lock(&mutex);
        jobs.push_back(std::move(job));
        wake.wakeOne();
    }

    void shutdown() override
    {
        {
            QMutexLocker lock(&mutex);
            stopping = true;
            wake.wakeAll();
        }
        for (std::thread &thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                QMutexLocker lock(&mutex);
                while (jobs.empty() && !stopping)
                    wake.wait(&mutex);
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    QMutex mutex;
    QWaitCondition wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;
};

struct TestHttpServer::Impl
{
    // One library server with its accept thread.
    struct Backend
    {
        QByteArray scheme;
        std::unique_ptr<httplib::Server> server;
        std::thread listener;
        int port = 0;
    };

    Scheme scheme;
    std::unique_ptr<SelfSignedIdentity> identity;
    std::unique_ptr<Backend> plain;
    std::unique_ptr<Backend> tls;
    std::unique_ptr<SchemeSplitter> splitter;  // only for HttpAndHttps
    bool running = false;
    int port = 0;

    std::unique_ptr<Backend> makeBackend(const QByteArray &scheme);
    static bool startBackend(Backend &backend, quint16 port);
    static void stopBackend(Backend *backend);

    mutable QMutex mutex;  // guards the scripts and the record
    QMap<QByteArray, Reply> replies;
    QMap<QByteArray, QList<Reply>> queued;
    QList<Request> record;
    QMap<QByteArray, int> inFlight;      // answers of each path being sent
    QMap<QByteArray, int> mostInFlight;
    QMap<QByteArray, int> busyGiven;

    QMutex stopMutex;  // guards stopping, for the waits of delayed answers
    QWaitCondition stopCondition;
    bool stopping = false;

    quint64 releases = 0;  // raised by releaseDelayedReplies()
    quint64 etagsGiven = 0;  // for replies with freshEtag; guarded by mutex

    // Sleeps up to ms; false when the server is stopping or the delays were released.
    bool waitFor(int ms)
    {
        if (ms <= 0)
            return true;
        QMutexLocker lock(&stopMutex);
        const quint64 entered = releases;
        const QDeadlineTimer deadline(ms);
        while (!stopping && releases == entered) {
            if (!stopCondition.wait(&stopMutex, deadline))
                return !stopping && releases == entered;
        }
        return false;
    }

    bool isStopping()
    {
        QMutexLocker lock(&stopMutex);
        return stopping;
    }

    Reply takeReply(const QByteArray &path, bool *found)
    {
        QMutexLocker locker(&mutex);
        *found = true;
        auto q = queued.find(path);
        if (q != queued.end() && !q->isEmpty())
            return q->takeFirst();
        auto r = replies.constFind(path);
        if (r != replies.constEnd())
            return *r;
        *found = false;
        return {};
    }

    void handle(const QByteArray &scheme, const httplib::Request &req, httplib::Response &res)
    {
        Request rec;
        rec.scheme = scheme;
        rec.method = toBytes(req.method);
        rec.path = toBytes(req.path);
        rec.target = toBytes(req.target);
        for (const auto &h : req.headers) {
            // The library files the peer's and its own address among the headers; they were not sent.
            if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR"
                || h.first == "LOCAL_PORT")
                continue;
            rec.headers.append(qMakePair(toBytes(h.first), toBytes(h.second)));
        }
        rec.body = toBytes(req.body);
        {
            QMutexLocker locker(&mutex);
            record.append(rec);
        }

        // This server answers ranges itself; the library must not apply them a second time.
        const httplib::Ranges ranges = req.ranges;
        const_cast<httplib::Request &>(req).ranges.clear();

        bool found = false;
        const Reply reply = takeReply(rec.path, &found);
        if (!found) {
            res.status = 404;
            res.set_content(std::string(), "text/plain");
            return;
        }
        if (!waitFor(reply.delayMs)) {
            // Stopping or released: headers only, then the connection closes.
            res.set_content_provider(1, "text/plain", [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }

        if (reply.busyBeyond > 0) {
            QMutexLocker locker(&mutex);
            if (inFlight.value(rec.path) >= reply.busyBeyond) {
                ++busyGiven[rec.path];
                res.status = 503;
                res.set_header("Retry-After", "0");
                res.set_content(std::string("busy"), "text/plain");
                return;
            }
        }
        // Counted from here until its body is sent or its connection is gone.
        const QByteArray flightPath = rec.path;
        {
            QMutexLocker locker(&mutex);
            const int now = ++inFlight[flightPath];
            mostInFlight[flightPath] = std::max(mostInFlight.value(flightPath), now);
        }
        auto landed = std::make_shared<std::atomic<bool>>(false);
        auto land = [this, flightPath, landed](bool) {
            if (landed->exchange(true))
                return;
            QMutexLocker locker(&mutex);
            --inFlight[flightPath];
        };

        Reply answer = reply;
        if (answer.freshEtag) {
            QMutexLocker locker(&mutex);
            answer.setHeader("ETag", "\"fresh-" + QByteArray::number(++etagsGiven) + '"');
        }
        QByteArray body = answer.body;
        int status = answer.status;
        std::string contentType = "application/octet-stream";
        for (const auto &h : answer.headers) {
            if (h.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
                contentType = toStd(h.second);
            else
                res.set_header(toStd(h.first), toStd(h.second));
        }
        bool rangeApplies = reply.honourRange && !ranges.empty();
        if (rangeApplies && reply.honourIfRange && rec.hasHeader("If-Range")) {
            // Ranges only of the same file: a strong ETag compared exactly, or the very same date.
            QByteArray etag;
            QByteArray lastModified;
            for (const auto &h : answer.headers) {
                if (h.first.compare("ETag", Qt::CaseInsensitive) == 0)
                    etag = h.second;
                else if (h.first.compare("Last-Modified", Qt::CaseInsensitive) == 0)
                    lastModified = h.second;
            }
            const QByteArray validator = rec.header("If-Range");
            const bool same = validator.startsWith('"') ? (!etag.startsWith("W/") && validator == etag)
                                                        : (!lastModified.isEmpty() && validator == lastModified);
            rangeApplies = same;
        }
        if (rangeApplies) {
            const qint64 size = reply.body.size();
            qint64 first = ranges.front().first;
            qint64 last = ranges.front().second;
            if (first < 0) {  // suffix range "bytes=-n"
                first = std::max<qint64>(0, size - last);
                last = size - 1;
            } else if (last < 0 || last >= size) {
                last = size - 1;
            }
            if (first >= size || first > last) {
                status = 416;
                body.clear();
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
            } else {
                status = 206;
                body = reply.body.mid(static_cast<int>(first), static_cast<int>(last - first + 1));
                res.set_header("Content-Range", "bytes " + std::to_string(first) + "-"
                                                    + std::to_string(last) + "/" + std::to_string(size));
            }
        }
        res.status = status;

        const bool plain = reply.dropAfterBytes < 0 && reply.stallAfterBytes < 0 && !reply.chunked && reply.chunkSize <= 0;
        if (plain || (body.isEmpty() && reply.dropAfterBytes < 0 && reply.stallAfterBytes < 0 && !reply.chunked)) {
            res.set_content(toStd(body), contentType);
            land(true);
            return;
        }

        if (body.isEmpty() && (reply.dropAfterBytes >= 0 || reply.stallAfterBytes >= 0))
            body = QByteArray(1, '\0');  // a declared body of one byte that never comes
        const qint64 total = body.size();
        const qint64 limit = reply.dropAfterBytes < 0 ? total : std::min(total, reply.dropAfterBytes);
        const qint64 piece = reply.chunkSize > 0 ? reply.chunkSize : std::max<qint64>(1, total);
        const int pause = reply.chunkDelayMs;
        const qint64 stallAt = reply.stallAfterBytes;
        const int stallMs = reply.stallMs;
        // Writes body[offset, limit) piece by piece; false (the library then closes the connection)
        // once the scripted drop point is reached, a scripted stall has been waited out, or the
        // server stops.
        auto writeFrom = [this, body, limit, piece, pause, stallAt, stallMs](size_t offset, httplib::DataSink &sink) {
            const qint64 from = static_cast<qint64>(offset);
            if (from >= limit)
                return false;
            if (stallAt >= 0 && from >= stallAt) {
                waitFor(stallMs);
                return false;
            }
            if (from > 0 && !waitFor(pause))
                return false;
            qint64 n = std::min(piece, limit - from);
            if (stallAt >= 0)
                n = std::min(n, stallAt - from);
            if (!sink.write(body.constData() + from, static_cast<size_t>(n)))
                return false;
            return !isStopping();
        };
        if (reply.chunked) {
            res.set_chunked_content_provider(
                contentType, [writeFrom, limit, total](size_t offset, httplib::DataSink &sink) {
                    if (static_cast<qint64>(offset) >= total && limit == total) {
                        sink.done();
                        return true;
                    }
                    return writeFrom(offset, sink);
                },
                land);
        } else {
            res.set_content_provider(
                static_cast<size_t>(total), contentType,
                [writeFrom](size_t offset, size_t, httplib::DataSink &sink) { return writeFrom(offset, sink); }, land);
        }
    }
};

std::unique_ptr<TestHttpServer::Impl::Backend> TestHttpServer::Impl::makeBackend(const QByteArray &scheme)
{
    Impl *d = this;
    auto backend = std::make_unique<TestHttpServer::Impl::Backend>();
    backend->scheme = scheme;
    if (scheme == "https")
        backend->server = std::make_unique<httplib::SSLServer>(d->identity->cert, d->identity->key);
    else
        backend->server = std::make_unique<httplib::Server>();
    httplib::Server &svr = *backend->server;
    // Short keep-alive and read limits keep stop() prompt.
    svr.set_keep_alive_timeout(2);
    svr.set_read_timeout(5);
    svr.set_write_timeout(5);
    svr.set_tcp_nodelay(true);
    // Every waiting answer holds a worker until its delay ends; leave room for many.
    svr.new_task_queue = [] { return new WorkerPool(32); };
    auto handler = [d, scheme](const httplib::Request &req, httplib::Response &res) { d->handle(scheme, req, res); };
    const std::string any = ".*";
    svr.Get(any, handler);
    svr.Post(any, handler);
    svr.Put(any, handler);
    svr.Patch(any, handler);
    svr.Delete(any, handler);
    svr.Options(any, handler);
    return backend;
}

bool TestHttpServer::Impl::startBackend(Backend &backend, quint16 port)
{
    if (!backend.server->is_valid())
        return false;
    if (port == 0)
        backend.port = backend.server->bind_to_any_port("127.0.0.1");
    else
        backend.port = backend.server->bind_to_port("127.0.0.1", port) ? port : -1;
    if (backend.port <= 0)
        return false;
    httplib::Server *svr = backend.server.get();
    backend.listener = std::thread([svr] { svr->listen_after_bind(); });
    // stop() is a no-op until the listener runs, so a quick stop() would leave join() waiting forever.
    const QDeadlineTimer started(60000);
    while (!started.hasExpired() && !svr->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return svr->is_running();
}

void TestHttpServer::Impl::stopBackend(Backend *backend)
{
    if (!backend || !backend->listener.joinable())
        return;
    backend->server->stop();
    backend->listener.join();
}

TestHttpServer::TestHttpServer(Scheme scheme) : impl(std::make_unique<Impl>())
{
    impl->scheme = scheme;
    if (scheme != Scheme::Http) {
        impl->identity = std::make_unique<SelfSignedIdentity>();
        impl->tls = impl->makeBackend("https");
    }
    if (scheme != Scheme::Https)
        impl->plain = impl->makeBackend("http");
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServer::start(quint16 port)
{
    if (impl->running || (port != 0 && impl->scheme != Scheme::Http))
        return false;
    {
        QMutexLocker lock(&impl->stopMutex);
        impl->stopping = false;
    }
    impl->running = true;
    if ((impl->plain && !Impl::startBackend(*impl->plain, port))
        || (impl->tls && !Impl::startBackend(*impl->tls, port))) {
        stop();
        return false;
    }
    if (impl->scheme == Scheme::HttpAndHttps) {
        impl->splitter = std::make_unique<SchemeSplitter>(static_cast<quint16>(impl->plain->port),
                                                          static_cast<quint16>(impl->tls->port));
        impl->port = impl->splitter->port();
        if (impl->port == 0) {
            stop();
            return false;
        }
    } else {
        impl->port = impl->plain ? impl->plain->port : impl->tls->port;
    }
    return true;
}

void TestHttpServer::stop()
{
    if (!impl->running)
        return;
    {
        QMutexLocker lock(&impl->stopMutex);
        impl->stopping = true;
        impl->stopCondition.wakeAll();
    }
    impl->splitter.reset();
    Impl::stopBackend(impl->plain.get());
    Impl::stopBackend(impl->tls.get());
    impl->running = false;
}

void TestHttpServer::releaseDelayedReplies()
{
    {
        QMutexLocker lock(&impl->stopMutex);
        ++impl->releases;
        impl->stopCondition.wakeAll();
    }
}

bool TestHttpServer::isRunning() const
{
    return impl->running;
}

quint16 TestHttpServer::port() const
{
    return static_cast<quint16>(impl->port);
}

QString TestHttpServer::host() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(impl->port);
}

QString TestHttpServer::url(const QString &path) const
{
    return (impl->scheme == Scheme::Https ? QStringLiteral("https://") : QStringLiteral("http://")) + host()
           + path;
}

void TestHttpServer::setReply(const QByteArray &path, const Reply &reply)
{
    QMutexLocker locker(&impl->mutex);
    impl->replies.insert(path, reply);
}

void TestHttpServer::queueReply(const QByteArray &path, const Reply &reply)
{
    QMutexLocker locker(&impl->mutex);
    impl->queued[path].append(reply);
}

void TestHttpServer::clearReplies()
{
    QMutexLocker locker(&impl->mutex);
    impl->replies.clear();
    impl->queued.clear();
}

int TestHttpServer::answersInFlight(const QByteArray &path) const
{
    QMutexLocker locker(&impl->mutex);
    return impl->inFlight.value(path);
}

int TestHttpServer::mostAnswersInFlight(const QByteArray &path) const
{
    QMutexLocker locker(&impl->mutex);
    return impl->mostInFlight.value(path);
}

int TestHttpServer::busyAnswers(const QByteArray &path) const
{
    QMutexLocker locker(&impl->mutex);
    return impl->busyGiven.value(path);
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    QMutexLocker locker(&impl->mutex);
    return impl->record;
}

QList<TestHttpServer::Request> TestHttpServer::requestsFor(const QByteArray &path) const
{
    QList<Request> result;
    for (const Request &r : requests()) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

int TestHttpServer::requestCount() const
{
    QMutexLocker locker(&impl->mutex);
    return impl->record.size();
}

void TestHttpServer::clearRequests()
{
    QMutexLocker locker(&impl->mutex);
    impl->record.clear();
}

QByteArray TestHttpServer::certificatePem() const
{
    return impl->identity ? impl->identity->pem() : QByteArray();
}

void TestHttpServer::trustCertificateInDefaultSslConfiguration() const
{
    const QList<QSslCertificate> certs = QSslCertificate::fromData(certificatePem(), QSsl::Pem);
    if (certs.isEmpty())
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certs.first());
    QSslConfiguration::setDefaultConfiguration(config);
}
