#include "models/RangeController.h"

#include <cmath>

#include "base/Errors.h"
#include "instrument/SmuDriver.h"

namespace sunvexa::models {

using kestrune::Device;

namespace {

constexpr double kRangeWait = 0.05;  // after a range command
// The starting-range search cannot need more steps than this (five ranges, each passed at
// most once downwards and once upwards); a flickering error flag cannot keep it going.
constexpr int kMaxRangeSearchSteps = 12;

}  // namespace

void RangeController::interruptIfStopped() const {
    if (m_access.stopped()) throw Interrupted{};
}

bool RangeController::setRange(Device& dev, const QString& channel, int index) {
    SmuDriver::setRange(dev, channel, index);
    m_access.clock->sleep(kRangeWait);
    return false;
}

bool RangeController::changeRangeUp(Device& dev, const QString& channel) {
    // Index 0 is the compliance state above range 1: there is no higher range to select.
    if (i_range <= 0) {
        i_range = 0;
        return true;
    }
    --i_range;
    if (i_range == 0) return true;
    return setRange(dev, channel, i_range);
}

std::pair<double, bool> RangeController::setVoltage(Device& dev, const QString& channel, double v) {
    for (;;) {
        if (const auto reading = SmuDriver::oneshot(dev, channel, v)) return {reading->current, false};
        bool compliance = true;
        if (auto_range) {
            compliance = changeRangeUp(dev, channel);
            if (!compliance) continue;  // a higher range: try again
        }
        return {0.0, compliance};
    }
}

bool RangeController::checkCompliance(Device& dev, const QString& channel, double v, double i) {
    bool compliance = false;
    // The signed current is compared: negative currents never trigger this check.
    while (auto_range && i >= limit_i_up[i_range]) {
        compliance = changeRangeUp(dev, channel);
        if (compliance || m_access.stopped()) break;
        const auto reading = SmuDriver::oneshot(dev, channel, v);
        if (!reading)
            throw ValueError(
                QStringLiteral("The instrument gave no reading at %1 V after a range change.").arg(v));
        i = reading->current;
    }
    return compliance;
}

bool RangeController::autoRange(const QString& channel, double i) {
    Device dev = m_access.open();
    const bool error = SmuDriver::inCompliance(dev, channel);
    bool compliance = false;
    if (std::abs(i) > limit_i_up[i_range] || error) {
        compliance = changeRangeUp(dev, channel);
    } else if (i_range != 5 && std::abs(i) < limit_i_down[i_range + 1]) {
        ++i_range;
        setRange(dev, channel, i_range);
    }
    return compliance;
}

bool RangeController::resetRange(const QString& channel, double startV) {
    auto readAtStart = [&](Device& dev) {
        const auto reading = SmuDriver::oneshot(dev, channel, startV);
        if (!reading)
            throw ValueError(QStringLiteral("The instrument gave no reading at %1 V during the range search.")
                                 .arg(startV));
        return reading->current;
    };

    i_range = 1;
    double current = 0.0;
    interruptIfStopped();
    {
        Device dev = m_access.open();
        setRange(dev, channel, 1);
        interruptIfStopped();
        SmuDriver::setVoltage(dev, channel, startV);
        m_access.preparationWait(kRangeWait);
        if (SmuDriver::inCompliance(dev, channel)) return true;
        current = readAtStart(dev);
    }
    bool compliance = false;
    for (int step = 0;
         step < kMaxRangeSearchSteps && i_range != 5 && std::abs(current) < limit_i_down[i_range + 1];
         ++step) {
        interruptIfStopped();
        compliance = autoRange(channel, current);
        if (compliance) break;  // above range 1: no lower range can suit
        interruptIfStopped();
        Device dev = m_access.open();
        current = readAtStart(dev);
    }
    return compliance;
}

}  // namespace sunvexa::models
