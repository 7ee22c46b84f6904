#include "sleepblock.h"

#include <windows.h>

namespace platform {

namespace {

class ExecutionStateBlocker : public SleepBlocker
{
public:
    ~ExecutionStateBlocker() override { release(); }

    bool hold(const std::string &) override
    {
        if (!held)
            held = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
        return held;
    }

    void release() override
    {
        if (held)
            SetThreadExecutionState(ES_CONTINUOUS);
        held = false;
    }

private:
    bool held = false;
};

} // namespace

std::unique_ptr<SleepBlocker> systemSleepBlocker()
{
    return std::make_unique<ExecutionStateBlocker>();
}

} // namespace platform
