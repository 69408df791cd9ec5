// The virtual clock that engines are tested on: every positive wait moves its time on,
// however short, so a loop waiting for a due time that rounding leaves a sliver away ends.
#include "base/Clock.h"

#include <gtest/gtest.h>

using sunvexa::VirtualClock;

TEST(VirtualClock, WaitsTooShortForTheTimesResolutionStillMoveItOn) {
    for (double start : {1000.0, 1034.1329999992245, 3.6e6 + 0.25, 3.6e7}) {
        VirtualClock clock(start);
        const double before = clock.now();
        clock.sleep(1e-15);
        EXPECT_GT(clock.now(), before) << start;

        // A due time met up to rounding, asked for again and again: each wait of the
        // remaining sliver moves the time, so the loop ends within a few turns.
        const double due = 0.8;
        const double origin = clock.now() - due + 4.55e-14;
        int turns = 0;
        for (; turns < 10; ++turns) {
            const double remaining = due - (clock.now() - origin);
            if (remaining <= 0.0) break;
            EXPECT_FALSE(clock.sleepUnless(remaining, [] { return false; }));
        }
        EXPECT_LT(turns, 10) << start;
    }
    // A wait of zero is no wait.
    VirtualClock clock;
    const double before = clock.now();
    EXPECT_FALSE(clock.sleepUnless(0.0, [] { return false; }));
    EXPECT_EQ(clock.now(), before);
}
