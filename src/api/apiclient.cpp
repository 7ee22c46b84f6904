#include "apiclient.h"

#include "api/buildsettings.h"
#include "diag/channeltag.h"
#include "diag/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

int integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (std::trunc(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

// Numbers as they are, numeric strings in the C locale, true/false as 1/0, anything else 0.
double amountOf(const QJsonValue &value)
{
    const double amount = value.toVariant().toDouble();
    // The C locale also reads "nan" and "inf", which are no amounts.
    return std::isfinite(amount) ? amount : 0.0;
}

ApiClient::ProductItem productFrom(const QJsonObject &o)
{
    ApiClient::ProductItem item;
    item.id = integerOf(o.value(QLatin1String("id")));
    item.name = textOf(o.value(QLatin1String("name")));
    item.version = textOf(o.value(QLatin1String("version")));
    item.brief = textOf(o.value(QLatin1String("brief")));
    item.price = amountOf(o.value(QLatin1String("price")));
    return item;
}

ApiClient::CreateOrderItem createOrderFrom(const QJsonObject &o)
{
    ApiClient::CreateOrderItem item;
    item.type = integerOf(o.value(QLatin1String("type")));
    item.image = textOf(o.value(QLatin1String("image")));
    item.check = textOf(o.value(QLatin1String("check")));
    item.orderSn = textOf(o.value(QLatin1String("order_sn")));
    item.price = amountOf(o.value(QLatin1String("price")));
    return item;
}

ApiClient::PaidOrderInfo paidOrderFrom(const QJsonObject &o)
{
    ApiClient::PaidOrderInfo item;
    item.orderSn = textOf(o.value(QLatin1String("order_sn")));
    item.name = textOf(o.value(QLatin1String("name")));
    item.time = textOf(o.value(QLatin1String("time")));
    item.price = amountOf(o.value(QLatin1String("price")));
    item.payby = integerOf(o.value(QLatin1String("payby")));
    const QJsonValue product = o.value(QLatin1String("product"));
    if (product.isObject()) {
        const QJsonObject p = product.toObject();
        item.url = textOf(p.value(QLatin1String("url")));
        item.file = textOf(p.value(QLatin1String("file")));
        item.desc = textOf(p.value(QLatin1String("desc")));
    }
    return item;
}

// One record per object element, in array order; other elements are skipped.
template <typename Record, typename Build>
QVector<Record> listFrom(const QJsonArray &array, Build build)
{
    QVector<Record> list;
    for (const QJsonValue &element : array) {
        if (element.isObject())
            list.append(build(element.toObject()));
    }
    return list;
}

// The named member of an object value as an array; empty for anything else.
QJsonArray memberArray(const QJsonValue &data, const QString &name)
{
    return data.isObject() ? data.toObject().value(name).toArray() : QJsonArray();
}

bool allowsDowngrade(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProtocolInvalidOperationError:  // also how HTTP status 400 is reported
        return true;
    default:
        return false;
    }
}

// The server cannot hold what was sent: no connection, no secure channel to send it on, or a
// request it refused outright (status 400). A timeout or a cancel leaves that unknown.
bool nothingArrived(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return true;
    default:
        return false;
    }
}

} // namespace

ApiClient::ApiClient(QObject *parent)
    : ApiClient(parent, BuildSettings::backendHost(), defaultTimeoutMs, defaultTimeoutMs)
{
}

ApiClient::ApiClient(QObject *parent, const QString &host, int transferTimeoutMs, int abortTimeoutMs)
    : QObject(parent),
      manager(new QNetworkAccessManager(this)),
      useHttps(true),
      host(host),
      transferTimeoutMs(transferTimeoutMs),
      abortTimeoutMs(abortTimeoutMs)
{
    qRegisterMetaType<ApiClient::InitInfo>("ApiClient::InitInfo");
    qRegisterMetaType<QVector<ApiClient::ProductItem>>("QVector<ApiClient::ProductItem>");
    qRegisterMetaType<QVector<ApiClient::CreateOrderItem>>("QVector<ApiClient::CreateOrderItem>");
    qRegisterMetaType<QVector<ApiClient::PaidOrderInfo>>("QVector<ApiClient::PaidOrderInfo>");
}

ApiClient::~ApiClient() = default;

void ApiClient::fetchInit()
{
    post(QStringLiteral("/init"), {}, [this](bool ok, const QJsonValue &data) {
        InitInfo info;
        if (!ok) {
            appendStartupLog(QStringLiteral("init 接口获取失败"));
        } else if (data.isObject()) {
            const QJsonObject o = data.toObject();
            info.advice = textOf(o.value(QLatin1String("advice")));
            info.service = textOf(o.value(QLatin1String("service")));
        }
        emit initFetched(info);
    });
}

void ApiClient::fetchProducts(ProductsHandler onAnswer)
{
    post(QStringLiteral("/products"), {{QStringLiteral("channel"), channelTag()}},
         [this, onAnswer = std::move(onAnswer)](bool ok, const QJsonValue &data) {
             QVector<ProductItem> items;
             if (ok)
                 items = listFrom<ProductItem>(memberArray(data, QStringLiteral("products")), productFrom);
             if (onAnswer)
                 onAnswer(items, ok);
             emit productsFetched(items, ok);
         });
}

void ApiClient::createOrder(int productId, const QString &phone, OrderHandler onAnswer)
{
    // The server may hold an order that timed out or was cancelled: it is never sent again.
    post(QStringLiteral("/create"),
         {{QStringLiteral("id"), QString::number(productId)},
          {QStringLiteral("phone"), phone},
          {QStringLiteral("channel"), channelTag()}},
         Resend::OnlyWhenNothingArrived,
         [this, onAnswer = std::move(onAnswer)](bool ok, const QJsonValue &data) {
             QVector<CreateOrderItem> items;
             if (ok)
                 items = listFrom<CreateOrderItem>(memberArray(data, QStringLiteral("orders")), createOrderFrom);
             if (onAnswer)
                 onAnswer(items, ok);
             emit orderCreated(items, ok);
         });
}

void ApiClient::fetchOrders(const QString &phone, OrdersHandler onAnswer)
{
    post(QStringLiteral("/orders"), {{QStringLiteral("phone"), phone}},
         [this, onAnswer = std::move(onAnswer)](bool ok, const QJsonValue &data) {
             // Either the array itself or an object holding it under "orders".
             const QJsonArray array = data.isArray() ? data.toArray() : memberArray(data, QStringLiteral("orders"));
             const QVector<PaidOrderInfo> items = listFrom<PaidOrderInfo>(array, paidOrderFrom);
             if (!ok)
                 appendStartupLog(QStringLiteral("orders 接口失败"));
             if (onAnswer)
                 onAnswer(items, ok);
             emit ordersFetched(items, ok);
         });
}

void ApiClient::checkPayment(const QString &checkUrl, const QString &orderSn, CheckHandler onAnswer)
{
    QString urlText;
    if (!checkUrl.isEmpty() && checkUrl.startsWith(QLatin1String("http"))) {
        urlText = checkUrl;
    } else {
        // Always plain http, whatever the state of the https fall-back.
        urlText = QStringLiteral("http://") + host + QStringLiteral("/api/soft");
        if (checkUrl.isEmpty())
            urlText += QStringLiteral("/check");
        else if (checkUrl.startsWith(QLatin1Char('/')))
            urlText += checkUrl;
        else
            urlText += QLatin1Char('/') + checkUrl;
    }

    QNetworkReply *reply = sendForm(QUrl(urlText, QUrl::TolerantMode),
                                    {{QStringLiteral("version"), BuildSettings::versionStamp()},
                                     {QStringLiteral("id"), orderSn}});
    connect(reply, &QNetworkReply::finished, this, [this, reply, onAnswer = std::move(onAnswer)] {
        reply->deleteLater();
        bool paid = false;
        const bool networkError = reply->error() != QNetworkReply::NoError;
        if (networkError) {
            appendStartupLog(QStringLiteral("check 接口失败：") + reply->url().toString());
        } else {
            const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
            const QJsonValue data = doc.isObject() ? doc.object().value(QLatin1String("data")) : QJsonValue();
            // Any value at all counts as paid, false, 0 and "" included; only null or missing do not.
            paid = !data.isNull() && !data.isUndefined();
        }
        if (onAnswer)
            onAnswer(paid, networkError);
        emit paymentChecked(paid, networkError);
    });
}

QString ApiClient::baseUrl() const
{
    return (useHttps ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QStringLiteral("/api/soft");
}

void ApiClient::post(const QString &path, const FormParams &params, ReplyHandler handler)
{
    post(path, params, Resend::OnDowngradableError, std::move(handler));
}

void ApiClient::post(const QString &path, const FormParams &params, Resend resend, ReplyHandler handler)
{
    FormParams all = params;
    all.prepend({QStringLiteral("version"), BuildSettings::versionStamp()});
    sendPost(path, all, resend, true, std::move(handler));
}

QNetworkReply *ApiClient::sendForm(const QUrl &url, const FormParams &params)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(transferTimeoutMs);

    // Each name and value is encoded here, whole: a "%41" or "%2B" in a value is text to send, not an
    // escape to keep, and a "+" would read as a space.
    QByteArray body;
    for (const auto &pair : params) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(pair.first) + '=' + QUrl::toPercentEncoding(pair.second);
    }

    QNetworkReply *reply = manager->post(request, body);
    auto *abortTimer = new QTimer(reply);
    abortTimer->setSingleShot(true);
    connect(abortTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    abortTimer->start(abortTimeoutMs);
    return reply;
}

void ApiClient::sendPost(const QString &path, const FormParams &params, Resend resend, bool allowFallback,
                         ReplyHandler handler)
{
    const bool wasHttps = useHttps;
    QNetworkReply *reply = sendForm(QUrl(baseUrl() + path, QUrl::TolerantMode), params);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, path, params, resend, allowFallback, wasHttps, handler = std::move(handler)]() mutable {
                reply->deleteLater();
                if (reply->error() != QNetworkReply::NoError) {
                    if (allowFallback && wasHttps && allowsDowngrade(reply->error())
                        && (resend == Resend::OnDowngradableError || nothingArrived(reply->error()))) {
                        useHttps = false;
                        appendStartupLog(QStringLiteral("https 不可用，已降级 http（C3）"));
                        sendPost(path, params, resend, false, std::move(handler));
                        return;
                    }
                    handler(false, QJsonValue());
                    return;
                }
                QJsonParseError parseError;
                const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
                QJsonValue data;
                if (parseError.error == QJsonParseError::NoError && doc.isObject())
                    data = doc.object().value(QLatin1String("data"));
                handler(true, data);
            });
}
