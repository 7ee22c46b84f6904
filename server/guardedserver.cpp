#include "guardedserver.h"

#include "servedfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection answered for the last time is drained before it is closed, so that the
// answer is not lost to a reset caused by input the peer had already sent.
constexpr std::chrono::milliseconds lingerTime {2000};
constexpr std::chrono::milliseconds writeTime {10000};
// A reader that takes no byte of a body for this long is gone.
constexpr std::chrono::milliseconds bodyStallTime {30000};
// A socket is writable again only once about a third of its send buffer is free, and the system grows that
// buffer to megabytes: a reader at 64 KiB/s then took longer than bodyStallTime to make room. With this, a
// reader at 16 KiB/s frees a third of the (doubled) buffer within about 11 s.
constexpr int sendBufferBytes = 256 * 1024;
// What one connection may send in one turn of the reading thread, so that a fast reader does not keep
// the slow ones waiting.
constexpr std::int64_t bodyTurnBytes = 4 * 1024 * 1024;
const char continueAnswer[] = "HTTP/1.1 100 Continue\r\n\r\n";

bool waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd entry {fd, events, 0};
    for (;;) {
        const int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (rc >= 0 || errno != EINTR)
            return rc > 0 && (entry.revents & events);
    }
}

std::string statusAnswer(int status, const char *reason, const char *error)
{
    const std::string body = std::string("{\"data\":null,\"error\":\"") + error + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + ' ' + reason
        + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// One complete request, already read, handed to the library; answers go straight to the socket.
class RequestStream : public httplib::Stream
{
public:
    RequestStream(int fd, const std::string &request) : fd(fd), request(request) {}

    bool is_readable() const override { return offset < request.size(); }
    bool is_writable() const override { return waitFor(fd, POLLOUT, writeTime); }

    ssize_t read(char *ptr, size_t size) override
    {
        const size_t count = std::min(size, request.size() - offset);
        std::memcpy(ptr, request.data() + offset, count);
        offset += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t sent = ::send(fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (sent > 0) {
                done += static_cast<size_t>(sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(fd, POLLOUT, writeTime))
                    return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    socket_t socket() const override { return fd; }

private:
    void address(bool local, std::string &ip, int &port) const
    {
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        auto *generic = reinterpret_cast<sockaddr *>(&storage);
        if ((local ? ::getsockname(fd, generic, &length) : ::getpeername(fd, generic, &length)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (storage.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int fd;
    const std::string &request;
    size_t offset = 0;
};

bool equalsIgnoringCase(const char *begin, const char *end, const char *word)
{
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end - begin) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(begin[i])) != word[i])
            return false;
    return true;
}

// The decimal values of one Content-Length field ("5" or a list "5, 5"); false for anything else.
bool lengthValues(const char *begin, const char *end, std::vector<unsigned long long> &values)
{
    const char *item = begin;
    while (item <= end) {
        const char *comma = std::find(item, end, ',');
        const char *first = item;
        const char *last = comma;
        while (first < last && (*first == ' ' || *first == '\t'))
            ++first;
        while (last > first && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        if (first == last || last - first > 18)
            return false;
        unsigned long long value = 0;
        for (const char *c = first; c < last; ++c) {
            if (*c < '0' || *c > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(*c - '0');
        }
        values.push_back(value);
        item = comma + 1;
    }
    return true;
}

// Takes out of a complete request's header every Range field whose unit is not "bytes" (in any case): a
// server ignores a unit it does not know and sends the whole representation (RFC 9110, 14.2), where the
// library would answer 416.
void dropForeignRanges(std::string &request)
{
    size_t line = request.find('\n');  // the request line's end
    if (line == std::string::npos)
        return;
    ++line;
    for (;;) {
        const size_t lineEnd = request.find('\n', line);
        // The empty line that ends the header, or no line end at all: nothing more to look at.
        if (lineEnd == std::string::npos || lineEnd == line || (lineEnd == line + 1 && request[line] == '\r'))
            return;
        const char *begin = request.data() + line;
        const char *end = request.data() + lineEnd;
        const char *colon = std::find(begin, end, ':');
        if (colon != end && equalsIgnoringCase(begin, colon, "range")) {
            const char *unit = colon + 1;
            while (unit < end && (*unit == ' ' || *unit == '\t'))
                ++unit;
            const char *unitEnd = std::find(unit, end, '=');
            if (!equalsIgnoringCase(unit, unitEnd, "bytes")) {
                request.erase(line, lineEnd + 1 - line);
                continue;
            }
            // The library knows the unit only in lower case.
            request.replace(static_cast<size_t>(unit - request.data()), 5, "bytes");
        }
        line = lineEnd + 1;
    }
}

} // namespace

GuardedServer::GuardedServer(const Limits &limits) : limits(limits)
{
    // What the library announces in its Keep-Alive header.
    keep_alive_max_count_ = static_cast<size_t>(limits.requestsPerConnection);
    keep_alive_timeout_sec_ = std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count();
    // The library's default adds SO_REUSEPORT, with which a second storefront on a port already taken binds
    // anyway and silently gets half of its clients; a port in use must fail to bind.
    set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

GuardedServer::~GuardedServer()
{
    stopServing();
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void GuardedServer::stopServing()
{
    stopping = true;
    const uint64_t one = 1;
    if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
        // The counter is full, so the reader is being woken already.
    }
    jobArrived.notify_all();
}

void GuardedServer::closeNow(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

GuardedServer::Parse GuardedServer::parse(const Connection &connection, size_t *requestLength, bool *awaitsContinue) const
{
    const std::string &buffer = connection.buffer;
    // A request starts with a method, a token and a space; anything else (a TLS hello, say) is refused at
    // once rather than waited on for the rest of a request that will never come.
    static const std::string tokenCharacters = "!#$%&'*+-.^_`|~0123456789"
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const size_t methodEnd = buffer.find_first_not_of(tokenCharacters);
    if (methodEnd == 0 || methodEnd > 32 || (methodEnd == std::string::npos && buffer.size() > 32)
        || (methodEnd != std::string::npos && buffer[methodEnd] != ' '))
        return Parse::NotHttp;
    // The header ends at the first empty line (CRLF CRLF, or bare LFs, which RFC 9112 lets a server take).
    size_t headEnd = std::string::npos;
    for (size_t at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n', at + 1)) {
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n') {
            headEnd = at + 2;
            break;
        }
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') {
            headEnd = at + 3;
            break;
        }
        if (at > limits.maxHeaderBytes)
            break;
    }
    if (headEnd == std::string::npos)
        return buffer.size() > limits.maxHeaderBytes ? Parse::HeaderTooLarge : Parse::Incomplete;
    if (headEnd > limits.maxHeaderBytes)
        return Parse::HeaderTooLarge;

    std::vector<unsigned long long> lengths;
    bool transferCoding = false;
    bool expectsContinue = false;
    const size_t requestLineEnd = buffer.find('\n');
    // An HTTP/1.0 client is never sent a 1xx answer.
    const size_t versionEnd = requestLineEnd > 0 && buffer[requestLineEnd - 1] == '\r' ? requestLineEnd - 1 : requestLineEnd;
    const bool oneZero = versionEnd >= 8 && buffer.compare(versionEnd - 8, 8, "HTTP/1.0") == 0;
    const char *cursor = buffer.data() + requestLineEnd + 1;  // past the request line
    const char *end = buffer.data() + headEnd;
    while (cursor < end) {
        const char *lineEnd = std::find(cursor, end, '\n');
        // A line that continues the one before (obs-fold, RFC 9112 5.2) is refused, as a front before us
        // would refuse it: read as a field of its own it could smuggle what the front never saw.
        if (*cursor == ' ' || *cursor == '\t')
            return Parse::FoldedHeader;
        const char *colon = std::find(cursor, lineEnd, ':');
        if (colon != lineEnd) {
            const char *valueEnd = lineEnd;
            if (valueEnd > colon && valueEnd[-1] == '\r')
                --valueEnd;
            if (equalsIgnoringCase(cursor, colon, "content-length")) {
                if (!lengthValues(colon + 1, valueEnd, lengths))
                    return Parse::BadLength;
            } else if (equalsIgnoringCase(cursor, colon, "transfer-encoding")) {
                transferCoding = true;
            } else if (equalsIgnoringCase(cursor, colon, "expect")) {
                const char *value = colon + 1;
                while (value < valueEnd && (*value == ' ' || *value == '\t'))
                    ++value;
                const char *last = valueEnd;
                while (last > value && (last[-1] == ' ' || last[-1] == '\t'))
                    --last;
                expectsContinue = equalsIgnoringCase(value, last, "100-continue");
            }
        }
        cursor = lineEnd + 1;
    }
    if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end())
        return Parse::BadLength;
    if (transferCoding)
        return lengths.empty() ? Parse::LengthRequired : Parse::BadLength;
    const unsigned long long bodyLength = lengths.empty() ? 0 : lengths.front();
    if (bodyLength > limits.maxBodyBytes)
        return Parse::BodyTooLarge;
    if (buffer.size() < headEnd + bodyLength) {
        // The client waits to hear that its body is wanted; every check the header allows is passed.
        *awaitsContinue = expectsContinue && !oneZero && buffer.size() == headEnd;
        return Parse::Incomplete;
    }
    *requestLength = headEnd + static_cast<size_t>(bodyLength);
    return Parse::Complete;
}

void GuardedServer::refuse(Connection &connection, int status, const char *reason)
{
    const char *error = status == 431 ? "request header too large"
        : status == 408                ? "request took too long"
        : status == 411                ? "a request body needs a Content-Length"
        : status == 413                ? "request body too large"
        : status == 503                ? "server busy"
                                       : "malformed request or Content-Length";
    const std::string text = statusAnswer(status, reason, error);
    // Small enough for the socket's buffer; a peer that cannot take even this loses it.
    if (::send(connection.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        closeNow(connection.fd);
        connection.fd = -1;
        return;
    }
    ::shutdown(connection.fd, SHUT_WR);
    connection.closing = true;
    connection.buffer.clear();
    connection.deadline = Clock::now() + lingerTime;
}

bool GuardedServer::takeRequest(Connection &connection)
{
    if (connection.closing)
        return false;
    // Empty lines before a request line are ignored (RFC 9112, section 2.2).
    const size_t first = connection.buffer.find_first_not_of("\r\n");
    connection.buffer.erase(0, first == std::string::npos ? connection.buffer.size() : first);
    if (connection.buffer.empty())
        return false;
    if (!connection.started) {
        connection.started = true;
        connection.deadline = Clock::now() + limits.requestTime;
    }
    size_t length = 0;
    bool awaitsContinue = false;
    switch (parse(connection, &length, &awaitsContinue)) {
    case Parse::Incomplete:
        if (awaitsContinue && !connection.continued) {
            connection.continued = true;
            // A few bytes into an empty socket buffer; should they not fit, the client sends after its own wait.
            if (::send(connection.fd, continueAnswer, sizeof continueAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                // Nothing to undo.
            }
        }
        return false;
    case Parse::NotHttp:
        refuse(connection, 400, "Bad Request");
        return false;
    case Parse::HeaderTooLarge:
        refuse(connection, 431, "Request Header Fields Too Large");
        return false;
    case Parse::BadLength:
    case Parse::FoldedHeader:
        refuse(connection, 400, "Bad Request");
        return false;
    case Parse::LengthRequired:
        refuse(connection, 411, "Length Required");
        return false;
    case Parse::BodyTooLarge:
        refuse(connection, 413, "Payload Too Large");
        return false;
    case Parse::Complete:
        break;
    }
    std::string request = connection.buffer.substr(0, length);
    connection.buffer.erase(0, length);
    dropForeignRanges(request);
    connection.continued = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++busy;
        jobs.emplace_back(connection, std::move(request));
    }
    jobArrived.notify_one();
    connection.fd = -1;  // the worker holds it now
    return true;
}

void GuardedServer::readable(Connection &connection)
{
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // The peer is gone; what it sent of an unfinished request cannot be answered.
            closeNow(connection.fd);
            connection.fd = -1;
            return;
        }
        if (connection.closing)
            continue;
        connection.buffer.append(chunk, static_cast<size_t>(got));
        if (takeRequest(connection) || connection.closing)
            return;
    }
}

void GuardedServer::startReading(Connection &connection)
{
    if (connection.body) {
        reading.push_back(std::move(connection));
        return;
    }
    if (!connection.closing) {
        connection.started = false;
        connection.deadline = Clock::now() + limits.idleTime;
        if (takeRequest(connection))
            return;
    }
    reading.push_back(std::move(connection));
}

void GuardedServer::accept()
{
    for (;;) {
        const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // EAGAIN, or out of descriptors: the rest wait in the backlog
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
        int held = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = busy;
        }
        for (const Connection &c : reading)
            held += c.closing ? 0 : 1;
        Connection connection;
        connection.fd = fd;
        connection.deadline = Clock::now() + limits.requestTime;
        if (held >= limits.maxConnections) {
            refuse(connection, 503, "Service Unavailable");
            if (connection.fd < 0)
                continue;
            // Refused connections linger too, but never more of them than of the others.
            if (static_cast<int>(reading.size()) >= 2 * limits.maxConnections) {
                closeNow(connection.fd);
                continue;
            }
        }
        reading.push_back(std::move(connection));
    }
}

bool GuardedServer::applyBacklog()
{
    // The library listens with a backlog of 5; a second listen() sets ours.
    return svr_sock_ >= 0 && ::listen(svr_sock_, limits.backlog) == 0;
}

bool GuardedServer::serve()
{
    if (svr_sock_ < 0 || wakeFd < 0)
        return false;
    if (!applyBacklog())
        return false;
    ::fcntl(svr_sock_, F_SETFL, ::fcntl(svr_sock_, F_GETFL) | O_NONBLOCK);
    for (int i = 0; i < limits.workers; ++i)
        workers.emplace_back([this] { work(); });

    std::vector<pollfd> entries;
    while (!stopping) {
        std::vector<Connection> back;
        {
            std::lock_guard<std::mutex> lock(mutex);
            back.swap(returned);
        }
        for (Connection &connection : back)
            startReading(connection);

        auto now = Clock::now();
        for (Connection &connection : reading) {
            if (connection.fd < 0 || now < connection.deadline)
                continue;
            if (connection.body) {
                closeNow(connection.fd);
                connection.fd = -1;
                continue;
            }
            // A kept connection may fall idle; a new one that never sent a request is told why it ends.
            if (connection.closing || (!connection.started && connection.served > 0)) {
                closeNow(connection.fd);
                connection.fd = -1;
            } else {
                refuse(connection, 408, "Request Timeout");
            }
        }
        reading.erase(std::remove_if(reading.begin(), reading.end(), [](const Connection &c) { return c.fd < 0; }),
            reading.end());

        entries.assign({{svr_sock_, POLLIN, 0}, {wakeFd, POLLIN, 0}});
        auto wait = std::chrono::milliseconds(1000);
        for (const Connection &connection : reading) {
            // A throttled body waits for its time, not for the socket.
            const bool held = connection.body && now < connection.throttledUntil;
            entries.push_back({connection.fd, static_cast<short>(held ? 0 : connection.body ? POLLOUT : POLLIN), 0});
            const auto due = held ? connection.throttledUntil : connection.deadline;
            wait = std::min(wait,
                std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1));
        }
        const int rc = ::poll(entries.data(), entries.size(), static_cast<int>(std::max<long long>(0, wait.count())));
        if (rc < 0 && errno != EINTR)
            break;
        if (entries[1].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(wakeFd, &count, sizeof count) < 0) {
                // Nothing to take: another wake-up came first.
            }
        }
        // The entries past the first two stand for reading's connections, in order; accept() only appends.
        const size_t polled = entries.size() - 2;
        for (size_t i = 0; i < polled; ++i) {
            if (!entries[i + 2].revents || reading[i].fd < 0)
                continue;
            if (reading[i].body && (entries[i + 2].revents & (POLLHUP | POLLERR))) {
                closeNow(reading[i].fd);  // gone while its body waited for the throttle
                reading[i].fd = -1;
                continue;
            }
            if (reading[i].body)
                writable(reading[i]);
            else
                readable(reading[i]);
        }
        if (entries[0].revents & POLLIN)
            accept();
    }

    for (Connection &connection : reading)
        closeNow(connection.fd);
    reading.clear();
    jobArrived.notify_all();
    for (std::thread &worker : workers)
        worker.join();
    workers.clear();
    for (auto &job : jobs)
        closeNow(job.first.fd);
    for (Connection &connection : returned)
        closeNow(connection.fd);
    jobs.clear();
    returned.clear();
    ::close(svr_sock_);
    svr_sock_ = -1;
    return true;
}

void GuardedServer::work()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pendingBodies.emplace(std::this_thread::get_id(), nullptr);
    }
    for (;;) {
        std::pair<Connection, std::string> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            jobArrived.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        answer(std::move(job.first), std::move(job.second));
    }
}

void GuardedServer::answer(Connection connection, std::string request)
{
    RequestStream stream(connection.fd, request);
    const bool last = ++connection.served >= limits.requestsPerConnection || stopping;
    bool peerCloses = false;
    // "100 Continue" was the reading thread's to send, when the header came; the library must not repeat it.
    const bool answered = process_request(stream, last, peerCloses, [](httplib::Request &req) { req.headers.erase("Expect"); });
    std::shared_ptr<Body> body;
    {
        std::lock_guard<std::mutex> lock(mutex);
        body.swap(pendingBodies[std::this_thread::get_id()]);
    }
    if (!answered) {
        closeNow(connection.fd);
        connection.fd = -1;
    } else if (body) {
        connection.body = std::move(body);
        connection.piece = 0;
        connection.pieceSent = 0;
        connection.closeAfterBody = last || peerCloses;
        connection.deadline = Clock::now() + bodyStallTime;
        connection.bodyStarted = Clock::now();
        connection.bodyBytesSent = 0;
        connection.throttledUntil = {};
    } else if (last || peerCloses) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.closing = true;
        connection.buffer.clear();
        connection.deadline = Clock::now() + lingerTime;
    }
    giveBack(std::move(connection));
}

void GuardedServer::giveBack(Connection connection)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --busy;
        if (connection.fd >= 0)
            returned.push_back(std::move(connection));
    }
    const uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0) {
        // The counter is full, so the reader is being woken already.
    }
}

bool GuardedServer::sendAfterHeader(Body body)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = pendingBodies.find(std::this_thread::get_id());
    if (found == pendingBodies.end() || !body.file)
        return false;
    found->second = std::make_shared<Body>(std::move(body));
    return true;
}

void GuardedServer::writable(Connection &connection)
{
    const Body &body = *connection.body;
    std::int64_t turn = bodyTurnBytes;
    if (limits.bodyBytesPerSecond > 0) {
        // What the rate allows since the body began, a tenth of a second's worth ahead.
        const auto now = Clock::now();
        const std::int64_t elapsedMs
            = std::chrono::duration_cast<std::chrono::milliseconds>(now - connection.bodyStarted).count();
        const std::int64_t allowed = limits.bodyBytesPerSecond * (elapsedMs + 100) / 1000 - connection.bodyBytesSent;
        if (allowed <= 0) {
            const std::int64_t waitMs = (-allowed * 1000) / limits.bodyBytesPerSecond + 1;
            connection.throttledUntil = now + std::chrono::milliseconds(waitMs);
            connection.deadline = connection.throttledUntil + bodyStallTime;
            return;
        }
        turn = std::min(turn, allowed);
    }
    while (connection.piece < body.pieces.size() && turn > 0) {
        const Body::Piece &piece = body.pieces[connection.piece];
        const bool text = !piece.text.empty();
        const std::int64_t size = text ? static_cast<std::int64_t>(piece.text.size()) : piece.length;
        const std::int64_t left = std::min(size - connection.pieceSent, turn);
        ssize_t sent = 0;
        if (left <= 0) {
            sent = 0;
        } else if (text) {
            sent = ::send(connection.fd, piece.text.data() + connection.pieceSent, static_cast<size_t>(left),
                MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            sent = static_cast<ssize_t>(body.file->sendTo(connection.fd, piece.offset + connection.pieceSent, left));
            // The file ended before its announced length: the answer cannot be finished.
            if (sent == 0) {
                closeNow(connection.fd);
                connection.fd = -1;
                return;
            }
        }
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            closeNow(connection.fd);  // the peer is gone
            connection.fd = -1;
            return;
        }
        connection.pieceSent += sent;
        connection.bodyBytesSent += sent;
        turn -= sent;
        connection.deadline = Clock::now() + bodyStallTime;
        if (connection.pieceSent >= size) {
            ++connection.piece;
            connection.pieceSent = 0;
        }
    }
    if (connection.piece >= body.pieces.size())
        bodySent(connection);
}

void GuardedServer::bodySent(Connection &connection)
{
    connection.body.reset();
    if (connection.closeAfterBody) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.closing = true;
        connection.buffer.clear();
        connection.deadline = Clock::now() + lingerTime;
        return;
    }
    // A kept connection goes on with what the client sent meanwhile (a pipelined request, say).
    connection.started = false;
    connection.deadline = Clock::now() + limits.idleTime;
    takeRequest(connection);
}
