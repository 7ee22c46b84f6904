#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Claims the session-wide instance name (UTF-8). True for the first instance of the session, and
// also when the claim cannot be made at all; false when another process already holds it.
// The claim is held until the process ends.
bool claimSingleInstance(const std::string &name);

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
