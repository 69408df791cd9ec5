// Time seam: every wait and every time reading of the instrument code goes through a
// Clock, so tests run long measurements on a virtual clock and assert each wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace sunvexa {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since an arbitrary origin.
    virtual double now() const = 0;
    // Pause the calling thread; a virtual clock advances instead.
    virtual void sleep(double seconds) = 0;
    // Wall-clock seconds since the Unix epoch (file time stamps and other times that
    // come from the system clock).
    virtual double wallTime() const = 0;

    // Pauses until `seconds` have passed or `done()` holds, whichever comes first, and
    // returns done(). This base form sleeps in steps of at most `step` and looks at done()
    // between them (a virtual clock thus records every step, and a flag set at some
    // virtual time is seen within one step). The real clock instead sleeps once and is
    // woken early by wakeWaiters(), so a long hold costs no wake-ups.
    virtual bool sleepUnless(double seconds, const std::function<bool()>& done, double step = 0.001);
    // Wakes every sleepUnless() waiting on this clock so it looks at its condition again:
    // call it after setting what a waiter's condition reads (a stop flag).
    virtual void wakeWaiters() {}
};

class SteadyClock final : public Clock {
public:
    double now() const override;
    void sleep(double seconds) override;
    double wallTime() const override;
    bool sleepUnless(double seconds, const std::function<bool()>& done, double step = 0.001) override;
    void wakeWaiters() override;

private:
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

// The process-wide real clock.
Clock& systemClock();

// A clock that never sleeps: sleep() advances the time and, by default, records the wait.
// Thread-safe, so an engine on a worker thread and a test thread can share it. now() and
// an unrecorded sleep() take no lock, so a run of weeks polled every 10 ms (hundreds of
// millions of waits) takes seconds and no memory.
class VirtualClock final : public Clock {
public:
    enum class Waits { Recorded, Unrecorded };
    explicit VirtualClock(double start = 1000.0, double wallStart = 1.7e9, Waits waits = Waits::Recorded);
    explicit VirtualClock(Waits waits) : VirtualClock(1000.0, 1.7e9, waits) {}
    double now() const override;
    void sleep(double seconds) override;
    double wallTime() const override;

    void advance(double seconds);
    std::vector<double> sleeps() const;  // every sleep() in order (none when Unrecorded)
    void clearSleeps();

private:
    // Moves the time on by `seconds`, at least to the next representable time when positive.
    void step(double seconds);

    const Waits m_waits;
    mutable std::mutex m_mutex;  // guards m_sleeps, and orders recorded waits with their steps
    std::atomic<double> m_now;
    const double m_wallOffset;
    std::vector<double> m_sleeps;
};

}  // namespace sunvexa
