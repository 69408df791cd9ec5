// The stability figures against traces whose truth is known: exponential and linear
// decays, burn-in then a slow linear decay, a rise then a fall, noise, missing passes and
// uneven sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "analysis/StabilityFigures.h"

using namespace sunvexa::Stability;

namespace {

using Curve = std::function<double(double)>;

Trace sampled(const Curve& f, double step, double end, double noise = 0.0, unsigned seed = 1) {
    Trace t;
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int i = 0; i * step <= end + 1e-9; ++i) {
        const double h = i * step;
        t.hours.push_back(h);
        t.values.push_back(f(h) * (1.0 + noise * gauss(random)));
    }
    return t;
}

double exponential(double h) { return 20.0 * std::exp(-h / 2000.0); }
double linear(double h) { return 20.0 * (1.0 - h / 2000.0); }
// 10 % lost in the first 50 h, then 0.002 %/h absolute: E0 20, Es 18.1.
double burnIn(double h) { return h < 50.0 ? 20.0 - 0.04 * h : 18.0 - 0.002 * (h - 50.0); }
// Up from 18 to 20 in 20 h, then down by 0.01 per hour.
double riseThenFall(double h) { return h < 20.0 ? 18.0 + 0.1 * h : 20.0 - 0.01 * (h - 20.0); }

const double kT95Exp = 2000.0 * std::log(1.0 / 0.95);
const double kT80Exp = 2000.0 * std::log(1.0 / 0.80);

void expectNear(const std::optional<Crossing>& c, double truth, double tolerance, const char* what) {
    ASSERT_TRUE(c.has_value()) << what;
    EXPECT_NEAR(c->hours, truth, tolerance * truth) << what;
}

}  // namespace

TEST(StabilityFigures, CleanTracesGiveTheTruth) {
    struct Case {
        const char* name;
        Trace trace;
        double t95, t80, ts80;  // 0: not reached
        bool burnIn;
        double es;
    };
    const Case cases[] = {
        {"exponential", sampled(exponential, 1.0, 1500.0), kT95Exp, kT80Exp, kT80Exp, false, 20.0},
        {"linear", sampled(linear, 2.0, 600.0), 100.0, 400.0, 400.0, false, 20.0},
        {"burn-in, break on a sample", sampled(burnIn, 2.0, 2000.0), 25.0, 1050.0, 1810.0, true, 18.1},
        {"burn-in, break between samples", sampled(burnIn, 3.0, 2000.0), 25.0, 1050.0, 1810.0, true, 18.1},
        {"rise then fall", sampled(riseThenFall, 1.0, 600.0), 120.0, 420.0, 420.0, false, 18.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = figuresOf(c.trace);
        ASSERT_TRUE(f.has_value());
        EXPECT_FALSE(f->smoothed);
        EXPECT_NEAR(f->e0, c.trace.values.front(), 1e-9);
        expectNear(f->t95, c.t95, 1e-3, "T95");
        expectNear(f->t80, c.t80, 1e-3, "T80");
        expectNear(f->ts80, c.ts80, 1e-3, "TS80");
        expectNear(f->te80, c.t80, 1e-3, "Te80 (measured)");
        EXPECT_FALSE(f->te80->extrapolated);
        EXPECT_EQ(f->burnIn.has_value(), c.burnIn);
        EXPECT_NEAR(f->es, c.es, 1e-3 * c.es);
        if (c.burnIn) {
            EXPECT_NEAR(f->burnIn->endHours, 50.0, 0.05);
            EXPECT_NEAR(f->burnIn->loss, 10.0, 0.01);
        }
    }
}

TEST(StabilityFigures, BeyondTheRunTheTrendIsExtrapolatedAndMarked) {
    // The linear decay stopped at 85 %: T80 not reached, Te80 where the line meets 80 %.
    const auto f = figuresOf(sampled(linear, 2.0, 300.0));
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->t80.has_value());
    expectNear(f->te80, 400.0, 1e-3, "Te80");
    EXPECT_TRUE(f->te80->extrapolated);
    ASSERT_TRUE(f->at1000.has_value());
    EXPECT_TRUE(f->at1000Extrapolated);
    EXPECT_NEAR(*f->at1000, 10.0, 1e-3 * 10.0);

    // After burn-in the slow segment is the trend: TSe80 from Es, at 1810 h.
    const auto b = figuresOf(sampled(burnIn, 2.0, 600.0));
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(b->burnIn.has_value());
    expectNear(b->tse80, 1810.0, 1e-3, "TSe80");
    EXPECT_TRUE(b->tse80->extrapolated);
    expectNear(b->te80, 1050.0, 1e-3, "Te80");

    // Reached: the value at 1000 h is measured, not extrapolated.
    const auto e = figuresOf(sampled(exponential, 1.0, 1500.0));
    EXPECT_FALSE(e->at1000Extrapolated);
    EXPECT_NEAR(*e->at1000, exponential(1000.0), 1e-3 * exponential(1000.0));

    // A trend that does not fall never reaches 80 %.
    const auto flat = figuresOf(sampled([](double) { return 15.0; }, 1.0, 100.0));
    EXPECT_FALSE(flat->t80.has_value());
    EXPECT_FALSE(flat->te80.has_value());
    EXPECT_FALSE(flat->burnIn.has_value());
}

TEST(StabilityFigures, NoisyTracesStayWithinTwoPercent) {
    // A reading every 15 minutes with 2 % noise. T80 is counted against E0, which after a
    // burn-in rests on the burn-in's few readings: there the statistics allow about 2 %
    // for one standard deviation, so T80 is held to 5 %; TS80, counted against the long
    // second segment, to 2 %.
    struct Case {
        const char* name;
        Curve f;
        double end, t80, t80Tolerance, ts80;
    };
    const Case cases[] = {
        {"exponential", exponential, 1500.0, kT80Exp, 0.02, kT80Exp},
        {"linear", linear, 600.0, 400.0, 0.02, 400.0},
        {"burn-in", burnIn, 2000.0, 1050.0, 0.05, 1810.0},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            const auto f = figuresOf(sampled(c.f, 0.25, c.end, 0.02, seed));
            ASSERT_TRUE(f.has_value());
            EXPECT_TRUE(f->smoothed);
            EXPECT_NEAR(f->e0, c.f(0.0), 0.02 * c.f(0.0));
            expectNear(f->t80, c.t80, c.t80Tolerance, "T80");
            expectNear(f->ts80, c.ts80, 0.02, "TS80");
        }
    }
}

TEST(StabilityFigures, GapsAndUnevenSamplingNeverMakeACrossing) {
    // Passes missing around the crossing: interpolated across the gap and marked.
    Trace missing = sampled(linear, 2.0, 600.0);
    Trace kept;
    for (std::size_t i = 0; i < missing.hours.size(); ++i)
        if (missing.hours[i] < 380.0 || missing.hours[i] > 420.0) {
            kept.hours.push_back(missing.hours[i]);
            kept.values.push_back(missing.values[i]);
        }
    const auto g = figuresOf(kept);
    ASSERT_TRUE(g->t80.has_value());
    EXPECT_TRUE(g->t80->inGap);
    EXPECT_NEAR(g->t80->hours, 400.0, 0.4);
    EXPECT_FALSE(g->t95->inGap);

    // Samples without a reading are left out, never read as 0.
    Trace unread = sampled([](double) { return 18.0; }, 1.0, 100.0);
    for (std::size_t i = 40; i < 50; ++i) unread.values[i] = std::nan("");
    const auto u = figuresOf(unread);
    EXPECT_EQ(u->samples, 91);
    EXPECT_FALSE(u->t95.has_value());
    EXPECT_FALSE(u->burnIn.has_value());

    // Logarithmic spacing (dense early, sparse late): no interval is a gap.
    Trace uneven;
    for (double h = 0.1; h <= 1500.0; h *= 1.05) {
        uneven.hours.push_back(h);
        uneven.values.push_back(exponential(h));
    }
    const auto l = figuresOf(uneven);
    ASSERT_TRUE(l->t80.has_value());
    EXPECT_FALSE(l->t80->inGap);
    EXPECT_NEAR(l->t80->hours, kT80Exp, 0.01 * kT80Exp);  // linear interpolation over 5 % steps

    // Too few readings: no figures.
    EXPECT_FALSE(figuresOf(Trace{{0.0}, {20.0}}).has_value());
    EXPECT_FALSE(figuresOf(Trace{{0.0, 1.0}, {std::nan(""), 20.0}}).has_value());
}

TEST(StabilityFigures, ALongTrackingTraceIsThinnedWithoutLosingItsFigures) {
    // A week of a point every 5 s (over 120 000 samples).
    const auto f = figuresOf(sampled(linear, 5.0 / 3600.0, 168.0 * 3.0, 0.0));
    ASSERT_TRUE(f.has_value());
    EXPECT_LE(f->samples, 4001);
    expectNear(f->t95, 100.0, 1e-3, "T95");
}

TEST(StabilityFigures, EnergyYieldHysteresisAndStabilisedOutput) {
    // 20 mW/cm² (200 W/m²) for a day: 4800 Wh/m²; six hours missing leave 18 h measured.
    const Trace day = sampled([](double) { return 20.0; }, 0.25, 24.0);
    EnergyYield y = energyYieldOf(day);
    EXPECT_NEAR(y.whPerM2, 4800.0, 1e-9);
    EXPECT_NEAR(y.perDay, 4800.0, 1e-9);
    Trace gap;
    for (std::size_t i = 0; i < day.hours.size(); ++i)
        if (day.hours[i] <= 9.0 || day.hours[i] >= 15.0) {
            gap.hours.push_back(day.hours[i]);
            gap.values.push_back(day.values[i]);
        }
    y = energyYieldOf(gap);
    EXPECT_NEAR(y.measuredHours, 18.0, 1e-9);
    EXPECT_NEAR(y.whPerM2, 3600.0, 1e-9);
    EXPECT_NEAR(y.perDay, 4800.0, 1e-9);

    EXPECT_NEAR(*hysteresisIndex(20.0, 18.0), 0.1, 1e-12);
    EXPECT_NEAR(*hysteresisIndex(20.0, 21.0), -0.05, 1e-12);
    EXPECT_FALSE(hysteresisIndex(0.0, 18.0).has_value());
    EXPECT_FALSE(hysteresisIndex(20.0, std::nan("")).has_value());

    // A hold of 100 s: the last 10 s alternate 9 and 11.
    Trace hold;
    for (int s = 0; s <= 100; ++s) {
        hold.hours.push_back(s / 3600.0);
        hold.values.push_back(s < 90 ? 5.0 : (s % 2 ? 9.0 : 11.0));
    }
    const auto out = stabilisedOutputOf(hold);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->samples, 11);
    EXPECT_NEAR(out->mean, (6 * 11.0 + 5 * 9.0) / 11.0, 1e-12);
    EXPECT_GT(out->relativeSpread, 0.09);
    EXPECT_FALSE(stabilisedOutputOf(Trace{}).has_value());
}
