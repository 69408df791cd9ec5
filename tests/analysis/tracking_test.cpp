// The perturb-and-observe decisions and the tracking summary, on tables of powers.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "analysis/MaxPowerPointTracking.h"

using namespace sunvexa::MaxPowerPointTracking;

TEST(TrackingThreshold, AGainMustExceedTheThreshold) {
    struct Case {
        double power, best, threshold;
        bool gain;
    };
    const Case cases[] = {
        {-0.0030, -0.0020, 0.0005, true},   // 1 mW/cm² more
        {-0.0025, -0.0020, 0.0005, false},  // exactly the threshold
        {-0.0020, -0.0020, 0.0, false},     // threshold 0: no change is no gain
        {-0.0020000001, -0.0020, 0.0, true}, {-0.0010, -0.0020, 0.0, false},  // less power
    };
    for (const Case& c : cases) EXPECT_EQ(isGain(c.power, c.best, c.threshold), c.gain) << c.power;
}

namespace {

// Runs one step against a power table (voltage in mV -> power); returns the voltages
// measured and the ending.
struct Trace {
    std::vector<int> measured;
    PerturbObserve::Next end;
    Point best;
};

Trace runStep(const std::map<int, double>& powers, int startMv, double threshold, double minV = -10,
              double maxV = 10) {
    PerturbObserve step(0.05, minV, maxV, threshold);
    step.begin({startMv / 1000.0, powers.at(startMv), 0.0});
    Trace t;
    for (;;) {
        const PerturbObserve::Next n = step.next();
        if (n != PerturbObserve::Next::Measure) {
            t.end = n;
            t.best = step.best();
            return t;
        }
        const int mv = int(std::lround(step.candidate() * 1000));
        t.measured.push_back(mv);
        step.observe(powers.at(mv), mv / 1000.0);
    }
}

}  // namespace

TEST(PerturbObserve, StepsAndEndings) {
    // A power peak at 500 mV.
    // A power peak at 500 mV; binary fractions, so a gain of exactly the threshold is exact.
    const std::map<int, double> peak = {{350, -0.125},   {400, -0.1875}, {450, -0.21875}, {500, -0.25},
                                        {550, -0.21875}, {600, -0.1875}, {650, -0.125}};
    struct Case {
        const char* name;
        int start;
        double threshold, maxV;
        std::vector<int> measured;
        PerturbObserve::Next end;
        int bestMv;
    };
    const Case cases[] = {
        {"climbs down to the peak", 600, 0.0001, 10, {650, 550, 500, 450}, PerturbObserve::Next::Final, 500},
        {"climbs up to the peak", 400, 0.0001, 10, {450, 500, 550}, PerturbObserve::Next::Final, 500},
        {"no gain either way", 500, 0.0001, 10, {550, 450}, PerturbObserve::Next::NoGain, 500},
        // Both first steps gain exactly the threshold: neither is a gain.
        {"exactly the threshold", 450, 0.03125, 10, {500, 400}, PerturbObserve::Next::NoGain, 450},
        {"up candidate out of bounds", 600, 0.0001, 0.6, {}, PerturbObserve::Next::OutOfBounds, 600},
        {"climb leaves the window", 550, 0.0001, 10, {600, 500, 450}, PerturbObserve::Next::Final, 500},
    };
    for (const Case& c : cases) {
        const Trace t = runStep(peak, c.start, c.threshold, -10, c.maxV);
        EXPECT_EQ(t.measured, c.measured) << c.name;
        EXPECT_EQ(t.end, c.end) << c.name;
        EXPECT_EQ(int(std::lround(t.best.voltage * 1000)), c.bestMv) << c.name;
    }
    // Climbing down into the lower bound ends the step out of bounds.
    const Trace bounded = runStep(peak, 550, 0.0001, 0.5, 10);
    EXPECT_EQ(bounded.measured, (std::vector<int>{600, 500}));
    EXPECT_EQ(bounded.end, PerturbObserve::Next::OutOfBounds);
}

TEST(TrackingSummary, FirstLastMeanMaximumAndEightyPercent) {
    const Summary s = summarise({0, 10, 20, 30}, {0.010, 0.011, 0.008, 0.007});
    EXPECT_EQ(s.points, 4u);
    EXPECT_DOUBLE_EQ(s.first, 0.010);
    EXPECT_DOUBLE_EQ(s.last, 0.007);
    EXPECT_DOUBLE_EQ(s.mean, 0.009);
    EXPECT_DOUBLE_EQ(s.maximum, 0.011);
    ASSERT_TRUE(s.time_to_80);
    EXPECT_DOUBLE_EQ(*s.time_to_80, 20);
    EXPECT_FALSE(summarise({0, 1}, {0.01, 0.0081}).time_to_80);
    EXPECT_EQ(summarise({}, {}).points, 0u);
}
