/*
 * Turns the voltage sweep and current range settings into values for a run, throwing ValueError
 * for any that it refuses.
 */
#include "models/SweepSettings.h"

#include "base/Errors.h"

namespace sunvexa::models {

void applyRangeCode(long long code, bool& autoRange, int& range) {
    // Tested before either output is written, so a refused code leaves the caller's values as they
    // were.
    if (code < 0 || code > 5)
        throw ValueError(QStringLiteral("Current range code %1 is not one of 0 (Autorange) to 5.").arg(code));
    autoRange = code == 0;
    range = autoRange ? 1 : int(code);
}

SweepRange sweepRange(const SettingsSection& jv, bool inverted) {
    SweepRange r{jv.toDouble(QStringLiteral("start_v")), jv.toDouble(QStringLiteral("end_v")),
                 jv.toDouble(QStringLiteral("inc_v"))};
    if (inverted) {
        r.start_v = -r.start_v;
        r.end_v = -r.end_v;
        r.inc_v = -r.inc_v;
    }
    // An increment too small to change the voltage would never end the sweep.
    if (r.inc_v == 0.0 || r.start_v + r.inc_v == r.start_v || r.end_v - r.inc_v == r.end_v)
        throw ValueError(QStringLiteral("Voltage increment cannot be zero."));
    if (r.start_v == r.end_v) throw ValueError(QStringLiteral("Start and end voltage cannot be equal."));
    // Only the sign of the increment is corrected: 1.2 V to 0 V by 0.1 V runs by -0.1 V.
    if ((r.start_v < r.end_v && r.inc_v < 0.0) || (r.start_v > r.end_v && r.inc_v > 0.0)) r.inc_v = -r.inc_v;
    return r;
}

}  // namespace sunvexa::models
