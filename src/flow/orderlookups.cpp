/*
 * Holds the typed number and prepares the order-list requests for the silent lookup, the
 * returning-customer card and the my-orders dialog. Typing marks a number as due; lookUp() turns
 * that into a pending request, which lookupAnswered() ends. The card and the dialog each remember
 * the token of their latest request instead, so that an older answer can be told apart and
 * dropped. Requests go back to the caller as Send effects, and learned lists are kept in
 * m_knowledge for all three uses.
 */
#include "orderlookups.h"

#include "flow/phonenumber.h"

void OrderLookups::phoneEdited(const QString &text)
{
    // The card speaks of one number; it goes with that number at once (see cardVisible).
    m_phone = phoneFieldText(text);
    // Marked before the request leaves, so that a stale number shows as Checking, not as Buy,
    // during the typing pause.
    m_lookupDue = phone();
}

FlowEffects OrderLookups::lookUp(FlowRequests &requests)
{
    FlowEffects effects;
    const QString number = phone();
    // From here on m_pendingLookups tells whether an answer is to come. Left set, the mark would
    // hold a stale number in Checking after its lookup had failed.
    if (number == m_lookupDue)
        m_lookupDue.clear();
    if (!isValidPhone(number) || m_knowledge.isCurrent(number) || m_pendingLookups.contains(number))
        return effects;
    m_pendingLookups.insert(number);
    effects << Effect::Send {requests.askOrders(FlowRequests::Purpose::SilentLookup, number)};
    return effects;
}

FlowEffects OrderLookups::askForCard(FlowRequests &requests)
{
    FlowEffects effects;
    const FlowRequest request = requests.askOrders(FlowRequests::Purpose::Card, phone());
    // Replacing the token makes the answer to an earlier click fail the comparison in
    // cardAnswered().
    m_cardToken = request.token;
    effects << Effect::Send {request};
    return effects;
}

void OrderLookups::showOnCard(const QString &phone, const ApiClient::PaidOrderInfo &order)
{
    m_cardOrder = order;
    m_cardOrderKnown = true;
    m_cardPhone = phone;
}

bool OrderLookups::cardVisible() const
{
    // A different number hides the card without clearing it, so typing the former number again
    // brings it back at once.
    return m_cardOrderKnown && !m_cardPhone.isEmpty() && m_cardPhone == phone();
}

QString OrderLookups::cardText() const
{
    return QStringLiteral("你已购买 %1 ／ ").arg(m_cardOrder.name.isEmpty() ? QStringLiteral("Tessara") : m_cardOrder.name);
}

FlowEffects OrderLookups::myOrdersClicked(FlowRequests &requests)
{
    FlowEffects effects;
    if (const std::optional<FlowBox> box = phoneFieldBox(QStringLiteral("请输入您的手机号后查询订单。"))) {
        effects << Effect::ShowBox {*box};
        return effects;
    }
    m_dialogOpen = true;
    // Another number's orders are not offered while this one's load.
    const bool otherNumber = phone() != m_dialogPhone;
    // Stored after the comparison above, which needs the number of the previous opening. For the
    // same number the former list stays until the new answer.
    m_dialogPhone = phone();
    if (otherNumber && !m_dialogOrders.isEmpty()) {
        m_dialogOrders.clear();
        effects << Effect::ShowDialogOrders {};
    }
    effects << Effect::OpenOrderDialog {};
    const FlowRequest request = requests.askOrders(FlowRequests::Purpose::MyOrders, phone());
    m_dialogToken = request.token;
    effects << Effect::Send {request};
    return effects;
}

FlowEffects OrderLookups::dialogAnswered(int token, const QString &phone, const QVector<ApiClient::PaidOrderInfo> &orders,
                                         bool ok)
{
    FlowEffects effects;
    if (token != m_dialogToken || !m_dialogOpen || phone != m_dialogPhone)
        return effects;
    // A failure leaves m_dialogOrders alone, so orders already listed for this number can still be
    // chosen.
    if (!ok) {
        effects << Effect::SetDialogStatus {QStringLiteral("获取订单失败，请检查网络后重试。")};
        return effects;
    }
    m_dialogOrders = orders;
    effects << Effect::ShowDialogOrders {};
    if (orders.isEmpty())
        effects << Effect::SetDialogStatus {QStringLiteral("该手机号暂无已支付订单。")};
    return effects;
}

std::optional<FlowBox> OrderLookups::phoneFieldBox(const QString &emptyText) const
{
    const QString number = phone();
    // Tested first, since isValidPhone() rejects an empty number too and the caller's text would
    // be lost. 12345678901 has eleven digits but fails on its second, so it gets the format
    // warning.
    if (number.isEmpty())
        return FlowBox {FlowBox::Kind::Information, QStringLiteral("提示"), emptyText, true};
    if (!isValidPhone(number)) {
        return FlowBox {FlowBox::Kind::Warning, QStringLiteral("格式错误"),
                        QStringLiteral("您输入的手机号格式不正确，请检查后重新输入。\n\n")
                            + QStringLiteral("手机号格式：11位数字，以1开头（例如：13812345678）"),
                        true};
    }
    return std::nullopt;
}
