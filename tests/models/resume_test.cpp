// Engines resumed after an interruption, against the simulated instrument on the virtual
// clock: the run's axis goes on from the original start, the schedule's slots stay where
// they were (the interruption's are not made up), and the interruption is a gap of the run
// reported once at its start.
#include <gtest/gtest.h>

#include "models/LifetimeModel.h"
#include "models/StabilisedModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/record_support.h"
#include "support/sim_support.h"

using namespace sunvexa;
using namespace sunvexa::models;
using testsupport::holdOf;

namespace {

struct Bench {
    VirtualClock clock;
    std::shared_ptr<sim::Instrument> inst =
        std::make_shared<sim::Instrument>(testsupport::quietSim(), &clock);
    kestrune::InstrumentContext context{sim::inProcessOpener(inst), &clock};
    std::vector<RunGap> gapsHeard;
    std::vector<double> reportsAt;  // clock time of each pass or reading reported
    Callbacks callbacks() {
        Callbacks c;
        c.gap_callback = [this](const RunGap& g) {
            EXPECT_TRUE(reportsAt.empty()) << "the interruption is reported before anything measured";
            gapsHeard.push_back(g);
        };
        return c;
    }
};

Series seriesOf(std::initializer_list<double> values) {
    LiveSeries<double> series;
    for (double v : values) series.append(v);
    return series.snapshot();
}

ResumePoint interruptedAt(double from, double elapsed) {
    ResumePoint p;
    p.gaps = {RunGap{100.0, 160.0, "rode through"},
              RunGap{from, elapsed, "the program ended before the run"}};
    p.elapsed = elapsed;
    return p;
}

void expectGaps(const Bench& bench, const RunOutcome& outcome, const ResumePoint& from) {
    ASSERT_EQ(bench.gapsHeard.size(), 1u);
    EXPECT_EQ(bench.gapsHeard[0].from, from.gaps.back().from);
    EXPECT_EQ(bench.gapsHeard[0].to, from.gaps.back().to);
    ASSERT_EQ(outcome.gaps.size(), 2u);
    EXPECT_EQ(outcome.gaps[0].cause, "rode through");
    EXPECT_EQ(outcome.gaps[1].cause, "the program ended before the run");
    EXPECT_TRUE(outcome.completedWithGaps());
}

}  // namespace

TEST(ResumedRun, LifetimeKeepsTheOriginalPassSlots) {
    // One hour, a pass every 10 min: slots 0, 600 ... 3600 s on the run's axis.
    struct Case {
        double elapsed;
        std::vector<double> due;  // the slots of the passes after the resume
    };
    const std::vector<Case> cases = {
        {1500.0, {1800.0, 2400.0, 3000.0, 3600.0}},  // the slots of the interruption are not made up
        {1800.0, {1800.0, 2400.0, 3000.0, 3600.0}},  // a slot due at the resume: at once
        {3590.0, {3600.0}},                          // the last pass is due exactly at the duration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        Bench bench;
        LifetimeModel model(bench.context);
        std::vector<LifetimePass> passes;
        QStringList holdsBeforeFirstPass;
        Callbacks callbacks = bench.callbacks();
        callbacks.pass_callback = [&](const LifetimePass& p) {
            passes.push_back(p);
            bench.reportsAt.push_back(bench.clock.now());
        };
        callbacks.message_callback = [&](const QString& m) {
            if (passes.empty() && m.startsWith("Holding at")) holdsBeforeFirstPass << m;
        };
        SettingsRecord r = testsupport::lifetimeRecord();
        r.section("JV").set("start_v", 0.0);
        r.section("JV").set("end_v", 0.2);
        r.section("LIFETIME").set("duration", 1.0);
        r.section("LIFETIME").set("interval", 10.0);
        r.section("LIFETIME").set("hold_v", 1LL);
        ResumePoint from = interruptedAt(1000.0, c.elapsed);
        // The last pass made: its maximum-power voltages hold the cells until the next one.
        LifetimePass last;
        MetricMap figures;
        figures.p_max_v = Figure{0.5, true};
        last.sweeps = {
            SweepRecord{SweepLabel::pixel(1), seriesOf({0.0}), seriesOf({0.0}), figures, 600.0, {}}};
        figures.p_max_v = Figure{0.3, true};
        last.sweeps.push_back(
            SweepRecord{SweepLabel::pixel(2), seriesOf({0.0}), seriesOf({0.0}), figures, 605.0, {}});
        from.lastPass = last;
        ASSERT_TRUE(model.resumeNextRun(from));
        const double clockAtStart = bench.clock.now();
        EXPECT_TRUE(model.measurement(r, callbacks));
        ASSERT_EQ(passes.size(), c.due.size());
        for (std::size_t k = 0; k < passes.size(); ++k) {
            // The pass's light reading opens it, on its slot of the original axis.
            ASSERT_TRUE(passes[k].stats && passes[k].stats->time);
            EXPECT_GE(*passes[k].stats->time, c.due[k]) << k;
            EXPECT_LT(*passes[k].stats->time, c.due[k] + 3.0) << k;
            ASSERT_TRUE(passes[k].sweeps.at(0).time);
            EXPECT_GE(*passes[k].sweeps[0].time, c.due[k]) << k;
            // The clock of the resumed run measures only what was left.
            EXPECT_NEAR(bench.reportsAt[k] - clockAtStart + c.elapsed, *passes[k].stats->time, 30.0);
        }
        expectGaps(bench, model.outcome(), from);
        EXPECT_EQ(holdsBeforeFirstPass,
                  c.due.front() > c.elapsed ? QStringList{"Holding at 0.4 V"} : QStringList());
        // The next run is a fresh one again: its first pass at 0 s.
        passes.clear();
        r.section("LIFETIME").set("duration", 0.0);
        bench.reportsAt.clear();
        bench.gapsHeard.clear();
        model.measurement(r, callbacks);
        EXPECT_TRUE(model.outcome().gaps.empty());
        EXPECT_TRUE(bench.gapsHeard.empty());
    }
}

TEST(ResumedRun, StabilisedHoldsTheCutShortPixelAgainOnItsReadingSlots) {
    // Pixels 1 and 2, one minute each, a reading every 10 s; pixel 1's hold was cut short
    // after its reading at 30 s.
    struct Case {
        double holdElapsed;
        std::vector<double> pixel1;  // every reading of pixel 1's hold, before and after
        int readingsMade;            // by the resumed run
    };
    const std::vector<Case> cases = {
        {45.0, {0.0, 10.0, 20.0, 30.0, 50.0, 60.0}, 2 + 7},
        // A slot due at the resume: at once, once the pixel is set up again (1.154 s of the
        // simulator's clock), stamped late as any late reading.
        {50.0, {0.0, 10.0, 20.0, 30.0, 51.154, 60.0}, 2 + 7},
        {75.0, {0.0, 10.0, 20.0, 30.0}, 7},  // its time was over: the next pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdElapsed);
        Bench bench;
        StabilisedModel model(bench.context);
        Callbacks callbacks = bench.callbacks();
        callbacks.hold_callback = [&](const StabilisedHold&) {
            bench.reportsAt.push_back(bench.clock.now());
        };
        SettingsRecord r = testsupport::stabilisedRecord();
        r.section("DEVICE").set("switching", 2LL);
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
        r.section("STABILISED").set("duration", 1.0);
        r.section("STABILISED").set("interval", 10.0);
        callbacks.switch_callback = [&](int) { model.setSwitchClicked(); };

        ResumePoint from = interruptedAt(30.0, c.holdElapsed);
        from.holdElapsed = c.holdElapsed;
        from.holds = {StabilisedHold{1, seriesOf({0.0, 10.0, 20.0, 30.0}), seriesOf({0.5, 0.5, 0.5, 0.5}),
                                     seriesOf({-0.01, -0.011, -0.012, -0.013})}};
        ASSERT_TRUE(model.resumeNextRun(from));
        const MeasuredRun result = model.measurement(r, callbacks);
        EXPECT_TRUE(model.outcome().isCompleted());
        const StabilisedHold one = holdOf(result, 1);
        ASSERT_EQ(one.time.size(), c.pixel1.size());
        for (std::size_t i = 0; i < c.pixel1.size(); ++i) EXPECT_NEAR(one.time[i], c.pixel1[i], 1e-6) << i;
        EXPECT_EQ(one.current_density[3], -0.013);  // the readings before are kept as they were
        const StabilisedHold two = holdOf(result, 2);
        ASSERT_EQ(two.time.size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(two.time[i], 10.0 * i, 1e-6) << i;
        EXPECT_EQ(bench.inst->commands().count("smu1 measure"), c.readingsMade);
        expectGaps(bench, model.outcome(), from);
    }
}
