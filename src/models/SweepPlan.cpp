/*
 * Reads the sweep settings into an engine's channel and into the plan, then runs sweeps and
 * computes figures from them. What belongs to the channel, such as the start voltage and pixel
 * area, is stored there, while the end voltage, increment, illumination and labels stay in the
 * plan. read must therefore precede points and metricsOf, which combine values from both places.
 */
#include "models/SweepPlan.h"

#include "base/Errors.h"
#include "models/SweepFigures.h"

namespace sunvexa::models {

void SweepPlan::read(const SettingsRecord& record) {
    // A reference into the engine's channel: what is assigned through it is in force there at
    // once, with no copying back.
    ChannelSettings& channel = m_channel.settings;
    const SettingsSection& system = record.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));

    m_channel.readSystemSettings(system);

    channel.start_v = jv.toDouble(QStringLiteral("start_v"));
    end_v = jv.toDouble(QStringLiteral("end_v"));
    inc_v = jv.toDouble(QStringLiteral("inc_v"));
    channel.settle_time = jv.toDouble(QStringLiteral("settle_time"));
    // The setting is a thousand times the stored W/cm² value, so 100 is kept as 0.1.
    illumination = jv.toDouble(QStringLiteral("illumination")) / 1000.0;
    hysteresis = int(jv.toInt(QStringLiteral("hysteresis")));
    channel.shutter = int(jv.toInt(QStringLiteral("shutter")));
    channel.switching = int(device.toInt(QStringLiteral("switching")));
    channel.pixel_area = device.toDouble(QStringLiteral("pixel_area"));
    channel.inverted = int(device.toInt(QStringLiteral("inverted")));

    if (channel.inverted == 1) {
        channel.start_v = -channel.start_v;
        end_v = -end_v;
        inc_v = -inc_v;
    }

    const std::vector<long long> pixels = device.toIntList(QStringLiteral("pixel_list"));
    pixel_list.clear();
    pixel_numbers.clear();
    for (long long p : pixels) {
        // On the riser board a number outside 1-12 would drive another pin (13 is the
        // external connector), so such a list is refused.
        if (channel.switching == Automated && (p < 1 || p > 12))
            throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to 12).").arg(p));
        pixel_numbers.push_back(int(p));
        pixel_list.push_back(SweepLabel::pixel(p));
        // The reverse label directly follows its forward one, the order in which HysteresisPairs
        // can match the two.
        if (hysteresis) pixel_list.push_back(SweepLabel::pixel(p, true));
    }

    // An increment too small to change the voltage would never end the sweep.
    if (inc_v == 0.0 || channel.start_v + inc_v == channel.start_v || end_v - inc_v == end_v)
        throw ValueError(QStringLiteral("Voltage increment cannot be zero."));
    if (channel.start_v == end_v) throw ValueError(QStringLiteral("Start and end voltage cannot be equal."));
    // Start and end differ by now, so one direction is right: from 0 to 1.2, an increment of -0.1
    // becomes 0.1.
    if ((channel.start_v < end_v && inc_v < 0.0) || (channel.start_v > end_v && inc_v > 0.0)) inc_v = -inc_v;
}

// A reverse label swaps the two ends and negates the increment: settings of 0 to 1.2 by 0.1 run
// from 1.2 to 0 by -0.1. This relies on read having turned the increment towards end_v.
Swept SweepPlan::points(const SweepLabel& label, LiveSeries<double>& voltage,
                        LiveSeries<double>& current_density, const PointDone& pointDone,
                        const Callbacks& callbacks) {
    const bool reverse = label.reverse;
    const double start_v = m_channel.settings.start_v;
    return m_channel.sweepOnChannel(m_channel.settings.smu_no, label.text(),
                                    QStringLiteral("Pixel ") + label.text(), reverse ? end_v : start_v,
                                    reverse ? start_v : end_v, reverse ? -inc_v : inc_v, voltage,
                                    current_density, pointDone, callbacks);
}

MetricMap SweepPlan::metricsOf(const Series& voltage, const Series& current_density,
                               const std::vector<int>& unread, bool* undetermined) const {
    return figuresOfMeasured(voltage, current_density, unread, illumination, m_channel.settings.pixel_area,
                             undetermined);
}

}  // namespace sunvexa::models
