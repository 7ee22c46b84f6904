#pragma once

#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// The one client of the storefront backend: form-encoded POSTs answered with JSON, https first with a
// one-time fall-back to http. Every operation returns at once and ends in exactly one signal.
class ApiClient : public QObject
{
    Q_OBJECT

public:
    struct InitInfo
    {
        QString advice;
        QString service;
    };

    struct ProductItem
    {
        int id = 0;
        QString name;
        QString version;
        QString brief;
        double price = 0.0;
    };

    struct CreateOrderItem
    {
        int type = 0;
        QString image;
        QString check;
        QString orderSn;
        double price = 0.0;
    };

    struct PaidOrderInfo
    {
        QString orderSn;
        QString name;
        QString time;
        double price = 0.0;
        int payby = 0;
        QString url;
        QString file;
        QString desc;
    };

    static constexpr int defaultTimeoutMs = 15000;

    // The program's client: the build-time backend host and 15000 ms for both timeouts.
    explicit ApiClient(QObject *parent);
    // The same client against another host (which may carry a port) and with other timeouts.
    ApiClient(QObject *parent, const QString &host, int transferTimeoutMs, int abortTimeoutMs);
    ~ApiClient() override;

    // What a caller needs to handle one answer travels with its request: each handler is called with
    // that request's answer only, just before the signal, whatever other requests are pending.
    using OrderHandler = std::function<void(const QVector<CreateOrderItem> &items, bool ok)>;
    using CheckHandler = std::function<void(bool paid, bool networkError)>;
    using OrdersHandler = std::function<void(const QVector<PaidOrderInfo> &items, bool ok)>;
    using ProductsHandler = std::function<void(const QVector<ProductItem> &items, bool ok)>;

    void fetchInit();
    void fetchProducts(ProductsHandler onAnswer = {});
    void createOrder(int productId, const QString &phone, OrderHandler onAnswer = {});
    void checkPayment(const QString &checkUrl, const QString &orderSn, CheckHandler onAnswer = {});
    void fetchOrders(const QString &phone, OrdersHandler onAnswer = {});

signals:
    void initFetched(ApiClient::InitInfo info);
    void productsFetched(QVector<ApiClient::ProductItem> items, bool ok);
    void orderCreated(QVector<ApiClient::CreateOrderItem> items, bool ok);
    void paymentChecked(bool paid, bool networkError);
    void ordersFetched(QVector<ApiClient::PaidOrderInfo> items, bool ok);

private:
    using ReplyHandler = std::function<void(bool ok, const QJsonValue &data)>;
    using FormParams = QList<QPair<QString, QString>>;

    // When a failed https request is sent again over http.
    enum class Resend {
        OnDowngradableError,   // any error that the downgrade allows
        OnlyWhenNothingArrived // only where the request cannot have reached the server
    };

    QString baseUrl() const;
    void post(const QString &path, const FormParams &params, ReplyHandler handler);
    void post(const QString &path, const FormParams &params, Resend resend, ReplyHandler handler);
    void sendPost(const QString &path, const FormParams &params, Resend resend, bool allowFallback,
                  ReplyHandler handler);
    // Sends one form POST with the content type, the transfer timeout and the abort timer.
    QNetworkReply *sendForm(const QUrl &url, const FormParams &params);

    QNetworkAccessManager *manager;
    bool useHttps;
    QString host;
    int transferTimeoutMs;
    int abortTimeoutMs;
};

Q_DECLARE_METATYPE(ApiClient::InitInfo)
Q_DECLARE_METATYPE(QVector<ApiClient::ProductItem>)
Q_DECLARE_METATYPE(QVector<ApiClient::CreateOrderItem>)
Q_DECLARE_METATYPE(QVector<ApiClient::PaidOrderInfo>)
