// Time seam: every wait and every time reading of the instrument code goes through a
// Clock, so tests run long measurements on a virtual clock and assert each wait.
#pragma once

#include <atomic>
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
};

class SteadyClock final : public Clock {
public:
    double now() const override;
    void sleep(double seconds) override;
    double wallTime() const override;
};

// The process-wide real clock.
Clock& systemClock();

// A clock that never sleeps: sleep() advances the time and records the wait.
// Thread-safe, so an engine on a worker thread and a test thread can share it.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double start = 1000.0, double wallStart = 1.7e9);
    double now() const override;
    void sleep(double seconds) override;
    double wallTime() const override;

    void advance(double seconds);
    std::vector<double> sleeps() const;  // every sleep() in order
    void clearSleeps();

private:
    mutable std::mutex m_mutex;
    double m_now;
    double m_wallOffset;
    std::vector<double> m_sleeps;
};

}  // namespace sunvexa
