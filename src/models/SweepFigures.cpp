/*
 * Leaves the unread points out of a sweep, hands the rest to SolarCharacterisation and turns a
 * refusal into undetermined figures instead of an exception. HysteresisPairs works on sweep
 * records one at a time and needs them in the order they were run, because it holds a single
 * forward PCE between calls.
 */
#include "models/SweepFigures.h"

#include <algorithm>

#include "analysis/SolarCharacterisation.h"
#include "analysis/StabilityFigures.h"
#include "base/Errors.h"

namespace sunvexa::models {

MetricMap figuresOfMeasured(const Series& voltage, const Series& current_density,
                            const std::vector<int>& unread, double illumination, double pixel_area,
                            bool* undetermined) {
    if (undetermined) *undetermined = false;
    std::vector<double> v, j;
    v.reserve(voltage.size());
    j.reserve(voltage.size());
    // unread holds positions in the full series, so i is tested before anything is dropped: with
    // unread {1}, three points leave 0 and 2, and v and j stay paired.
    for (int i = 0; i < int(voltage.size()); ++i) {
        if (std::find(unread.begin(), unread.end(), i) != unread.end()) continue;
        v.push_back(voltage[i]);
        j.push_back(current_density[i]);
    }
    try {
        return SolarCharacterisation::calculateMetrics(v, j, illumination, pixel_area).finiteOnly();
    } catch (const ValueError&) {
        if (undetermined) *undetermined = true;
        const SolarCharacterisation::Figure none = SolarCharacterisation::Figure::undetermined();
        return MetricMap{none, none, none, none, none, none, none, none, none};
    }
}

std::optional<QString> HysteresisPairs::after(const SweepRecord& swept, const QString& suffix) {
    const bool measured = swept.figures && swept.figures->pce.determined;
    if (!swept.label.reverse) {
        m_forwardPce = measured ? swept.figures->pce.value : std::nan("");
        return std::nullopt;
    }
    // Cleared before the returns below, so a forward sweep serves at most one reverse sweep; NaN
    // means that none is waiting.
    const double forward = m_forwardPce;
    m_forwardPce = std::nan("");
    if (!measured || std::isnan(forward)) return std::nullopt;
    const auto hi = Stability::hysteresisIndex(swept.figures->pce.value, forward);
    return QStringLiteral("Pixel %1 hysteresis index: %2%3")
        .arg(swept.label.target, hi ? QString::number(*hi, 'f', 4) : QStringLiteral("undetermined"), suffix);
}

}  // namespace sunvexa::models
