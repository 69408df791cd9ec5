// The current-range control of a channel (auto-ranging): the starting range for a sweep,
// one step up while the instrument gives no reading or the current passes the range's
// upper threshold, one step up or down after each point. It holds the channel's range
// state and speaks to the instrument through SmuDriver on handles it is given or opens.
#pragma once

#include <QString>
#include <functional>
#include <utility>

#include "base/Clock.h"
#include "kestrune/Device.h"

namespace sunvexa::models {

// Thrown by a preparation (of a pixel, a channel or a hold) and the range search when
// the stop flag is seen there, so a stop lands within one exchange instead of after the
// whole preparation; the run ends as stopped.
struct Interrupted {};

class RangeController {
public:
    // Range thresholds in amperes, by range index 0-5 (0: compliance above range 1).
    static constexpr double limit_i_up[6] = {0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};
    static constexpr double limit_i_down[6] = {0.1, 0.1, 0.01, 0.001, 0.0001, 1e-05};

    // What the control needs of the run around it.
    struct Access {
        std::function<kestrune::Device()> open;       // a new handle on the instrument
        std::function<bool()> stopped;                // the run's stop flag
        std::function<void(double)> preparationWait;  // a wait a stop cuts short (Interrupted)
        Clock* clock = nullptr;                       // plain waits
    };
    explicit RangeController(Access access) : m_access(std::move(access)) {}

    // The state: auto-ranging from range 1, or a fixed range 1-5 (0: compliance).
    bool auto_range = true;
    int i_range = 1;

    // "smuN set range R"; 50 ms. Always false.
    bool setRange(kestrune::Device& dev, const QString& channel, int index);
    // One range up; at index 0 it stays at 0 and reports compliance, sending nothing.
    bool changeRangeUp(kestrune::Device& dev, const QString& channel);
    // Applies V and reads; steps the range up while there is no reading (auto-ranging).
    // Returns (current, compliance); the current is 0 when none was read.
    std::pair<double, bool> setVoltage(kestrune::Device& dev, const QString& channel, double v);
    // Steps the range up while the signed current is at or above the range's upper
    // threshold (auto-ranging only), re-reading after each step.
    bool checkCompliance(kestrune::Device& dev, const QString& channel, double v, double i);
    // After a point: one range up or down if the current calls for it (its own handle).
    bool autoRange(const QString& channel, double i);
    // Finds the starting range for a sweep at `startV` (its own handles). A reply without
    // a reading throws ValueError. The search ends at compliance; a stop between its
    // exchanges throws Interrupted.
    bool resetRange(const QString& channel, double startV);

private:
    void interruptIfStopped() const;

    Access m_access;
};

}  // namespace sunvexa::models
