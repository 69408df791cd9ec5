// The simulator's irradiance profiles, its slow cell and the truth it publishes for
// judging a tracker: the maximum power point of a pixel and the power a channel takes.
#include <gtest/gtest.h>

#include <cmath>

#include "base/Clock.h"
#include "sim/Instrument.h"
#include "support/sim_support.h"

namespace {

using sim::Instrument;
using sim::SimConfig;

SimConfig quiet() { return testsupport::quietSim(); }

sim::IrradianceProfile trapezoid() {
    sim::IrradianceProfile p;
    p.trapezoid = true;
    p.low = 0.2;
    p.high = 1.0;
    p.low_dwell = 10.0;
    p.rise = 5.0;
    p.high_dwell = 20.0;
    p.fall = 4.0;  // a cycle of 39 s
    return p;
}

double number(const QByteArray& reply) { return reply.trimmed().toDouble(); }

// "[v,i;]" -> i
double currentOf(const QByteArray& reply) {
    // For "[0.9,-0.0005;]" the trim drops the line end, mid(1) the opening bracket and chopped(2)
    // the ";]", which leaves "0.9,-0.0005". The reply must hold a reading: after mid(1) the empty
    // "[]" is shorter than the two bytes to chop.
    const QByteArray inner = reply.trimmed().mid(1).chopped(2);
    return inner.split(',').value(1).toDouble();
}

TEST(SimIrradiance, TrapezoidGivesTheLevelOfEachPhaseAndRepeats) {
    const sim::IrradianceProfile p = trapezoid();
    struct Case {
        double time, suns;
    };
    // The phases start at 0, 10, 15 and 35 s. At 12.5 s half the rise is done, 0.2 + 0.8 * 2.5 / 5
    // = 0.6; 36 s into the fourth cycle a quarter of the fall is done, 1 - 0.8 / 4 = 0.8. Time
    // before zero stays at the low level and does not wrap: -5 s would otherwise land at 34 s, in
    // the high dwell.
    const Case cases[] = {
        {-5.0, 0.2}, {0.0, 0.2},  {9.99, 0.2}, {10.0, 0.2}, {12.5, 0.6},        {15.0, 1.0},
        {34.9, 1.0}, {35.0, 1.0}, {37.0, 0.6}, {39.0, 0.2}, {39.0 + 12.5, 0.6}, {3 * 39.0 + 36.0, 0.8},
    };
    for (const Case& c : cases) EXPECT_NEAR(p.at(c.time, 0.7), c.suns, 1e-12) << "at " << c.time << " s";
    EXPECT_EQ(sim::IrradianceProfile{}.at(123.0, 0.7), 0.7);  // constant: the light level
}

TEST(SimIrradiance, ParsesTheOptionTextAndRefusesBadOnes) {
    sim::IrradianceProfile p;
    ASSERT_TRUE(sim::parseTrapezoid(QStringLiteral("0.2, 1, 10,5,20,4"), p));
    const sim::IrradianceProfile want = trapezoid();
    EXPECT_TRUE(p.trapezoid);
    EXPECT_EQ(p.low, want.low);
    EXPECT_EQ(p.high, want.high);
    EXPECT_EQ(p.period(), want.period());
    // 37 s lies in the fall, so this one value depends on both levels and on the four durations
    // having been parsed in the right order.
    EXPECT_EQ(p.at(37.0, 0.0), want.at(37.0, 0.0));
    // In turn: no text, one number too few, one too many, a word and a negative duration. A
    // refused text must leave the profile constant.
    for (const char* bad : {"", "0.2,1,10,5,20", "0.2,1,10,5,20,4,1", "0.2,x,10,5,20,4", "0.2,1,-1,5,20,4"}) {
        sim::IrradianceProfile untouched;
        EXPECT_FALSE(sim::parseTrapezoid(QString::fromLatin1(bad), untouched)) << bad;
        EXPECT_FALSE(untouched.trapezoid) << bad;
    }
}

TEST(SimIrradiance, TheInstrumentFollowsTheProfileOnItsClock) {
    sunvexa::VirtualClock clock;
    SimConfig cfg = quiet();
    cfg.irradiance = trapezoid();
    Instrument inst(cfg, &clock);
    // At 20 s the high dwell gives full light: the reference.
    double fullIsc = 0.0, fullPmax = 0.0;
    for (const double t : {20.0, 5.0, 12.5, 37.0}) {
        // Moves the clock to 1000 + t, as it starts at 1000; from 20 s to 5 s this is a step of
        // -15. The 20 s case has to come first, because the other ratios divide by its current.
        clock.advance(t - (clock.now() - 1000.0));
        const double suns = cfg.irradiance.at(t, 0.0);
        const double pmax = inst.trueMaximumPowerPoint(1).power_density;
        if (t == 20.0) fullIsc = inst.pixelCurrent(1, 0.0), fullPmax = pmax;
        EXPECT_NEAR(number(*inst.handle("smartio get lux 0")), cfg.lux * suns, 0.05) << t;
        // The photocurrent, and so the short-circuit current, scales with the light.
        EXPECT_NEAR(inst.pixelCurrent(1, 0.0) / fullIsc, suns, 1e-6) << t;
        EXPECT_EQ(pmax, inst.trueMaximumPowerPoint(1, clock.now()).power_density);
        EXPECT_GT(pmax, 0.0);
    }
    // A time given explicitly sees that moment's light.
    EXPECT_EQ(inst.trueMaximumPowerPoint(1, 1000.0 + 39.0 + 20.0).power_density, fullPmax);
}

TEST(SimSlowCell, CurrentSettlesWithTheTimeConstantAfterAStep) {
    sunvexa::VirtualClock clock;
    SimConfig cfg = quiet();
    cfg.slow_cell_tau = 2.0;
    Instrument inst(cfg, &clock);
    inst.handle("smu1 set enabled 1");
    inst.handle("smu1 set voltage 0.5");
    clock.advance(100.0);  // fifty time constants: settled
    const double before = inst.pixelCurrent(1, 0.5);
    const double after = inst.pixelCurrent(1, 0.9);
    ASSERT_GT(std::fabs(after - before), 1e-5);
    EXPECT_NEAR(currentOf(*inst.handle("smu1 oneshot 0.9")), before, 1e-9);  // the step itself
    double elapsed = 0.0;
    for (const double t : {0.5, 2.0, 6.0}) {
        clock.advance(t - elapsed);
        elapsed = t;
        // The gap between old and new current shrinks by exp(-t / tau): after 2 s, one time
        // constant, 37 % of it is left, after 6 s about 5 %. Here t counts from the step, so the
        // clock advances by differences.
        const double expected = after + (before - after) * std::exp(-t / cfg.slow_cell_tau);
        EXPECT_NEAR(currentOf(*inst.handle("smu1 measure")), expected, 1e-9) << t;
        // The power follows the lagging current and not the settled one, and it is the whole
        // pixel's, without division by the area.
        EXPECT_NEAR(inst.deliveredPower(1), -0.9 * expected, 1e-9) << t;
    }
    inst.handle("smu1 set enabled 0");
    EXPECT_EQ(inst.deliveredPower(1), 0.0);
}

TEST(SimSlowCell, OffByDefaultTheCurrentFollowsAtOnce) {
    sunvexa::VirtualClock clock;
    Instrument inst(quiet(), &clock);
    inst.handle("smu1 set enabled 1");
    inst.handle("smu1 set voltage 0.5");
    clock.advance(10.0);
    EXPECT_NEAR(currentOf(*inst.handle("smu1 oneshot 0.9")), inst.pixelCurrent(1, 0.9), 1e-9);
    EXPECT_DOUBLE_EQ(inst.deliveredPower(1), -0.9 * inst.pixelCurrent(1, 0.9));
}

// The published maximum power point against a scan of the model in 0.1 mV steps, for the
// small and the demo pixels, in full light and dim light, fresh and warm.
TEST(SimTruth, MaximumPowerPointAgreesWithABruteForceScan) {
    struct Case {
        const char* name;
        bool demo;
        double suns, temperature;
    };
    const Case cases[] = {
        {"small, 1 sun", false, 1.0, 25.0},
        {"small, 0.1 sun, 60 C", false, 0.1, 60.0},
        {"demo, 1 sun", true, 1.0, 25.0},
        {"demo, 0.3 sun", true, 0.3, 25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sunvexa::VirtualClock clock;
        SimConfig cfg = quiet();
        if (c.demo) cfg.pixels = sim::demoPixelDesign();
        cfg.light_level = c.suns;
        cfg.temperature_c = c.temperature;
        Instrument inst(cfg, &clock);
        // Pixels differ slightly from one another, so a second one guards against a result that
        // fits pixel 1 alone.
        for (const int pixel : {1, 7}) {
            double best = 0.0, bestV = 0.0;
            for (int k = 0; k <= 13000; ++k) {
                const double v = k * 1e-4;
                const double p = -v * inst.pixelCurrent(pixel, v) / cfg.pixels.area;
                if (p > best) best = p, bestV = v;
            }
            const sim::TruePowerPoint truth = inst.trueMaximumPowerPoint(pixel);
            // The true peak may lie between two scan points, so it can only match or slightly beat
            // the scan: the lower bound allows for rounding alone, the upper for the little power
            // lost within a 0.1 mV step, where the curve is nearly flat.
            EXPECT_GE(truth.power_density, best * (1.0 - 1e-12)) << pixel;
            EXPECT_LE(truth.power_density, best * (1.0 + 1e-6)) << pixel;
            EXPECT_NEAR(truth.voltage, bestV, 1e-4) << pixel;
            EXPECT_NEAR(truth.power_density,
                        -truth.voltage * inst.pixelCurrent(pixel, truth.voltage) / cfg.pixels.area, 1e-15);
        }
    }
}

TEST(SimTruth, ADarkCellHasNoPowerToGive) {
    sunvexa::VirtualClock clock;
    SimConfig cfg = quiet();
    cfg.light_level = 0.0;
    Instrument inst(cfg, &clock);
    const sim::TruePowerPoint truth = inst.trueMaximumPowerPoint(1);
    // Without light a positive voltage only drives current into the cell, so the best it can do is
    // zero power at 0 V.
    EXPECT_NEAR(truth.power_density, 0.0, 1e-20);
    EXPECT_NEAR(truth.voltage, 0.0, 1e-9);
}

}  // namespace
