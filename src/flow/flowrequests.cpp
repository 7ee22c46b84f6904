/*
 * Numbers each backend request and keeps the context its answer will need. send() draws a token
 * from the clock and files the context under it; take() hands that context back once and removes
 * it, so a second answer with the same token finds nothing.
 */
#include "flowrequests.h"

FlowRequest FlowRequests::send(FlowRequest::Kind kind, const Pending &pending)
{
    FlowRequest request;
    request.kind = kind;
    request.token = m_clock.tick();
    // The init answer carries no token: any one of them is the data.
    if (kind != FlowRequest::Kind::Init) {
        Pending recorded = pending;
        recorded.sentAt = request.token;
        recorded.pageVisit = m_pageVisit;
        m_pending.insert(request.token, recorded);
    }
    return request;
}

FlowRequest FlowRequests::askOrders(Purpose purpose, const QString &phone, const ProductEntry &product, int paymentId,
                                    int retriesLeft)
{
    Pending pending;
    pending.purpose = purpose;
    pending.phone = phone;
    pending.product = product;
    pending.paymentId = paymentId;
    pending.retriesLeft = retriesLeft;
    FlowRequest request = send(FlowRequest::Kind::Orders, pending);
    // The phone is needed twice: here for the backend, and in the context for whoever handles the
    // answer.
    request.phone = phone;
    return request;
}

std::optional<FlowRequests::Pending> FlowRequests::take(int token)
{
    const auto found = m_pending.find(token);
    if (found == m_pending.end())
        return std::nullopt;
    const Pending pending = *found;
    m_pending.erase(found);
    return pending;
}
