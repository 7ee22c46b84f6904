#include "storefront.h"

#include "catalogue.h"
#include "guardedserver.h"
#include "logfield.h"
#include "pages.h"
#include "qrpicture.h"
#include "servedfile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

constexpr int maxFieldLength = 256;
// More pieces than this after merging are answered with the whole file.
constexpr size_t maxRanges = 16;
const char jsonType[] = "application/json; charset=utf-8";
const char htmlType[] = "text/html; charset=utf-8";
const char httpDateFormat[] = "ddd, dd MMM yyyy hh:mm:ss 'GMT'";

void answer(httplib::Response &res, const QJsonValue &data)
{
    QJsonObject object;
    object.insert(QStringLiteral("data"), data);
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), jsonType);
}

void answerNull(httplib::Response &res)
{
    answer(res, QJsonValue(QJsonValue::Null));
}

// The database could not answer: never an empty list or "no such order" in its place.
void answerUnavailable(httplib::Response &res)
{
    QJsonObject object;
    object.insert(QStringLiteral("data"), QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("error"), QStringLiteral("database unavailable"));
    res.status = 503;
    res.set_header("Retry-After", "5");
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), jsonType);
}

void answerHtml(httplib::Response &res, const QString &html, int status = 200)
{
    res.status = status;
    res.set_content(html.toUtf8().toStdString(), htmlType);
}

// The value of a field sent exactly once, as text; a missing, repeated, overlong or non-UTF-8 field is none.
std::optional<QString> field(const httplib::Request &req, const char *name)
{
    if (req.get_param_value_count(name) != 1)
        return std::nullopt;
    const std::string raw = req.get_param_value(name);
    if (raw.size() > maxFieldLength)
        return std::nullopt;
    const QString text = QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
    if (text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    return text;
}

bool isVersionStamp(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,32}$"));
    return pattern.match(text).hasMatch();
}

// The assistant's channel tag: "id" followed by the suffix of its file name, if any.
bool isChannelTag(const QString &text)
{
    if (!text.startsWith(QStringLiteral("id")) || text.size() > 64)
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool isOrderSn(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
    return pattern.match(text).hasMatch();
}

std::optional<int> productId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[1-9][0-9]{0,8}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// Every request must carry the version stamp first of all.
bool hasVersion(const httplib::Request &req)
{
    const auto version = field(req, "version");
    return version && isVersionStamp(*version);
}

double yuan(int cents)
{
    return cents / 100.0;
}

QString contentTypeOf(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("zip"))
        return QStringLiteral("application/zip");
    if (suffix == QLatin1String("txt"))
        return QStringLiteral("text/plain; charset=utf-8");
    return QStringLiteral("application/octet-stream");
}

// Clamps the requested ranges to the file as byte offsets (first, last), since the library hands them on
// literally; false when one of them cannot be satisfied.
bool normaliseRanges(httplib::Ranges &ranges, qint64 size)
{
    for (auto &range : ranges) {
        qint64 first = range.first;
        qint64 last = range.second;
        if (first < 0) {
            if (last <= 0 || size == 0)
                return false;
            first = std::max<qint64>(0, size - last);
            last = size - 1;
        } else {
            if (first >= size || (last >= 0 && last < first))
                return false;
            if (last < 0 || last >= size)
                last = size - 1;
        }
        range.first = first;
        range.second = last;
    }
    return true;
}

// Sorts the ranges (already byte offsets) and joins those that overlap or touch, so that no byte is sent
// twice whatever the request repeats.
void mergeRanges(httplib::Ranges &ranges)
{
    std::sort(ranges.begin(), ranges.end());
    httplib::Ranges merged;
    for (const auto &range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    ranges.swap(merged);
}

// A strong entity tag that changes with the content, the same whether the front or this server sends the
// bytes: the content's SHA-256. Should the file not read to its end, its inode, nanosecond modification time
// and size stand in.
std::string entityTag(const DigestCache::Digest &digest, const ServedFile &file)
{
    if (digest.isValid())
        return '"' + digest.hex().toStdString() + '"';
    return '"' + QByteArray(file.identity()).replace(':', '-').toStdString() + '"';
}

std::string httpDate(qint64 seconds)
{
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), QLatin1String(httpDateFormat))
        .toStdString();
}

// Whether the ranges asked for may be sent (RFC 9110, 13.1.5): an entity tag must match the file's
// exactly, a date must be its modification time; anything else gets the whole file.
bool ifRangeHolds(const httplib::Request &req, const std::string &tag, qint64 modified)
{
    if (!req.has_header("If-Range"))
        return true;
    const std::string value = QByteArray::fromStdString(req.get_header_value("If-Range")).trimmed().toStdString();
    if (value.size() >= 2 && value.back() == '"')
        return value == tag;
    QDateTime date = QLocale::c().toDateTime(QString::fromStdString(value), QLatin1String(httpDateFormat));
    if (!date.isValid())
        return false;
    date.setTimeSpec(Qt::UTC);
    return date.toSecsSinceEpoch() == modified;
}

} // namespace

Storefront::Storefront(Store &store, const QString &publicUrl, const QString &downloadDir,
    const QString &frontLocation, std::chrono::seconds linkGrace, LogLine log)
    : store(store)
    , publicUrl(publicUrl)
    , downloadDir(downloadDir)
    , frontLocation(frontLocation.toStdString())
    , log(std::move(log))
    , links(downloadDir, linkGrace)
    , random(std::random_device{}())
{
    serviceQr = QString::fromLatin1(qrPng(publicUrl + QStringLiteral("/service")).toBase64());
}

bool Storefront::isValidPhone(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[3-9]\\d{9}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString Storefront::newOrderSn()
{
    quint64 number = 0;
    {
        std::lock_guard<std::mutex> lock(randomMutex);
        number = random() % 1000000ULL;
    }
    // Short enough to stand whole on the assistant's paid page: "TS", the day, six random digits.
    return QStringLiteral("TS%1%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd")))
        .arg(number, 6, 10, QLatin1Char('0'));
}

QString Storefront::payUrl(const QString &orderSn, int type) const
{
    return QStringLiteral("%1/pay/%2?type=%3").arg(publicUrl, orderSn).arg(type);
}

void Storefront::install(GuardedServer &server)
{
    this->server = &server;
    const auto route = [this](void (Storefront::*handler)(const httplib::Request &, httplib::Response &)) {
        return httplib::Server::Handler(
            [this, handler](const httplib::Request &req, httplib::Response &res) { (this->*handler)(req, res); });
    };
    server.Post("/api/soft/init", route(&Storefront::handleInit));
    server.Post("/api/soft/products", route(&Storefront::handleProducts));
    server.Post("/api/soft/create", route(&Storefront::handleCreate));
    server.Post("/api/soft/orders", route(&Storefront::handleOrders));
    server.Post("/api/soft/check", route(&Storefront::handleCheck));
    server.Get(R"(/pay/([^/]+))", route(&Storefront::handlePayPage));
    server.Post(R"(/pay/([^/]+))", route(&Storefront::handlePay));
    server.Get(R"(/downloads/(.*))", route(&Storefront::handleDownload));
    server.Get("/service",
        [this](const httplib::Request &, httplib::Response &res) { answerHtml(res, pages::servicePage(serviceQr)); });
    server.Get(R"(/tutorial/([0-9]{1,9}))", [this](const httplib::Request &req, httplib::Response &res) {
        const auto product = store.product(QString::fromStdString(req.matches[1]).toInt());
        if (product.failed)
            answerUnavailable(res);
        else if (product.value)
            answerHtml(res, pages::tutorialPage(*product.value));
        else
            answerHtml(res, pages::notFoundPage(), 404);
    });
    server.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        const auto products = store.products();
        if (products.failed)
            return answerUnavailable(res);
        answerHtml(res, pages::indexPage(products.value));
    });

    // Every failure the library answers by itself (unknown path, oversized body, bad range) still
    // gets the answer shape of its kind: JSON with null data for the API, a page for the rest.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request &req, httplib::Response &res) {
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            if (req.path.rfind("/api/", 0) == 0) {
                answerNull(res);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.path.rfind("/downloads/", 0) == 0) {
                if (res.status == 416 && !res.has_header("Content-Range")) {
                    const QString name = QString::fromStdString(req.path.substr(11));
                    const auto file = isSafeFileName(name) ? ServedFile::open(downloadDir, name) : nullptr;
                    if (file)
                        res.set_header("Content-Range", "bytes */" + std::to_string(file->size()));
                }
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.set_content(pages::notFoundPage().toUtf8().toStdString(), htmlType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([this](const httplib::Request &req, httplib::Response &res, std::exception_ptr) {
        log(QStringLiteral("internal error while answering %1").arg(logField(QString::fromStdString(req.path))));
        res.status = 200;
        answerNull(res);
    });
}

void Storefront::handleInit(const httplib::Request &req, httplib::Response &res)
{
    if (!hasVersion(req))
        return answerNull(res);
    QJsonObject data;
    data.insert(QStringLiteral("advice"), QString(publicUrl + QStringLiteral("/service")));
    data.insert(QStringLiteral("service"), serviceQr);
    answer(res, data);
}

void Storefront::handleProducts(const httplib::Request &req, httplib::Response &res)
{
    const auto channel = field(req, "channel");
    if (!hasVersion(req) || !channel || !isChannelTag(*channel))
        return answerNull(res);
    const auto products = store.products();
    if (products.failed)
        return answerUnavailable(res);
    QJsonArray list;
    for (const Product &p : products.value) {
        QJsonObject item;
        item.insert(QStringLiteral("id"), p.id);
        item.insert(QStringLiteral("name"), p.name);
        item.insert(QStringLiteral("version"), p.version);
        item.insert(QStringLiteral("brief"), p.brief);
        item.insert(QStringLiteral("price"), yuan(p.priceCents));
        list.append(item);
    }
    QJsonObject data;
    data.insert(QStringLiteral("products"), list);
    answer(res, data);
    // Which channel asked: the one thing of a product list that the assistant's file name decides.
    log(QStringLiteral("products listed for channel %1").arg(logField(*channel)));
}

void Storefront::handleCreate(const httplib::Request &req, httplib::Response &res)
{
    const auto idText = field(req, "id");
    const auto phone = field(req, "phone");
    const auto channel = field(req, "channel");
    if (!hasVersion(req) || !idText || !phone || !channel || !isValidPhone(*phone) || !isChannelTag(*channel))
        return answerNull(res);
    const auto id = productId(*idText);
    if (!id)
        return answerNull(res);
    const auto found = store.product(*id);
    if (found.failed)
        return answerUnavailable(res);
    const auto &product = found.value;
    if (!product)
        return answerNull(res);

    Order order;
    order.productId = product->id;
    order.phone = phone->trimmed();
    order.channel = *channel;
    order.priceCents = product->priceCents;
    order.createdAt = QDateTime::currentSecsSinceEpoch();
    // Order numbers are random within the day; a clash with an existing one draws again.
    Store::InsertResult result = Store::InsertResult::Duplicate;
    for (int attempt = 0; attempt < 8 && result == Store::InsertResult::Duplicate; ++attempt) {
        order.orderSn = newOrderSn();
        result = store.insertOrder(order);
    }
    if (result != Store::InsertResult::Inserted) {
        log(QStringLiteral("order for product %1 could not be stored").arg(product->id));
        return result == Store::InsertResult::Failed ? answerUnavailable(res) : answerNull(res);
    }

    QJsonArray orders;
    for (int type : {1, 2}) {
        QJsonObject item;
        item.insert(QStringLiteral("type"), type);
        item.insert(QStringLiteral("image"), QString::fromLatin1(qrPng(payUrl(order.orderSn, type)).toBase64()));
        item.insert(QStringLiteral("check"), QStringLiteral("/check"));
        item.insert(QStringLiteral("order_sn"), order.orderSn);
        item.insert(QStringLiteral("price"), yuan(order.priceCents));
        orders.append(item);
    }
    QJsonObject data;
    data.insert(QStringLiteral("orders"), orders);
    answer(res, data);
    log(QStringLiteral("order %1 created (%2) for phone %3 on channel %4: pay at %5")
            .arg(order.orderSn, product->name, logField(*phone), logField(*channel),
                publicUrl + QStringLiteral("/pay/") + order.orderSn));
}

void Storefront::handleOrders(const httplib::Request &req, httplib::Response &res)
{
    const auto phone = field(req, "phone");
    if (!hasVersion(req) || !phone || !isValidPhone(*phone))
        return answerNull(res);
    const auto paid = store.paidOrders(phone->trimmed());
    if (paid.failed)
        return answerUnavailable(res);
    QJsonArray orders;
    for (const Order &order : paid.value) {
        QJsonObject product;
        product.insert(QStringLiteral("url"), QString(publicUrl + QStringLiteral("/downloads/") + order.productFile));
        product.insert(QStringLiteral("file"), order.productFile);
        product.insert(QStringLiteral("desc"), QStringLiteral("%1/tutorial/%2").arg(publicUrl).arg(order.productId));
        QJsonObject item;
        item.insert(QStringLiteral("order_sn"), order.orderSn);
        item.insert(QStringLiteral("name"), order.productName);
        item.insert(QStringLiteral("time"), pages::formatTime(order.createdAt));
        item.insert(QStringLiteral("price"), yuan(order.priceCents));
        item.insert(QStringLiteral("payby"), order.payby);
        item.insert(QStringLiteral("product"), product);
        orders.append(item);
    }
    QJsonObject data;
    data.insert(QStringLiteral("orders"), orders);
    answer(res, data);
}

void Storefront::handleCheck(const httplib::Request &req, httplib::Response &res)
{
    const auto orderSn = field(req, "id");
    if (!hasVersion(req) || !orderSn || !isOrderSn(*orderSn))
        return answerNull(res);
    const auto found = store.order(*orderSn);
    if (found.failed)
        return answerUnavailable(res);
    const auto &order = found.value;
    if (!order || !order->paid)
        return answerNull(res);
    QJsonObject data;
    data.insert(QStringLiteral("order_sn"), order->orderSn);
    data.insert(QStringLiteral("payby"), order->payby);
    data.insert(QStringLiteral("time"), pages::formatTime(order->paidAt));
    answer(res, data);
}

void Storefront::handlePayPage(const httplib::Request &req, httplib::Response &res)
{
    const QString orderSn = QString::fromStdString(req.matches[1]);
    if (!isOrderSn(orderSn))
        return answerHtml(res, pages::notFoundPage(), 404);
    const auto found = store.order(orderSn);
    if (found.failed)
        return answerUnavailable(res);
    const auto &order = found.value;
    if (!order)
        return answerHtml(res, pages::notFoundPage(), 404);
    const int type = req.get_param_value("type") == "1" ? 1 : 2;
    answerHtml(res, pages::payPage(*order, type));
}

void Storefront::handlePay(const httplib::Request &req, httplib::Response &res)
{
    const QString orderSn = QString::fromStdString(req.matches[1]);
    if (!isOrderSn(orderSn))
        return answerHtml(res, pages::notFoundPage(), 404);
    const int type = req.get_param_value("type") == "1" ? 1 : 2;
    switch (store.markPaid(orderSn, type, QDateTime::currentSecsSinceEpoch())) {
    case Store::MarkResult::NotFound:
        return answerHtml(res, pages::notFoundPage(), 404);
    case Store::MarkResult::Failed:
        return answerUnavailable(res);
    case Store::MarkResult::Marked:
        log(QStringLiteral("order %1 marked paid on its payment page").arg(orderSn));
        break;
    case Store::MarkResult::AlreadyPaid:
        break;
    }
    // Back to the page by GET, so that reloading it does not post again.
    res.set_redirect(QStringLiteral("/pay/%1?type=%2").arg(orderSn).arg(type).toStdString(), 303);
}

void Storefront::handleDownload(const httplib::Request &req, httplib::Response &res)
{
    // The request object itself is not const; only the handler's view of it is. Its ranges are answered
    // here or by the front, never by the library (which would cut the not-found page into pieces).
    auto &requested = const_cast<httplib::Ranges &>(req.ranges);
    httplib::Ranges ranges;
    ranges.swap(requested);
    const QString name = QString::fromStdString(req.matches[1]);
    const std::shared_ptr<ServedFile> file = isSafeFileName(name) ? ServedFile::open(downloadDir, name) : nullptr;
    if (!file)
        return answerHtml(res, pages::notFoundPage(), 404);
    const qint64 size = file->size();
    // The whole file's SHA-256 (RFC 9530), the same on every answer, ranges included.
    const DigestCache::Digest digest = digests.digest(name, *file);
    if (digest.isValid())
        res.set_header("Repr-Digest", digest.reprDigest().toStdString());
    const std::string tag = entityTag(digest, *file);
    res.set_header("ETag", tag);
    res.set_header("Last-Modified", httpDate(file->modified()));
    const std::string type = contentTypeOf(name).toStdString();

    if (!frontLocation.empty()) {
        links.sweepWhenDue();
        // The front opens what it is pointed at by itself, later: a name that only ever means the bytes
        // hashed here, never the file's own name, which a replacement may take meanwhile.
        QString error = QStringLiteral("the file could not be read");
        const std::string link = digest.isValid() ? links.linkFor(*file, digest.hex(), &error) : std::string();
        if (!link.empty()) {
            // The front checks the ranges and If-Range and sends the bytes; the link's name needs no escaping.
            res.status = 200;
            res.set_header("Content-Type", type);
            res.set_header("X-Accel-Redirect", frontLocation + link);
            log(QStringLiteral("download %1 (%2 bytes) handed to the front").arg(name).arg(size));
            return;
        }
        // Still the truth, only at the cost of this server's reading thread.
        log(QStringLiteral("download %1 sent by this instance: no by-digest link (%2)").arg(name, error));
    }

    res.set_header("Accept-Ranges", "bytes");
    if (!ifRangeHolds(req, tag, file->modified()))
        ranges.clear();
    if (!normaliseRanges(ranges, size)) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    mergeRanges(ranges);
    // Many disjoint pieces cost more to frame than to send whole; the whole file answers them.
    if (ranges.size() > maxRanges)
        ranges.clear();

    GuardedServer::Body body;
    body.file = file;
    const auto contentRange = [size](const std::pair<ssize_t, ssize_t> &range) {
        return "bytes " + std::to_string(range.first) + '-' + std::to_string(range.second) + '/' + std::to_string(size);
    };
    if (ranges.empty()) {
        res.status = 200;
        res.set_header("Content-Type", type);
        body.pieces.push_back({{}, 0, size});
    } else if (ranges.size() == 1) {
        res.status = 206;
        res.set_header("Content-Type", type);
        res.set_header("Content-Range", contentRange(ranges.front()));
        body.pieces.push_back({{}, ranges.front().first, ranges.front().second - ranges.front().first + 1});
    } else {
        std::string boundary;
        {
            std::lock_guard<std::mutex> lock(randomMutex);
            boundary = QByteArray::number(static_cast<qulonglong>(random()), 16).rightJustified(16, '0').toStdString()
                + QByteArray::number(static_cast<qulonglong>(random()), 16).rightJustified(16, '0').toStdString();
        }
        res.status = 206;
        res.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
        std::string framing;
        for (const auto &range : ranges) {
            framing += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + contentRange(range)
                + "\r\n\r\n";
            body.pieces.push_back({framing, 0, 0});
            body.pieces.push_back({{}, range.first, range.second - range.first + 1});
            framing = "\r\n";
        }
        body.pieces.push_back({framing + "--" + boundary + "--\r\n", 0, 0});
    }
    std::int64_t length = 0;
    for (const GuardedServer::Body::Piece &piece : body.pieces)
        length += piece.text.empty() ? piece.length : static_cast<std::int64_t>(piece.text.size());
    res.set_header("Content-Length", std::to_string(length));
    if (req.method == "HEAD")
        return;
    // The bytes go out from the thread that reads every connection, as the socket takes them.
    if (!server->sendAfterHeader(std::move(body))) {
        log(QStringLiteral("download %1 could not be handed to the reading thread").arg(name));
        res.headers.clear();
        res.status = 500;
        res.set_content("internal error", "text/plain");
        return;
    }
}
