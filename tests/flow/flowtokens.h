#pragma once

#include "flow/purchaseflow.h"

// The token of the first request of that kind among the effects; 0 when none was sent, which no
// answer carries.
inline int tokenOf(const FlowEffects &effects, FlowRequest::Kind kind)
{
    for (const FlowRequest &request : effects.requests()) {
        if (request.kind == kind)
            return request.token;
    }
    return 0;
}
