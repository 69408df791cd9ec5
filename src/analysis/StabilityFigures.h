// The stability figures of one pixel label's efficiency trace, as labs report them for a
// Lifetime or tracking run: the initial efficiency E0, T95 and T80, burn-in (its end,
// its loss and the stabilised efficiency Es), TS95 and TS80, Te80 and TSe80 beyond the
// end of the run, the efficiency at 1000 h; and the energy yield, the hysteresis index
// and the stabilised power output. Pure calculation, no state; the definitions and their
// formulas are written down in docs/stability-figures.md.
//
// Times are hours from the start of the run; values are in the trace's own unit
// (efficiency in %, or power density in mW/cm²), and every figure of a value is in that
// unit.
#pragma once

#include <optional>
#include <vector>

namespace sunvexa::Stability {

// A time trace. Samples need not be evenly spaced but come in time order; a value that
// is not finite is a sample without a reading and is left out (never taken for 0).
struct Trace {
    std::vector<double> hours;
    std::vector<double> values;
};

// When a trace reaches a level.
struct Crossing {
    double hours = 0.0;
    // Past the end of the run: where the trend after burn-in meets the level.
    bool extrapolated = false;
    // Between two samples a gap apart (missing passes, a pause): the time is interpolated
    // across the gap, and the crossing is only known to lie somewhere in it.
    bool inGap = false;
};

struct BurnIn {
    double endHours = 0.0;  // where the fast first segment meets the slow second one
    double loss = 0.0;      // the first segment's fall, in % of E0
};

// The continuous two-segment straight-line fit of the trace: value = a + b t until the
// break, then a + b t + c (t - break).
struct TwoSegmentFit {
    double a = 0.0, b = 0.0, c = 0.0;
    double breakHours = 0.0;
    double firstSlope() const { return b; }
    double secondSlope() const { return b + c; }
    double at(double hours) const {
        return a + b * hours + (hours > breakHours ? c * (hours - breakHours) : 0.0);
    }
    // The second segment extended over the whole time axis.
    double second(double hours) const { return a - c * breakHours + secondSlope() * hours; }
};

struct Figures {
    int samples = 0;  // the samples with a reading
    double e0 = 0.0;  // the initial value (of the smoothed trace)
    // What T95 and T80 are counted against: E0, or the maximum of a trace that first
    // rises (referenceHours: where it is).
    double reference = 0.0;
    double referenceHours = 0.0;
    std::optional<Crossing> t95, t80;
    std::optional<BurnIn> burnIn;
    double es = 0.0;  // the stabilised value: E0 without burn-in
    std::optional<Crossing> ts95, ts80;
    // T80 and TS80, extrapolated when the run ended before the crossing (none when the
    // trend after burn-in does not fall).
    std::optional<Crossing> te80, tse80;
    std::optional<double> at1000;  // the value at 1000 h
    bool at1000Extrapolated = false;
    TwoSegmentFit fit;
    // The noise found in the trace (its standard deviation, in the trace's unit), and
    // whether the figures were read from the smoothed trace (the best least-squares model
    // of a few) because of it.
    double noise = 0.0;
    bool smoothed = false;
};

struct Options {
    // An interval between two samples longer than this many times the spacing of its
    // neighbours is a gap.
    double gapFactor = 1.5;
};

// The figures of a trace; none for a trace with fewer than two samples with a reading.
std::optional<Figures> figuresOf(const Trace& trace, const Options& options = {});

// The energy a cell gave per area: the time integral of its power density (mW/cm²),
// trapezoids between samples, gaps left out.
struct EnergyYield {
    double whPerM2 = 0.0;
    double measuredHours = 0.0;  // the time the integral covers
    double perDay = 0.0;         // Wh/m² per 24 h of that time
};
EnergyYield energyYieldOf(const Trace& powerDensity, const Options& options = {});

// HI = (PCE reverse - PCE forward) / PCE reverse; none when the reverse PCE is not above 0.
std::optional<double> hysteresisIndex(double pceReverse, double pceForward);

// The stabilised power output of a hold: the mean of the last 10 % of its time and the
// relative spread (standard deviation / |mean|) there.
struct StabilisedOutput {
    double mean = 0.0;
    double relativeSpread = 0.0;
    int samples = 0;
};
std::optional<StabilisedOutput> stabilisedOutputOf(const Trace& powerDensity);

// The trace with the samples without a reading left out; its smoothed values; where its
// gaps are (gap[i]: between sample i and i + 1). Exposed for the plots' crossing marks and
// the tests.
struct Prepared {
    std::vector<double> hours, values, smooth;
    std::vector<bool> gapAfter;
    double noise = 0.0;
    bool smoothed = false;
};
Prepared prepare(const Trace& trace, const Options& options = {});

}  // namespace sunvexa::Stability
