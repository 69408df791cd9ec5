// What the engines that sweep a pixel's current-voltage curve share, held beside their
// channel: reading the sweep settings (channel, range, voltages, pixels) with their
// rules, the sweep of one label by repeated addition of the increment, and the figures of
// merit of a finished sweep. The Characterisation and Lifetime engines hold one.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "base/SweepLabel.h"
#include "models/Callbacks.h"
#include "models/ChannelControl.h"

namespace sunvexa::models {

class SweepPlan {
public:
    // The channel the sweeps run on (the engine's), which outlives the plan.
    explicit SweepPlan(ChannelControl& channel) : m_channel(channel) {}

    // The sweep beyond the channel's settings (its start voltage is the channel's start_v).
    double end_v = 0.0;
    double inc_v = 0.0;
    double illumination = 0.0;  // W/cm²
    int hysteresis = 0;
    std::vector<SweepLabel> pixel_list;  // the sweeps in order: pixel 1, pixel 1 back, ...
    std::vector<int> pixel_numbers;      // the pixel numbers, in order

    double start_v() const { return m_channel.settings.start_v; }

    // Reads SYSTEM, JV and DEVICE into the channel's settings and the plan: address and
    // port, channel, range, oversampling, the voltages (negated for an inverted device),
    // settle time, illumination, hysteresis, shutter, switching, pixel area, the pixel
    // labels. Throws ValueError with the operator's message: the channel first, then a
    // zero increment, then equal start and end voltages; an increment pointing away from
    // the end voltage is turned round.
    void read(const SettingsRecord& record);

    // The points of one sweep of a label on smu_no (sweepOnChannel): forward from start_v
    // to end_v by inc_v, a reverse label back from end_v. The stop flag ends the sweep
    // with the output as it is; the run's ending switches off.
    Swept points(const SweepLabel& label, LiveSeries<double>& voltage, LiveSeries<double>& current_density,
                 const PointDone& pointDone, const Callbacks& callbacks);

    // The nine figures of merit of a finished sweep with the run's illumination and pixel
    // area (figuresOfMeasured).
    MetricMap metricsOf(const Series& voltage, const Series& current_density, const std::vector<int>& unread,
                        bool* undetermined = nullptr) const;

private:
    ChannelControl& m_channel;
};

}  // namespace sunvexa::models
