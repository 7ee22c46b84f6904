#include "checkout.h"

namespace {

QString waitingText()
{
    return QStringLiteral("等待支付，请使用微信/支付宝扫码…");
}

} // namespace

QString Checkout::downloadDataFailedText()
{
    return QStringLiteral("支付成功，但获取下载地址失败，请点击侧栏「在线客服」处理");
}

Checkout::Checkout()
    : m_status(waitingText())
{
}

FlowEffects Checkout::requestOrder(FlowRequests &requests, const ProductEntry &product, const QString &phone)
{
    // The product is fixed here: the page shows what was ordered, whatever is picked meanwhile.
    FlowEffects effects;
    FlowRequests::Pending pending;
    pending.purpose = FlowRequests::Purpose::Create;
    pending.phone = phone;
    pending.product = product;
    FlowRequest request = requests.send(FlowRequest::Kind::CreateOrder, pending);
    request.productId = product.id;
    request.phone = phone;
    m_orderToken = request.token;
    m_lastOrderActionAt = request.token;
    effects << Effect::Send {request};
    return effects;
}

FlowEffects Checkout::pollTick(FlowRequests &requests)
{
    FlowEffects effects;
    // A slow answer lets ticks pass: never more than one check of a code on its way.
    for (const int id : m_book.tick()) {
        const Payment &payment = m_book.payment(id);
        FlowRequests::Pending pending;
        pending.purpose = FlowRequests::Purpose::Check;
        pending.paymentId = id;
        FlowRequest request = requests.send(FlowRequest::Kind::CheckPayment, pending);
        request.checkUrl = payment.checkUrl;
        request.orderSn = payment.orderSn;
        m_book.checkSent(id, request.token);
        effects << Effect::Send {request};
    }
    return effects;
}

FlowEffects Checkout::paymentChecked(FlowRequests &requests, OrderLookups &lookups, int token, bool paid,
                                     bool networkError)
{
    FlowEffects effects;
    Payment payment;
    switch (checkAnswered(token, paid, networkError, payment)) {
    case Checked::Ignored:
    case Checked::Unpaid:
        break;
    case Checked::Paid:
        // Whatever happened since, a paid order leads to its paid page once its download data is in.
        lookups.mayOwnMore(payment.phone, requests.clock());
        effects << fetchDownloadData(requests, payment.id, 3);
        break;
    case Checked::Expired:
        // Its code may have been paid until now, unseen.
        lookups.mayOwnMore(payment.phone, requests.clock());
        break;
    }
    return effects;
}

FlowEffects Checkout::fetchDownloadData(FlowRequests &requests, int paymentId, int retriesLeft)
{
    FlowEffects effects;
    const Payment &payment = m_book.payment(paymentId);
    m_retriesLeft[paymentId] = retriesLeft;
    // Asked with the number the order was made with, whatever the field holds now.
    effects << Effect::Send {requests.askOrders(FlowRequests::Purpose::DownloadData, payment.phone, payment.product,
                                                  paymentId, retriesLeft)};
    return effects;
}

FlowEffects Checkout::downloadDataRetryDue(FlowRequests &requests, int paymentId)
{
    const std::optional<int> retries = paymentId == 0 ? std::nullopt : retriesLeft(paymentId);
    if (!retries)
        return {};
    return fetchDownloadData(requests, paymentId, *retries);
}

std::optional<Payment> Checkout::created(const QVector<ApiClient::CreateOrderItem> &items, bool ok,
                                         const QString &phone, const ProductEntry &product, FlowEffects &effects)
{
    m_orderToken = 0;
    if (!ok) {
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("提示"),
                                             QStringLiteral("创建订单失败，请检查网络后重试。")}};
        effects << Effect::Log {QStringLiteral("create 接口失败")};
        return std::nullopt;
    }
    if (items.isEmpty()) {
        effects << Effect::ShowBox {FlowBox {FlowBox::Kind::Warning, QStringLiteral("提示"),
                                             QStringLiteral("服务器返回空订单，请稍后重试。")}};
        return std::nullopt;
    }

    Payment payment;
    payment.orderSn = items.first().orderSn;
    payment.checkUrl = items.first().check;
    payment.phone = phone;
    payment.product = product;
    for (const ApiClient::CreateOrderItem &item : items) {
        if (item.type == 1)
            payment.wechatQr = item.image;
        else if (item.type == 2)
            payment.alipayQr = item.image;
    }
    // One picture serves both tabs when the backend sent only one.
    if (payment.wechatQr.isEmpty())
        payment.wechatQr = payment.alipayQr;
    if (payment.alipayQr.isEmpty())
        payment.alipayQr = payment.wechatQr;
    payment.amount = product.price;
    for (const ApiClient::CreateOrderItem &item : items) {
        if (item.price > 0) {
            payment.amount = item.price;
            break;
        }
    }
    payment.id = m_book.add(payment);
    m_shown = payment;
    m_regenerateVisible = false;
    m_status = waitingText();
    return payment;
}

Checkout::Checked Checkout::checkAnswered(int token, bool paid, bool networkError, Payment &payment)
{
    const int id = m_book.checkAnswered(token);
    if (id == 0)
        return Checked::Ignored;
    const PaymentBook::State state = m_book.state(id);
    if (state != PaymentBook::State::Awaited && state != PaymentBook::State::Left)
        return Checked::Ignored;
    payment = m_book.payment(id);
    if (paid) {
        m_book.confirming(id);
        if (m_shown.id == id) {
            m_regenerateVisible = false;
            m_status = QStringLiteral("已支付，正在确认…");
        }
        return Checked::Paid;
    }
    const bool shown = m_shown.id == id && state == PaymentBook::State::Awaited;
    if (m_book.unpaidAnswer(id)) {
        if (shown) {
            m_status = QStringLiteral("二维码已超时，请点击下方按钮重新生成");
            m_regenerateVisible = true;
        }
        return Checked::Expired;
    }
    // An unpaid answer says something on the page only about the code shown there.
    if (shown)
        m_status = networkError ? QStringLiteral("网络异常，正在重试确认支付状态...") : waitingText();
    return Checked::Unpaid;
}

std::optional<int> Checkout::retriesLeft(int paymentId) const
{
    if (m_book.state(paymentId) != PaymentBook::State::Confirming || !m_retriesLeft.contains(paymentId))
        return std::nullopt;
    return m_retriesLeft.value(paymentId);
}

Checkout::DataAnswer Checkout::dataAnswered(int paymentId, int retriesLeft, const QVector<ApiClient::PaidOrderInfo> &items,
                                            bool ok, ApiClient::PaidOrderInfo &order)
{
    if (!this->retriesLeft(paymentId))
        return DataAnswer::Ignored;
    const Payment &payment = m_book.payment(paymentId);
    if (ok) {
        // Only the paid order's own entry counts; download data taken up earlier is another order's.
        for (const ApiClient::PaidOrderInfo &item : items) {
            if (item.orderSn != payment.orderSn || item.url.isEmpty())
                continue;
            order = item;
            if (order.name.isEmpty())
                order.name = payment.product.name;
            return DataAnswer::Found;
        }
    }
    if (retriesLeft < 1) {
        m_retriesLeft.remove(paymentId);
        m_book.paid(paymentId);
        if (m_shown.id == paymentId)
            m_status = downloadDataFailedText();
        return DataAnswer::GivenUp;
    }
    m_retriesLeft[paymentId] = retriesLeft - 1;
    return DataAnswer::AskAgain;
}

void Checkout::confirmed(int paymentId)
{
    m_retriesLeft.remove(paymentId);
    m_book.paid(paymentId);
}
