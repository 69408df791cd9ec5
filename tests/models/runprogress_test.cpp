// The progress of a run: what the settings alone foretell against the engines on the
// simulated instrument and the virtual clock, the operator's waits, and the texts. The
// estimates after the first pixel or pass are tested through the run session
// (tests/run/progress_test.cpp).
#include "models/RunProgress.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "models/JVModel.h"
#include "models/LifetimeModel.h"
#include "models/StabilisedModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/progress_support.h"

using namespace sunvexa;
using namespace sunvexa::models;

namespace {

// How long `Model` really takes for `record` on the quiet simulated instrument.
template <typename Model>
double lengthOfRun(const SettingsRecord& record) {
    VirtualClock clock;
    sim::SimConfig quiet;
    quiet.noise_scale = 0.0;
    auto inst = std::make_shared<sim::Instrument>(quiet, &clock);
    Model model(kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock});
    Callbacks answering;  // the pixel prompts of switching by hand are answered at once
    answering.switch_callback = [&model](int) { model.setSwitchClicked(); };
    const double start = clock.now();
    model.measurement(record, answering);
    EXPECT_TRUE(model.outcome().isCompleted());
    return clock.now() - start;
}

}  // namespace

// Before anything is measured, the protocol's floor (the engines' waits and exchanges) is
// close to what the engines take when ranges do not change.
TEST(RunEstimate, TheFloorFromTheSettingsIsClose) {
    struct Case {
        const char* name;
        std::function<double(const SettingsRecord&)> run;
        Estimator estimate;
        SettingsRecord record;
    };
    SettingsRecord jv = testsupport::jvRecord();
    jv.section("JV").set("settle_time", 0.1);
    jv.section("JV").set("hysteresis", 1LL);
    jv.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
    SettingsRecord manual = jv;
    manual.section("DEVICE").set("switching", 2LL);
    SettingsRecord stab = testsupport::stabilisedRecord();
    stab.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
    SettingsRecord life = testsupport::lifetimeRecord();
    life.section("LIFETIME").set("duration", 0.1);
    life.section("LIFETIME").set("interval", 0.0);  // passes back to back for 6 minutes
    life.section("JV").set("settle_time", 0.5);
    const Case cases[] = {
        {"Characterisation on the riser board", &lengthOfRun<JVModel>, &estimateCharacterisation, jv},
        {"Characterisation switched by hand", &lengthOfRun<JVModel>, &estimateCharacterisation, manual},
        {"Stabilised Current", &lengthOfRun<StabilisedModel>, &estimateStabilised, stab},
        {"Lifetime, passes back to back", &lengthOfRun<LifetimeModel>, &estimateLifetime, life},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto estimate = c.estimate(c.record);
        ASSERT_TRUE(estimate);
        const double length = c.run(c.record);
        EXPECT_NEAR(estimate->secondsLeft(0.0), length, 0.05 * length);
    }
    // A record the engine would refuse cannot be estimated.
    SettingsRecord broken = testsupport::jvRecord();
    broken.section("JV").set("inc_v", QStringLiteral("fast"));
    EXPECT_FALSE(estimateCharacterisation(broken));
    broken = testsupport::jvRecord();
    broken.section("JV").set("inc_v", 0.0);
    EXPECT_FALSE(estimateCharacterisation(broken));
}

// A wait for the operator is no progress: the line says what the run waits for, the bar
// and the time left stand still, and the wait is not work (the time left afterwards is what
// it was before). The percentage agrees with the time left.
TEST(RunProgress, AWaitForTheOperatorIsNoProgress) {
    VirtualClock clock;
    RunProgress p(clock);
    const Callbacks watch = p.watch();
    p.start(testsupport::timedEstimate(100.0));
    clock.advance(20.0);
    EXPECT_EQ(p.percent(), 20);
    EXPECT_DOUBLE_EQ(p.secondsLeft(), 80.0);

    watch.switchPixel(2);
    EXPECT_EQ(p.waitingForPixel(), 2);
    clock.advance(300.0);
    EXPECT_EQ(p.percent(), 20);
    EXPECT_DOUBLE_EQ(p.secondsLeft(), 80.0);
    EXPECT_TRUE(p.line().startsWith(QStringLiteral("20 % — Elapsed 0:05:20, waiting for pixel 2")))
        << p.line().toStdString();

    p.pixelConnected();
    EXPECT_EQ(p.waitingForPixel(), 0);
    clock.advance(40.0);
    EXPECT_DOUBLE_EQ(p.secondsLeft(), 40.0);
    // 360 s elapsed with 40 s left.
    EXPECT_EQ(p.percent(), 90);
    EXPECT_TRUE(p.line().contains(QStringLiteral("Elapsed 0:06:00, 0:00:40 left"))) << p.line().toStdString();

    // A report of the engine also ends a wait (its prompt was answered elsewhere), and a
    // stop during a wait says "stopping…".
    watch.switchPixel(3);
    clock.advance(10.0);
    watch.sweep(SweepRecord());
    EXPECT_EQ(p.waitingForPixel(), 0);
    EXPECT_DOUBLE_EQ(p.secondsLeft(), 40.0);
    watch.switchPixel(4);
    p.stopRequested();
    EXPECT_TRUE(p.line().endsWith(QStringLiteral("stopping…"))) << p.line().toStdString();
}

TEST(RunProgress, StopAndTexts) {
    // 08:00 local time: the end of a two-hour run is shown as a clock time of the day,
    // days away with its date.
    const QDateTime eight(QDate(2026, 3, 10), QTime(8, 0));
    VirtualClock clock(0.0, double(eight.toSecsSinceEpoch()));
    RunProgress p(clock);
    p.start(testsupport::timedEstimate(3 * 86400.0));
    EXPECT_EQ(p.line(), "0 % — Elapsed 0:00:00, 3 d 00:00:00 left, ends at 2026-03-13 08:00");
    p.start(testsupport::timedEstimate(7200.0));
    clock.advance(1800.0);
    EXPECT_EQ(p.line(), "25 % — Elapsed 0:30:00, 1:30:00 left, ends at 10:00");
    p.stopRequested();
    clock.advance(2.0);
    EXPECT_EQ(p.line(), "25 % — Elapsed 0:30:02, stopping…");
    p.finish(false);
    EXPECT_EQ(p.percent(), 25);
    EXPECT_EQ(p.line(), "25 % — Elapsed 0:30:02");

    // A run that outlasts its estimate stops short of the end until it has completed.
    p.start(testsupport::timedEstimate(10.0));
    clock.advance(15.0);
    EXPECT_EQ(p.percent(), 99);
    p.finish(true);
    EXPECT_EQ(p.line(), "100 % — Elapsed 0:00:15");

    // Nothing known: the elapsed time alone.
    p.start(nullptr);
    clock.advance(5.0);
    EXPECT_EQ(p.line(), "Elapsed 0:00:05");

    const std::vector<std::pair<double, QString>> durations = {
        {0.4, "0:00:00"}, {59.6, "0:01:00"}, {3600.0 * 25 + 61, "1 d 01:01:01"}, {-3.0, "0:00:00"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(durationText(seconds), text) << seconds;
}
