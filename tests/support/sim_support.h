// The simulated instrument as the tests mostly want it.
#pragma once

#include "sim/Instrument.h"

namespace testsupport {

// A simulator without noise: every reading is the model's exact value.
inline sim::SimConfig quietSim() {
    sim::SimConfig c;
    c.noise_scale = 0.0;
    return c;
}

}  // namespace testsupport
