// The progress of a run: the estimators against the engines on the simulated instrument
// and the virtual clock, the pace taken from the deliveries, and the texts.
#include "models/RunProgress.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "models/JVModel.h"
#include "models/LifetimeModel.h"
#include "models/StabilisedModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"

using namespace sunvexa;
using namespace sunvexa::models;

namespace {

// An engine of type Model on the simulated instrument, sharing the virtual clock with
// the progress it feeds: every report on unit_callback is one unit of work.
template <typename Model>
struct Rig {
    VirtualClock clock;
    std::shared_ptr<sim::Instrument> inst;
    Model model;
    RunProgress progress{clock};
    std::function<void()> onDelivery;

    Rig()
        : inst(std::make_shared<sim::Instrument>(quiet(), &clock)),
          model(kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock}) {}
    static sim::SimConfig quiet() {
        sim::SimConfig c;
        c.noise_scale = 0.0;
        return c;
    }
    // Runs the engine; returns the run's length on the clock.
    double run(const SettingsRecord& record, RunEstimate (*estimate)(const SettingsRecord&)) {
        Callbacks cb;
        cb.unit_callback = [this] {
            progress.unitDone();
            if (onDelivery) onDelivery();
        };
        const double start = clock.now();
        progress.start(estimate(record));
        model.measurement(record, cb);
        const double length = clock.now() - start;
        progress.finish(model.outcome().isCompleted());
        return length;
    }
};

}  // namespace

// The acceptance case: an hour of passes every ten minutes. After the first pass the time
// left is within 1 % of what the run then really takes; the bar never goes back and
// reaches 100 % only at the end.
TEST(RunProgress, OneHourLifetimeRunOnTheVirtualClock) {
    Rig<LifetimeModel> rig;
    std::vector<double> leftAfterPass, timeOfPass;
    std::vector<int> percents;
    rig.onDelivery = [&] {
        leftAfterPass.push_back(rig.progress.secondsLeft());
        timeOfPass.push_back(rig.clock.now());
        percents.push_back(rig.progress.percent());
    };
    SettingsRecord record = testsupport::lifetimeRecord();
    record.section("JV").set("settle_time", 0.2);
    record.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2, 3});
    const double start = rig.clock.now();
    rig.run(record, &estimateLifetime);
    const double end = rig.clock.now();

    ASSERT_EQ(timeOfPass.size(), 7u);  // passes at 0, 10, ..., 60 minutes
    const double truth = end - timeOfPass.front();
    EXPECT_NEAR(leftAfterPass.front(), truth, 0.01 * truth);
    EXPECT_GT(end - start, 3600.0);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
    EXPECT_LT(percents.back(), 100);
    EXPECT_EQ(rig.progress.percent(), 100);
    EXPECT_DOUBLE_EQ(rig.progress.elapsed(), end - start);
    EXPECT_TRUE(rig.progress.line().startsWith(QStringLiteral("100 % — Elapsed 1:0")));
}

// The settings' estimate before anything is measured is close to the engines' real time.
TEST(RunProgress, EstimatesFromTheSettingsAreClose) {
    {
        Rig<JVModel> rig;
        SettingsRecord r = testsupport::jvRecord();
        r.section("JV").set("settle_time", 0.1);
        r.section("JV").set("hysteresis", 1LL);
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
        const double length = rig.run(r, &estimateCharacterisation);
        EXPECT_NEAR(estimateCharacterisation(r).totalSeconds(), length, 0.1 * length);
    }
    {
        Rig<StabilisedModel> rig;
        SettingsRecord r = testsupport::stabilisedRecord();
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
        const double length = rig.run(r, &estimateStabilised);
        EXPECT_NEAR(estimateStabilised(r).totalSeconds(), length, 0.05 * length);
    }
    SettingsRecord life = testsupport::lifetimeRecord();
    life.section("LIFETIME").set("interval", 0.0);  // back to back for the duration
    const RunEstimate e = estimateLifetime(life);
    EXPECT_NEAR(e.totalSeconds(), 3600.0 + e.unitSeconds, 1e-9);
    // A record the engine would refuse cannot be estimated.
    SettingsRecord broken = testsupport::jvRecord();
    broken.section("JV").set("inc_v", QStringLiteral("fast"));
    EXPECT_FALSE(estimateCharacterisation(broken).known());
}

// The pace replaces the settings' guess; a slower pace lengthens the run without moving
// the bar back, and the time left follows the pace.
TEST(RunProgress, PaceFromTheDeliveries) {
    VirtualClock clock;
    RunProgress p(clock);
    RunEstimate e;
    e.units = 100;
    e.unitSeconds = 1.0;
    p.start(e);
    for (int i = 0; i < 50; ++i) {
        clock.advance(1.0);
        p.unitDone();
    }
    EXPECT_EQ(p.percent(), 50);
    EXPECT_DOUBLE_EQ(p.secondsLeft(), 50.0);
    // Ten units at three seconds: the pace becomes 80 s / 60 units.
    for (int i = 0; i < 10; ++i) {
        clock.advance(3.0);
        p.unitDone();
    }
    EXPECT_NEAR(p.secondsLeft(), 100 * 80.0 / 60 - 80.0, 1e-9);
    EXPECT_GE(p.percent(), 50);  // 80 / 133 s is 60 %
    EXPECT_EQ(p.percent(), 60);
    // Nothing delivered for long: the bar stops short of the end.
    clock.advance(1000.0);
    EXPECT_EQ(p.percent(), 99);
    EXPECT_DOUBLE_EQ(p.secondsLeft(), 0.0);
}

TEST(RunProgress, StopAndTexts) {
    // 08:00 local time: the end of a two-hour run is shown as a clock time of the day,
    // days away with its date.
    const QDateTime eight(QDate(2026, 3, 10), QTime(8, 0));
    VirtualClock clock(0.0, double(eight.toSecsSinceEpoch()));
    RunProgress p(clock);
    RunEstimate timed;
    timed.fixedSeconds = 3 * 86400.0;
    p.start(timed);
    EXPECT_EQ(p.line(), "0 % — Elapsed 0:00:00, 3 d 00:00:00 left, ends at 2026-03-13 08:00");
    timed.fixedSeconds = 7200.0;
    p.start(timed);
    clock.advance(1800.0);
    EXPECT_EQ(p.line(), "25 % — Elapsed 0:30:00, 1:30:00 left, ends at 10:00");
    p.stopRequested();
    clock.advance(2.0);
    EXPECT_EQ(p.line(), "25 % — Elapsed 0:30:02, stopping…");
    p.finish(false);
    EXPECT_EQ(p.percent(), 25);
    EXPECT_EQ(p.line(), "25 % — Elapsed 0:30:02");

    // Nothing known: the elapsed time alone.
    p.start(RunEstimate());
    clock.advance(5.0);
    EXPECT_EQ(p.line(), "Elapsed 0:00:05");

    const std::vector<std::pair<double, QString>> durations = {
        {0.4, "0:00:00"}, {59.6, "0:01:00"}, {3600.0 * 25 + 61, "1 d 01:01:01"}, {-3.0, "0:00:00"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(durationText(seconds), text) << seconds;
}
