#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <httplib.h>

#include <memory>
#include <thread>
#include <vector>

// Creates perThread orders from each of threadCount threads at once against the storefronts on
// 127.0.0.1 at ports; thread t sends its i-th create to ports[(t + i) % ports.size()], so every
// instance takes creates at the same moments. Returns each thread's order numbers in the order sent,
// an empty one for a create answered without an order. Phone numbers are phonePrefix and four digits,
// different for every create.
inline std::vector<QStringList> createOrdersAtOnce(const std::vector<int> &ports, int threadCount, int perThread,
                                                   const QString &version, const QString &phonePrefix)
{
    std::vector<QStringList> numbers(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<httplib::Client>> clients;
            for (int port : ports)
                clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
            for (int i = 0; i < perThread; ++i) {
                const auto result = clients[(t + i) % clients.size()]->Post("/api/soft/create",
                    QStringLiteral("version=%1&id=%2&phone=%3%4&channel=id")
                        .arg(version)
                        .arg(1 + i % 6)
                        .arg(phonePrefix)
                        .arg(t * 100 + i, 4, 10, QLatin1Char('0'))
                        .toStdString(),
                    "application/x-www-form-urlencoded");
                const QJsonObject data = result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                                                      .object()
                                                      .value(QStringLiteral("data"))
                                                      .toObject()
                                                : QJsonObject();
                numbers[t].append(data.value(QStringLiteral("orders"))
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value(QStringLiteral("order_sn"))
                                      .toString());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return numbers;
}
