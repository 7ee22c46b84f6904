#pragma once

#include "api/apiclient.h"
#include "flow/floweffects.h"
#include "flow/flowrequests.h"

// Customer service: the contacts the backend's init answer gives, asked for once more when the
// user wants them before it came, and what a click on "在线客服" shows.
class CustomerService
{
public:
    FlowEffects started(FlowRequests &requests);
    FlowEffects clicked(FlowRequests &requests);
    // The web address of the service could not be opened: its contacts are shown instead.
    FlowEffects addressFailed();
    FlowEffects initAnswered(const ApiClient::InitInfo &info);

    const ApiClient::InitInfo &info() const { return m_info; }
    bool received() const { return m_received; }

private:
    ApiClient::InitInfo m_info;
    bool m_received = false;
    bool m_requestedAgain = false;
};
