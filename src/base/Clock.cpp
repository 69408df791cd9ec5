#include "base/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace sunvexa {

namespace {
// The shortest step, so that a remaining wait too small to move the clock still ends.
constexpr double kShortestStep = 1e-9;
}  // namespace

bool Clock::sleepUnless(double seconds, const std::function<bool()>& done, double step) {
    const double deadline = now() + seconds;
    // A positive wait sleeps at least once, even when it is too short to move the
    // deadline past the present time: a caller that asks again for the same sliver of
    // time (a due time met up to rounding) must see the clock advance, not loop.
    bool slept = false;
    for (;;) {
        if (done()) return true;
        // The first step is measured from `seconds` itself, not from the deadline less the
        // time now, which would differ from it by a rounding residue: a wait that fits in
        // one step is then exactly one sleep of `seconds`.
        const double remaining = slept ? deadline - now() : seconds;
        if (remaining <= 0.0 && (slept || seconds <= 0.0)) return false;
        sleep(std::clamp(remaining, kShortestStep, std::max(step, kShortestStep)));
        slept = true;
    }
}

double SteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool SteadyClock::sleepUnless(double seconds, const std::function<bool()>& done, double /*step*/) {
    // Bounded so that the deadline stays representable (a hold longer than a year is
    // simply looked at again by the caller's loop).
    seconds = std::clamp(seconds, 0.0, 3.2e7);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    return m_wake.wait_until(lock, deadline, done);
}

void SteadyClock::wakeWaiters() {
    // Taking the lock orders the wake after a waiter's look at its condition: a flag set
    // before this call is either seen by that look or wakes the wait that follows it.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wake.notify_all();
}

double SteadyClock::wallTime() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

VirtualClock::VirtualClock(double start, double wallStart, Waits waits)
    : m_waits(waits), m_now(start), m_wallOffset(wallStart - start) {}

double VirtualClock::now() const { return m_now.load(std::memory_order_acquire); }

void VirtualClock::step(double seconds) {
    double was = m_now.load(std::memory_order_relaxed);
    double next;
    do {
        // A positive wait always moves the time on, by at least the smallest step the
        // time can take where it is, however far the clock has run.
        next = was + seconds;
        if (seconds > 0 && !(next > was)) next = std::nextafter(was, HUGE_VAL);
    } while (!m_now.compare_exchange_weak(was, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

void VirtualClock::sleep(double seconds) {
    if (m_waits == Waits::Unrecorded) {
        if (seconds > 0) step(seconds);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.push_back(seconds);
    if (seconds > 0) step(seconds);
}

double VirtualClock::wallTime() const { return now() + m_wallOffset; }

void VirtualClock::advance(double seconds) { step(seconds); }

std::vector<double> VirtualClock::sleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

void VirtualClock::clearSleeps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.clear();
}

}  // namespace sunvexa
