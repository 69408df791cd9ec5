/*
 * Turns a settings record into the numbers of a voltage sweep and steps the instrument through it.
 * readSweepSettings has to come first, since it fills the voltages, illumination and pixel area
 * that sweepPoints and metricsOf rely on. sweepPoints appends its readings to the caller's series
 * until the end voltage is passed or the stop flag is set, and metricsOf computes the figures from
 * two such series.
 */
#include "models/SweepModel.h"

#include "analysis/SolarCharacterisation.h"
#include "base/Errors.h"

namespace sunvexa::models {

void SweepModel::readSweepSettings(const SettingsRecord& record) {
    setting_dict = record;
    const SettingsSection& system = record.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));

    readSystemSettings(system);

    start_v = jv.toDouble(QStringLiteral("start_v"));
    end_v = jv.toDouble(QStringLiteral("end_v"));
    inc_v = jv.toDouble(QStringLiteral("inc_v"));
    settle_time = jv.toDouble(QStringLiteral("settle_time"));
    illumination = jv.toDouble(QStringLiteral("illumination")) / 1000.0;
    hysteresis = int(jv.toInt(QStringLiteral("hysteresis")));
    shutter = int(jv.toInt(QStringLiteral("shutter")));
    switching = int(device.toInt(QStringLiteral("switching")));
    pixel_area = device.toDouble(QStringLiteral("pixel_area"));
    inverted = int(device.toInt(QStringLiteral("inverted")));

    // The three values change sign together, so the sweep keeps its course: 0 to 1.2 by 0.1
    // becomes 0 to -1.2 by -0.1.
    if (inverted == 1) {
        start_v = -start_v;
        end_v = -end_v;
        inc_v = -inc_v;
    }

    const std::vector<long long> pixels = device.toIntList(QStringLiteral("pixel_list"));
    // Emptied first, so reading a second record does not add to the first one's pixels. With
    // hysteresis on, pixels 1 and 2 give the labels 1, 1 Reverse, 2, 2 Reverse, while
    // pixel_numbers holds 1 and 2.
    pixel_list.clear();
    pixel_numbers.clear();
    for (long long p : pixels) {
        // On the riser board a number outside 1-12 would drive another pin (13 is the
        // external connector), so such a list is refused.
        if (switching == Automated && (p < 1 || p > 12))
            throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to 12).").arg(p));
        pixel_numbers.push_back(int(p));
        pixel_list << QString::number(p);
        if (hysteresis) pixel_list << QString::number(p) + QStringLiteral(" Reverse");
    }

    // An increment too small to change the voltage would never end the sweep.
    if (inc_v == 0.0 || start_v + inc_v == start_v || end_v - inc_v == end_v)
        throw ValueError(QStringLiteral("Voltage increment cannot be zero."));
    if (start_v == end_v) throw ValueError(QStringLiteral("Start and end voltage cannot be equal."));
    // sweepPoints takes its direction from the sign of the step, so a step pointing away from the
    // end would measure nothing. From 1.2 to 0 by 0.1, the step becomes -0.1.
    if ((start_v < end_v && inc_v < 0.0) || (start_v > end_v && inc_v > 0.0)) inc_v = -inc_v;
}

bool SweepModel::sweepPoints(const QString& label, LiveSeries<double>& voltage,
                             LiveSeries<double>& current_density, const std::function<void()>& pointDone,
                             const Callbacks& callbacks, bool* lastCompliance) {
    const bool reverse = isReverse(label);
    const double first = reverse ? end_v : start_v;
    const double last = reverse ? start_v : end_v;
    const double step = reverse ? -inc_v : inc_v;

    for (double v = first; step > 0.0 ? v <= last : v >= last; v += step) {
        // Tested before a point is measured, so the points already appended stay in the series. A
        // stopped sweep switches the output off and returns false; a completed one leaves the
        // output as it is.
        if (stop.load()) {
            switchOff();
            return false;
        }
        const Reading r = measureJV(v);
        voltage.append(r.voltage);
        current_density.append(r.current_density);
        // Called once both series hold the new point, so the callback finds them equally long.
        pointDone();
        if (auto_range) {
            const bool compliance = autoRange(r.current);
            if (lastCompliance) *lastCompliance = compliance;
            if (compliance) callbacks.message(QStringLiteral("Current compliance reached"));
        }
    }
    return true;
}

DataMap SweepModel::metricsOf(const Series& voltage, const Series& current_density,
                              bool* undetermined) const {
    if (undetermined) *undetermined = false;
    try {
        return SolarCharacterisation::calculateMetrics(voltage.toVector(), current_density.toVector(),
                                                       illumination, pixel_area)
            .toMap();
    } catch (const ValueError&) {
        if (undetermined) *undetermined = true;
        const SolarCharacterisation::Figure none = SolarCharacterisation::Figure::undetermined();
        return SolarCharacterisation::MetricMap{none, none, none, none, none, none, none, none, none}.toMap();
    }
}

}  // namespace sunvexa::models
