#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// What claiming the instance name found.
struct InstanceClaim
{
    // False only when another process already holds the name; a claim that cannot be made at all
    // also counts as the first instance.
    bool first = true;
    // A lock, or the folder meant to hold it, that is not this user's alone: left untouched, so the
    // claim was not made (the instance counts as the first). Empty when nothing was refused.
    std::string refusedLock;
};

// Claims the session-wide instance name (UTF-8). The claim is held until the process ends.
InstanceClaim claimSingleInstance(const std::string &name);

// In a refused instance: brings the running instance's top-level window to the front, restored
// from a minimised state. False when no such window was found.
bool activateRunningInstance(const std::string &name, const std::string &windowTitle);

// Answers activation requests of later instances while it lives.
class ActivationServer
{
public:
    virtual ~ActivationServer() = default;
};

// In the first instance: calls onRequest (on a background thread) whenever a later instance asks
// for the window. Null where the later instance raises the window by itself (Windows).
std::unique_ptr<ActivationServer> serveActivationRequests(const std::string &name,
                                                          std::function<void()> onRequest);

} // namespace platform
