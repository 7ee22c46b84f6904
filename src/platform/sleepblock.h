#pragma once

#include <memory>
#include <string>

namespace platform {

// Keeps the computer from going to sleep while held; the screen may still turn off. Windows:
// SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) on the holding thread, cleared on
// release. Linux: a "sleep" inhibitor lock of logind, asked for over the system bus, where logind
// runs; elsewhere nothing is held. Released at the latest when the object or the process ends.
class SleepBlocker
{
public:
    virtual ~SleepBlocker() = default;
    // why (UTF-8) is what the system shows to whoever asks what keeps it awake. False when the
    // system has no way or refused; then nothing is held.
    virtual bool hold(const std::string &why) = 0;
    virtual void release() = 0;
};

// The system's own blocker.
std::unique_ptr<SleepBlocker> systemSleepBlocker();

} // namespace platform
