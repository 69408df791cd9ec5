/*
 * Evaluates a repeating trapezoid of light levels at a given time and reads its six numbers from
 * text.
 */
#include "sim/Irradiance.h"

#include <QString>
#include <QStringList>
#include <cmath>

namespace sim {

double IrradianceProfile::at(double seconds, double constant) const {
    if (!trapezoid) return constant;
    const double cycle = period();
    // Written as negations so that a NaN length or time also ends here.
    if (!(cycle > 0.0) || !(seconds > 0.0)) return low;
    double t = std::fmod(seconds, cycle);
    if (t < low_dwell) return low;
    t -= low_dwell;
    // With 0.3,1,10,5,10,5 at 42 s, fmod leaves 12 and the low dwell takes 10, so this gives 0.3 +
    // 0.7 * 2 / 5 = 0.58. A zero rise never divides, as t < 0 is false.
    if (t < rise) return low + (high - low) * t / rise;
    t -= rise;
    if (t < high_dwell) return high;
    t -= high_dwell;
    return high + (low - high) * t / fall;  // t < fall here, so fall > 0
}

bool parseTrapezoid(const QString& text, IrradianceProfile& profile) {
    const QStringList words = text.split(QLatin1Char(','));
    if (words.size() != 6) return false;
    double values[6];
    for (int k = 0; k < 6; ++k) {
        bool ok = false;
        values[k] = words[k].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(values[k]) || values[k] < 0.0) return false;
    }
    profile.trapezoid = true;
    profile.low = values[0];
    profile.high = values[1];
    profile.low_dwell = values[2];
    profile.rise = values[3];
    profile.high_dwell = values[4];
    profile.fall = values[5];
    return true;
}

}  // namespace sim
