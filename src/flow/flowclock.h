#pragma once

// The flow's clock: it counts the requests and the events that make what is known stale, so that
// "asked before" and "asked after" compare as numbers. Every part of the flow reads the same one.
class FlowClock
{
public:
    int now() const { return m_now; }
    // The next moment; also a token no earlier request or question has.
    int tick() { return ++m_now; }

private:
    int m_now = 0;
};
