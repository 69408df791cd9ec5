// A virtual clock whose waits also take a little real time, so a stop from the interface
// thread lands in the middle of a run that the virtual clock would otherwise finish at once.
#pragma once

#include <chrono>
#include <thread>

#include "base/Clock.h"

namespace testsupport {

class PacedClock final : public sunvexa::Clock {
public:
    explicit PacedClock(std::chrono::microseconds pace = std::chrono::microseconds(300)) : m_pace(pace) {}
    double now() const override { return m_virtual.now(); }
    void sleep(double seconds) override {
        m_virtual.sleep(seconds);
        std::this_thread::sleep_for(m_pace);
    }
    double wallTime() const override { return m_virtual.wallTime(); }

private:
    sunvexa::VirtualClock m_virtual;
    std::chrono::microseconds m_pace;
};

}  // namespace testsupport
