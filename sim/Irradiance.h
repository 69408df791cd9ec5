// The irradiance the simulated cells see over time: constant, or a repeated trapezoid
// between two levels (low dwell, rise, high dwell, fall), the shape of the static and
// dynamic tests of a maximum power point tracker.
#pragma once

class QString;

namespace sim {

struct IrradianceProfile {
    bool trapezoid = false;  // false: constant at the instrument's light level
    double low = 0.3;        // suns
    double high = 1.0;       // suns
    // Seconds of each phase of one cycle, in this order.
    double low_dwell = 10.0, rise = 10.0, high_dwell = 10.0, fall = 10.0;

    double period() const { return low_dwell + rise + high_dwell + fall; }
    // Suns at `seconds` since the profile began (before that, the low level); `constant`
    // when the profile is constant. A cycle without length stays at the low level.
    double at(double seconds, double constant) const;
};

// Sets `profile` to the trapezoid the text "low,high,low_dwell,rise,high_dwell,fall" (suns
// and seconds) gives; false, leaving it as it was, unless the text is six numbers none of
// them negative.
bool parseTrapezoid(const QString& text, IrradianceProfile& profile);

}  // namespace sim
