#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One TCP connection to the storefront, written and read byte for byte.
class RawConnection
{
public:
    explicit RawConnection(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return fd >= 0; }

    // False once the peer no longer takes bytes (it answered and closed, say).
    bool send(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += sent;
        }
        return true;
    }

    // Everything until the peer closes, or until `ms` have passed; *closed tells which.
    QByteArray readAll(int ms, bool *closed = nullptr)
    {
        QByteArray all;
        QElapsedTimer clock;
        clock.start();
        if (closed)
            *closed = false;
        while (clock.elapsed() < ms) {
            pollfd entry {fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(ms - clock.elapsed())) <= 0)
                break;
            char buffer[65536];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            all.append(buffer, static_cast<int>(got));
        }
        return all;
    }

private:
    int fd = -1;
};
