#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
    // for the multipart boundary each answer names. Every connection is read at once, as downloaders read,
    // so that none sits unread while the others are read until the server counts it gone: reading ends when
    // each peer has closed its connection (the request asked for that) or `ms` pass without a byte on any.
    int finish(int status, const QByteArray &expected, int ms)
    {
        // The expected body cut at its placeholders, shared by every answer; each fills in its boundary.
        const QList<QByteArray> parts = splitAtBoundaries(expected);
        std::vector<Answer> answers(fds.size());
        std::vector<pollfd> entries;
        std::vector<size_t> reading;
        char buffer[65536];
        for (;;) {
            entries.clear();
            reading.clear();
            for (size_t i = 0; i < answers.size(); ++i) {
                if (!answers[i].closed) {
                    entries.push_back({fds[i], POLLIN, 0});
                    reading.push_back(i);
                }
            }
            if (entries.empty() || ::poll(entries.data(), entries.size(), ms) <= 0)
                break;
            for (size_t e = 0; e < entries.size(); ++e) {
                if (entries[e].revents == 0)
                    continue;
                Answer &answer = answers[reading[e]];
                const ssize_t got = ::recv(entries[e].fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    answer.closed = true;
                else
                    answer.take(parts, buffer, got);
            }
        }
        int right = 0;
        for (const Answer &answer : answers) {
            right += answer.same && answer.inBody && answer.matched == answer.expectedSize(parts)
                    && answer.head.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' ')
                ? 1
                : 0;
        }
        return right;
    }

    bool failedToOpen = false;

private:
    // One connection's answer as far as it has come, compared with the expected body as it arrives.
    struct Answer
    {
        QByteArray head;
        QByteArray boundary;
        qint64 matched = 0;
        bool same = true;
        bool inBody = false;
        bool closed = false;

        qint64 expectedSize(const QList<QByteArray> &parts) const
        {
            qint64 size = (parts.size() - 1) * boundary.size();
            for (const QByteArray &part : parts)
                size += part.size();
            return size;
        }

        void take(const QList<QByteArray> &parts, const char *data, qint64 size)
        {
            if (!inBody) {
                head.append(data, static_cast<int>(size));
                const int end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray rest = head.mid(end + 4);
                head.truncate(end);
                inBody = true;
                const int named = head.indexOf("boundary=");
                if (named >= 0)
                    boundary = head.mid(named + 9, head.indexOf("\r\n", named) - named - 9);
                compare(parts, rest.constData(), rest.size());
                return;
            }
            compare(parts, data, size);
        }

        // Whether the bytes stand at `matched` in the parts joined by the boundary.
        void compare(const QList<QByteArray> &parts, const char *data, qint64 size)
        {
            qint64 at = matched;
            matched += size;
            for (int i = 0; i < 2 * parts.size() - 1 && size > 0 && same; ++i) {
                const QByteArray &piece = i % 2 == 0 ? parts.at(i / 2) : boundary;
                if (at >= piece.size()) {
                    at -= piece.size();
                    continue;
                }
                const qint64 n = std::min<qint64>(size, piece.size() - at);
                same = std::memcmp(piece.constData() + at, data, static_cast<size_t>(n)) == 0;
                data += n;
                size -= n;
                at = 0;
            }
            if (size > 0)
                same = false; // longer than expected
        }
    };

    static QList<QByteArray> splitAtBoundaries(const QByteArray &expected)
    {
        QList<QByteArray> parts;
        const QByteArray placeholder = "@BOUNDARY@";
        int from = 0;
        for (int at = expected.indexOf(placeholder); at >= 0; at = expected.indexOf(placeholder, from)) {
            parts << expected.mid(from, at - from);
            from = at + placeholder.size();
        }
        parts << expected.mid(from);
        return parts;
    }

    std::vector<int> fds;
};
