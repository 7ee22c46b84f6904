/*
 * Asks for the service contacts at start and decides from what has arrived what a click shows: the
 * web address first, else the contacts dialog, else a notice that none is configured. Until an
 * answer arrives, a click shows only a loading notice. Each answer replaces the previous contacts
 * as a whole.
 */
#include "customerservice.h"

namespace {

FlowBox information(const QString &text)
{
    return {FlowBox::Kind::Information, QStringLiteral("提示"), text, false};
}

} // namespace

FlowEffects CustomerService::started(FlowRequests &requests)
{
    FlowEffects effects;
    effects << Effect::Send {requests.send(FlowRequest::Kind::Init)};
    return effects;
}

FlowEffects CustomerService::clicked(FlowRequests &requests)
{
    FlowEffects effects;
    if (!m_received) {
        // The request is repeated once, at the first click that comes too early; further clicks
        // only show the notice and send nothing.
        if (!m_requestedAgain) {
            m_requestedAgain = true;
            effects << Effect::Send {requests.send(FlowRequest::Kind::Init)};
        }
        effects << Effect::ShowBox {information(QStringLiteral("客服信息加载中，请稍后再试。"))};
        return effects;
    }
    if (!m_info.advice.isEmpty()) {
        effects << Effect::OpenServiceAddress {};
        return effects;
    }
    if (m_info.service.isEmpty()) {
        effects << Effect::ShowBox {information(QStringLiteral("暂未配置客服联系方式，请联系管理员在后台设置。"))};
        return effects;
    }
    effects << Effect::ShowServiceDialog {};
    return effects;
}

FlowEffects CustomerService::addressFailed()
{
    FlowEffects effects;
    effects << Effect::Log {QStringLiteral("打开在线客服失败：") + m_info.advice};
    effects << Effect::ShowServiceDialog {};
    return effects;
}

FlowEffects CustomerService::initAnswered(const ApiClient::InitInfo &info)
{
    // A failed init request still counts as an answer; its texts are then empty.
    m_info = info;
    m_received = true;
    return {};
}
