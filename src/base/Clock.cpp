#include "base/Clock.h"

#include <chrono>
#include <thread>

namespace sunvexa {

double SteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double SteadyClock::wallTime() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

VirtualClock::VirtualClock(double start, double wallStart) : m_now(start), m_wallOffset(wallStart - start) {}

double VirtualClock::now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

void VirtualClock::sleep(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.push_back(seconds);
    if (seconds > 0) m_now += seconds;
}

double VirtualClock::wallTime() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now + m_wallOffset;
}

void VirtualClock::advance(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += seconds;
}

std::vector<double> VirtualClock::sleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

void VirtualClock::clearSleeps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.clear();
}

}  // namespace sunvexa
