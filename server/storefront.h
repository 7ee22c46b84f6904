#pragma once

#include "digestcache.h"
#include "digestlinks.h"
#include "store.h"

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <random>

class GuardedServer;

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// The storefront's HTTP side: the API under "/api/soft", the simulated payment pages and the
// downloads. Answers to the API are JSON objects with a "data" member, null for any bad request.
class Storefront
{
public:
    using LogLine = std::function<void(const QString &line)>;

    // publicUrl is how clients reach this server ("http://127.0.0.1:8848"), used in QR codes and links.
    // With a frontLocation ("/tessara-files/"), downloads are only decided here: the answer names the
    // file's by-digest link under that location in X-Accel-Redirect, and the front before this server sends
    // it; links no file is any more are removed once linkGrace has passed.
    Storefront(Store &store, const QString &publicUrl, const QString &downloadDir, const QString &frontLocation,
        std::chrono::seconds linkGrace, LogLine log);

    void install(GuardedServer &server);

    static bool isValidPhone(const QString &text);

private:
    void handleInit(const httplib::Request &req, httplib::Response &res);
    void handleProducts(const httplib::Request &req, httplib::Response &res);
    void handleCreate(const httplib::Request &req, httplib::Response &res);
    void handleOrders(const httplib::Request &req, httplib::Response &res);
    void handleCheck(const httplib::Request &req, httplib::Response &res);
    void handlePayPage(const httplib::Request &req, httplib::Response &res);
    void handlePay(const httplib::Request &req, httplib::Response &res);
    void handleDownload(const httplib::Request &req, httplib::Response &res);

    QString newOrderSn();
    QString payUrl(const QString &orderSn, int type) const;

    Store &store;
    QString publicUrl;
    QString downloadDir;
    std::string frontLocation;
    LogLine log;
    GuardedServer *server = nullptr;
    QString serviceQr;
    DigestCache digests;
    DigestLinks links;
    std::mutex randomMutex;
    std::mt19937_64 random;
};
