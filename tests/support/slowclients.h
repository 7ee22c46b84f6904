#pragma once

#include "rawconnection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QtTest>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Clients that hold connections to a server on 127.0.0.1 without finishing a request: each sends its
// opening at once, then one byte a second of the rest, until destroyed.
class SlowClients
{
public:
    // The cases of a data table: columns "clients", "opening" and "trickled", one row each.
    static void addRows()
    {
        QTest::addColumn<int>("clients");
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("trickled");
        const QByteArray body = "version=20240111140552";
        const QByteArray head = "POST /api/soft/init HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n";
        QTest::newRow("500 connections that send nothing") << 500 << QByteArray() << QByteArray();
        QTest::newRow("40 clients trickling their headers")
            << 40 << QByteArray("POST /api/soft/init HTTP/1.1\r\n") << QByteArray("X-Slow: ").append(40, 'a');
        QTest::newRow("40 clients trickling their bodies") << 40 << head + body.left(3) << body.mid(3);
    }

    SlowClients(int port, int clients, const QByteArray &opening, const QByteArray &trickled)
    {
        for (int i = 0; i < clients; ++i) {
            connections.push_back(std::make_unique<RawConnection>(port));
            if (!connections.back()->isOpen() || (!opening.isEmpty() && !connections.back()->send(opening)))
                failedToOpen = true;
        }
        trickler = std::thread([this, trickled] {
            for (int i = 0; i < trickled.size() && !stop; ++i) {
                for (auto &connection : connections)
                    connection->send(trickled.mid(i, 1));
                for (int wait = 0; wait < 10 && !stop; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SlowClients()
    {
        stop = true;
        trickler.join();
    }
    SlowClients(const SlowClients &) = delete;
    SlowClients &operator=(const SlowClients &) = delete;

    bool failedToOpen = false;
    std::vector<std::unique_ptr<RawConnection>> connections;

private:
    std::atomic<bool> stop {false};
    std::thread trickler;
};

// `count` ordinary clients asking for the product list all at once: how many got it, and the slowest time.
struct OrdinaryAnswers
{
    int answered = 0;
    qint64 slowestMs = 0;
};

inline OrdinaryAnswers askForProductsAtOnce(int port, int count)
{
    std::vector<std::thread> threads;
    std::atomic<int> answered {0};
    std::atomic<qint64> slowest {0};
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            QElapsedTimer own;
            own.start();
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(20);
            const auto result = client.Post(
                "/api/soft/products", "version=20240111140552&channel=id", "application/x-www-form-urlencoded");
            if (result && result->status == 200 && result->body.find("\"products\"") != std::string::npos)
                ++answered;
            const qint64 took = own.elapsed();
            for (qint64 seen = slowest; took > seen && !slowest.compare_exchange_weak(seen, took);) {
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    return {answered.load(), slowest.load()};
}
