// Settings conversions of the Max Power Point engine, whose records (channels and targets,
// no "smu_no" or pixel list) do not fit SweepPlan's reading: the current-range code and
// the sweep's start, end and increment.
#pragma once

#include "base/SettingsRecord.h"

namespace sunvexa::models {

// "SYSTEM" i_range code 0 (autoranging from range 1) or a fixed range 1-5; any other code
// is refused with ValueError.
void applyRangeCode(long long code, bool& autoRange, int& range);

struct SweepRange {
    double start_v = 0.0, end_v = 0.0, inc_v = 0.0;  // in the instrument's sign
};

// Start, end and increment of the "JV" section, negated for an inverted device, the
// increment turned to point from start to end. Refuses (ValueError with the operator's
// message) an increment too small to change the voltage and equal start and end.
SweepRange sweepRange(const SettingsSection& jv, bool inverted);

}  // namespace sunvexa::models
