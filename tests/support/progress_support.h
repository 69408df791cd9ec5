// A run estimate of a fixed length, for the tests of what shows a run's progress.
#pragma once

#include <algorithm>
#include <memory>

#include "models/RunEstimate.h"

namespace testsupport {

// A run that takes `seconds` of work, whatever it reports.
inline std::unique_ptr<sunvexa::models::RunEstimate> timedEstimate(double seconds) {
    struct Timed final : sunvexa::models::RunEstimate {
        explicit Timed(double s) : length(s) {}
        double secondsLeft(double t) const override { return std::max(0.0, length - t); }
        double length;
    };
    return std::make_unique<Timed>(seconds);
}

}  // namespace testsupport
