// Where a run that was interrupted (the program killed, the power cut) goes on from when it
// is resumed: the same engine with the same settings, its time axis continued from the
// original start, and what the mode needs to carry on without measuring again what it has.
// A fresh run has none.
#pragma once

#include <QString>
#include <cmath>
#include <optional>
#include <vector>

#include "base/RunRecords.h"
#include "models/Callbacks.h"

namespace sunvexa::models {

struct ResumePoint {
    // Seconds on the run's axis at the resume (Lifetime, Stabilised Current: since the
    // run's start; Max Power Point: since its tracking began).
    double elapsed = 0.0;
    // The gaps of the run before the resume, in order, the interruption last (seconds on
    // the same axis).
    std::vector<RunGap> gaps;

    // Lifetime: the last pass made (the cells are held as after it until the next pass).
    std::optional<LifetimePass> lastPass;

    // Max Power Point: each target's last tracked point.
    std::vector<TrackingPoint> tracked;

    // Stabilised Current: the holds measured before, in measuring order (the last one may
    // have been cut short), the light and temperature readings taken at the start, and
    // the seconds since the last hold began.
    std::vector<StabilisedHold> holds;
    std::optional<TempLightRecord> lightTemp;
    double holdElapsed = 0.0;
};

// The first schedule slot (0, interval, 2 x interval ...) at or after `elapsed`; `elapsed`
// itself without an interval. A slot within a microsecond counts as due.
inline double nextSlot(double elapsed, double interval) {
    if (interval <= 0.0) return elapsed;
    return std::ceil(elapsed / interval - 1e-6) * interval;
}

// The start of a resumed run: its earlier gaps and the interruption become the run's, and
// the interruption is reported to every sink.
inline void beginResumed(const ResumePoint& from, const Callbacks& callbacks, std::vector<RunGap>& gaps) {
    gaps = from.gaps;
    if (!from.gaps.empty()) callbacks.gapEnded(from.gaps.back());
}

}  // namespace sunvexa::models
