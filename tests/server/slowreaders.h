#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

// A download far larger than the socket buffers between a server and its reader hold, written at `path`
// in a pattern of its own; its bytes, or nothing when it could not be written.
inline QByteArray writeLargeDownload(const QString &path, int seed)
{
    QByteArray bytes(24 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * seed + i / 4096) % 251);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return bytes;
}

// Downloads whose readers take nothing: each connection, with a small receive buffer, sends its request
// and then reads no byte until finish(), which reads every answer to its end and checks it.
class SlowReaders
{
public:
    SlowReaders(int port, int count, const QByteArray &request)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                || ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                failedToOpen = true;
            fds.push_back(fd);
        }
    }
    ~SlowReaders()
    {
        for (const int fd : fds)
            ::close(fd);
    }
    SlowReaders(const SlowReaders &) = delete;
    SlowReaders &operator=(const SlowReaders &) = delete;

    // How many answers had `status` and, after the header, exactly `expected`, in which "@BOUNDARY@" stands
    // for the multipart boundary each answer names; each connection is read until the peer closes it (the
    // request asked for that) or `ms` pass without a byte.
    int finish(int status, const QByteArray &expected, int ms)
    {
        int right = 0;
        for (const int fd : fds) {
            QByteArray head;
            qint64 matched = 0;
            bool same = true;
            bool inBody = false;
            QByteArray body = expected;
            char buffer[65536];
            for (;;) {
                pollfd entry {fd, POLLIN, 0};
                if (::poll(&entry, 1, ms) <= 0)
                    break;
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                QByteArray chunk(buffer, static_cast<int>(got));
                if (!inBody) {
                    head += chunk;
                    const int end = head.indexOf("\r\n\r\n");
                    if (end < 0)
                        continue;
                    chunk = head.mid(end + 4);
                    head.truncate(end);
                    inBody = true;
                    const int named = head.indexOf("boundary=");
                    if (named >= 0)
                        body.replace("@BOUNDARY@", head.mid(named + 9, head.indexOf("\r\n", named) - named - 9));
                }
                if (matched + chunk.size() > body.size() || body.mid(static_cast<int>(matched), chunk.size()) != chunk)
                    same = false;
                matched += chunk.size();
            }
            if (same && matched == body.size() && head.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '))
                ++right;
        }
        return right;
    }

    bool failedToOpen = false;

private:
    std::vector<int> fds;
};
