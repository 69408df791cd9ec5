// The virtual clock that engines are tested on: every positive wait moves its time on,
// however short, so a loop waiting for a due time that rounding leaves a sliver away ends.
#include "base/Clock.h"

#include <gtest/gtest.h>

#include <thread>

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

// Without a record the clock moves as it does with one, and waits from two threads at
// once all count (none lost between reading the time and storing it).
TEST(VirtualClock, UnrecordedWaitsMoveItAlikeAndAllCount) {
    VirtualClock recorded, plain(VirtualClock::Waits::Unrecorded);
    for (double s : {0.01, 0.0, 1e-15, 2.5, -1.0}) {
        recorded.sleep(s);
        plain.sleep(s);
    }
    EXPECT_EQ(plain.now(), recorded.now());
    EXPECT_EQ(recorded.sleeps().size(), 5u);
    EXPECT_TRUE(plain.sleeps().empty());

    VirtualClock shared(0.0, 0.0, VirtualClock::Waits::Unrecorded);
    constexpr int kWaits = 200000;
    auto waits = [&] {
        for (int i = 0; i < kWaits; ++i) shared.sleep(0.5);
    };
    std::thread other(waits);
    waits();
    other.join();
    EXPECT_EQ(shared.now(), 2 * kWaits * 0.5);
    EXPECT_EQ(shared.wallTime(), shared.now());
}
