// The Stabilised Current engine against the simulated instrument on the virtual clock:
// the reading schedule, the exact commands and waits of a run, stops, and the endings
// after faults (data kept, output off).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <utility>

#include "models/StabilisedModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/record_support.h"

using namespace sunvexa;
using namespace sunvexa::models;
using testsupport::contentsOf;
using testsupport::holdOf;

namespace {

sim::SimConfig quiet() {
    sim::SimConfig c;
    c.noise_scale = 0.0;
    return c;
}

struct Rig {
    VirtualClock clock;
    std::shared_ptr<sim::Instrument> inst;
    StabilisedModel model;
    QStringList order;  // "next:1", "switch:1", "message:...", "data"
    QStringList messages;
    std::vector<StabilisedHold> data;
    std::function<void(const StabilisedHold&)> onData;
    std::function<void(int)> onSwitch;  // default: acknowledge at once

    explicit Rig(sim::SimConfig cfg = quiet(),
                 std::function<kestrune::ConnectionOpener(kestrune::ConnectionOpener)> wrap = {})
        : inst(std::make_shared<sim::Instrument>(cfg, &clock)),
          model(kestrune::InstrumentContext{
              wrap ? wrap(sim::inProcessOpener(inst)) : sim::inProcessOpener(inst), &clock}) {}

    Callbacks callbacks() {
        Callbacks cb;
        cb.message_callback = [this](const QString& m) {
            order << "message:" + m;
            messages << m;
        };
        cb.hold_callback = [this](const StabilisedHold& d) {
            order << "data";
            data.push_back(d);
            if (onData) onData(d);
        };
        cb.switch_callback = [this](int p) {
            order << "switch:" + QString::number(p);
            if (onSwitch)
                onSwitch(p);
            else
                model.setSwitchClicked();
        };
        cb.next_callback = [this](const SweepLabel& l) { order << "next:" + l.text(); };
        return cb;
    }
    MeasuredRun run(const SettingsRecord& r) { return model.measurement(r, callbacks()); }
    int count(const QString& c) const { return inst->commands().count(c); }
};

SettingsRecord record(std::function<void(SettingsRecord&)> change = {}) {
    SettingsRecord r = testsupport::stabilisedRecord();
    if (change) change(r);
    return r;
}

void manual(SettingsRecord& r) { r.section("DEVICE").set("switching", 2LL); }

std::vector<double> values(const Series& series) { return series.toVector(); }

// An opener whose listed opens (1-based) fail, as a dropped connection; the others work.
std::function<kestrune::ConnectionOpener(kestrune::ConnectionOpener)> failingOpens(std::set<int> failing) {
    return [failing](kestrune::ConnectionOpener inner) -> kestrune::ConnectionOpener {
        auto count = std::make_shared<int>(0);
        return [inner, failing, count](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
            if (failing.count(++*count)) throw CommunicationError("connection to " + a + " closed");
            return inner(a, p);
        };
    };
}

}  // namespace

TEST(StabilisedModel, ReadingSchedule) {
    struct Case {
        double minutes, interval, replyDelay;
        std::vector<double> stamps;
    };
    const std::vector<Case> cases = {
        {0.5, 10.0, 0.0, {0.0, 10.0, 20.0, 30.0}},
        {0.1, 10.0, 0.0, {0.0, 10.0}},  // an interval longer than the total time
        {0.5, 7.0, 0.0, {0.0, 7.0, 14.0, 21.0, 28.0, 35.0}},
        // Readings that take 12 s follow back to back; the last stamp is the first past 30 s.
        {0.5, 10.0, 12.0, {0.0, 12.001, 24.002, 36.003}},
    };
    for (const auto& c : cases) {
        sim::SimConfig cfg = quiet();
        cfg.reply_delay = c.replyDelay;
        Rig rig(cfg);
        const MeasuredRun result = rig.run(record([&](SettingsRecord& r) {
            manual(r);
            r.section("STABILISED").set("duration", c.minutes);
            r.section("STABILISED").set("interval", c.interval);
        }));
        const std::vector<double> stamps = values(holdOf(result, 1).time);
        ASSERT_EQ(stamps.size(), c.stamps.size()) << c.minutes << " " << c.interval;
        for (std::size_t i = 0; i < stamps.size(); ++i) EXPECT_NEAR(stamps[i], c.stamps[i], 1e-5) << i;
        EXPECT_EQ(rig.count("smu1 measure"), int(c.stamps.size()));
        EXPECT_TRUE(rig.model.outcome().isCompleted());
    }
    // Interval 0: back to back, each reading one connection and one exchange (1 ms pause).
    Rig rig;
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        manual(r);
        r.section("STABILISED").set("duration", 0.01);
        r.section("STABILISED").set("interval", 0.0);
    }));
    const std::vector<double> stamps = values(holdOf(result, 1).time);
    ASSERT_GT(stamps.size(), 500u);
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_NEAR(stamps[i] - stamps[i - 1], 0.001, 1e-9);
    EXPECT_LE(stamps[stamps.size() - 2], 0.6);
    EXPECT_GE(stamps.back() + 0.001, 0.6);
}

// The whole command sequence of a one-pixel automated run on an inverted device with a
// fixed range and the shutter: every text, every wait, a new connection per operation.
TEST(StabilisedModel, AutomatedInvertedRunCommandsAndWaits) {
    Rig rig;
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        r.section("STABILISED").set("voltage", 0.6);
        r.section("STABILISED").set("duration", 0.25);
        r.section("STABILISED").set("shutter", 1LL);
        r.section("DEVICE").set("inverted", 1LL);
        r.section("SYSTEM").set("i_range", 3LL);
        r.section("SYSTEM").set("osr", 8LL);
    }));

    testsupport::ExpectedRun want;
    want.lightTemp();
    want.prepare("smu1", 3, 9, "-0.6", 1);
    const std::size_t prepared = want.steps.size();
    for (int i = 0; i < 3; ++i) {  // at 0, 10 and 20 s: the last one is the first past 15 s
        want.begin();
        want.add("smu1 measure");
    }
    want.switchOff("smu1");
    want.expectLog(rig.inst->commandLog());

    // Set-up and switch-off waits exactly; between them the hold's short polls.
    const std::vector<double> before = want.sleeps(0, prepared);
    const std::vector<double> after = want.sleeps(prepared + 3);
    const std::vector<double> sleeps = rig.clock.sleeps();
    ASSERT_GT(sleeps.size(), before.size() + after.size());
    EXPECT_EQ(std::vector<double>(sleeps.begin(), sleeps.begin() + before.size()), before);
    EXPECT_EQ(std::vector<double>(sleeps.end() - after.size(), sleeps.end()), after);
    double held = 0.0;
    for (std::size_t i = before.size(); i < sleeps.size() - after.size(); ++i) {
        EXPECT_LE(sleeps[i], 0.001);
        held += sleeps[i];
    }
    EXPECT_NEAR(held, 20.001, 1e-6);  // to the third reading, plus its own pause

    // The operator's signs: the instrument holds -0.6 V, the data shows +0.6 V.
    const StabilisedHold pixel = holdOf(result, 1);
    for (double v : values(pixel.voltage)) EXPECT_DOUBLE_EQ(v, 0.6);
    EXPECT_EQ(values(pixel.current_density).size(), 3u);
    EXPECT_EQ(contentsOf(result), QStringList({"light_temp", "1"}));
    ASSERT_TRUE(result.lightTemp.has_value());
    EXPECT_EQ(result.lightTemp->light.size(), 10);
    // After the hold: the power over its last tenth (here the reading at 20 s alone).
    const double power = -0.6 * values(pixel.current_density).back() * 1000.0;
    EXPECT_EQ(rig.messages,
              QStringList(
                  {"Measuring pixel 1", "Pixel 1 stabilised power output: " + QString::number(power, 'f', 3) +
                                            " mW/cm<sup>2</sup> (spread 0.00 %) at 0.6 V"}));
    EXPECT_FALSE(rig.inst->outputEnabled(1));
}

TEST(StabilisedModel, ManualPixelsInOrderWithOneRangeSearchEach) {
    Rig rig;
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        manual(r);
        r.section("SYSTEM").set("i_range", 0LL);
        r.section("STABILISED").set("duration", 0.1);
        r.section("DEVICE").set("pixel_list", std::vector<long long>{3, 1});
    }));
    EXPECT_EQ(contentsOf(result), QStringList({"3", "1"}));  // no light and temperature record
    EXPECT_EQ(rig.order.mid(0, 5),
              QStringList({"next:3", "switch:3", "message:Measuring pixel 3", "data", "data"}));
    EXPECT_TRUE(rig.order[5].startsWith("message:Pixel 3 stabilised power output: "));
    EXPECT_EQ(rig.order.mid(6, 3), QStringList({"next:1", "switch:1", "message:Measuring pixel 1"}));
    // Each live payload is the whole entry as it was when sent.
    ASSERT_EQ(rig.data.size(), 4u);
    EXPECT_EQ(rig.data[0].time.size(), 1u);
    EXPECT_EQ(rig.data[1].current_density.size(), 2u);

    const QStringList cmds = rig.inst->commands();
    const int on = cmds.indexOf("smu1 set enabled 1");
    EXPECT_EQ(cmds.mid(on + 1, 3),
              QStringList({"smu1 set range 1", "smu1 set voltage 0.5", "smu1 get error"}));
    const int firstMeasure = cmds.indexOf("smu1 measure");
    EXPECT_EQ(cmds.mid(firstMeasure, 2), QStringList({"smu1 measure", "smu1 measure"}));
    EXPECT_EQ(cmds.mid(firstMeasure + 2, 2), QStringList({"smu1 set voltage 0", "smu1 set enabled False"}));
    EXPECT_EQ(rig.count("smu1 set enabled False"), 2);
}

TEST(StabilisedModel, StopEndsTheRunWithTheOutputOff) {
    // During the hold: the entry keeps its readings, later pixels are not begun.
    {
        Rig rig;
        rig.onData = [&](const StabilisedHold& d) {
            if (d.time.size() == 2) rig.model.setStop();
        };
        const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
            manual(r);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
        }));
        EXPECT_EQ(contentsOf(result), QStringList({"1"}));
        EXPECT_EQ(values(holdOf(result, 1).time).size(), 2u);
        EXPECT_FALSE(rig.order.contains("next:2"));
        EXPECT_FALSE(rig.inst->outputEnabled(1));
        EXPECT_TRUE(rig.model.outcome().isStopped());
        // Switched off right after the stop: within a poll step of the last reading.
        const auto log = rig.inst->commandLog();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3].command, "smu1 measure");
        EXPECT_EQ(log[log.size() - 2].command, "smu1 set voltage 0");
        EXPECT_LE(log[log.size() - 2].time - log[log.size() - 3].time, 0.0021);
    }
    // While the pixel prompt is open: the wait ends at once, nothing more is prepared.
    {
        Rig rig;
        std::atomic<bool> asked{false};
        rig.onSwitch = [&](int) { asked = true; };
        std::thread engine([&] { rig.run(record(manual)); });
        for (int i = 0; i < 10000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(asked.load());
        rig.model.setStop();
        engine.join();
        EXPECT_TRUE(rig.model.lastResult().isEmpty());
        EXPECT_FALSE(rig.messages.contains("Measuring pixel 1"));
        EXPECT_EQ(rig.count("smu1 set enabled 1"), 0);
        EXPECT_TRUE(rig.model.outcome().isStopped());
    }
    // Stop and the prompt's closing together (Stop closes the prompt): Stop wins.
    {
        Rig rig;
        rig.onSwitch = [&](int) {
            rig.model.setStop();
            rig.model.setSwitchClicked();
        };
        rig.run(record(manual));
        EXPECT_EQ(rig.count("smu1 set enabled 1"), 0);
        EXPECT_FALSE(rig.messages.contains("Measuring pixel 1"));
    }
}

TEST(StabilisedModel, FaultsKeepThePointsAndSwitchOff) {
    struct Case {
        const char* name;
        std::set<int> failingOpens;  // manual run: open 1 prepares, 2.. read, then switch-off
        QStringList keys;
        std::size_t points;
        bool switchedOffAfter;  // a switch-off on a later connection went through
    };
    const std::vector<Case> cases = {
        {"prepare", {1}, {}, 0, true},
        {"third reading", {4}, {"1"}, 2, true},
        {"everything after the second reading", {4, 5, 6}, {"1"}, 2, false},
        {"end-of-pixel switch-off", {6}, {"1"}, 4, true},
    };
    for (const auto& c : cases) {
        Rig rig(quiet(), failingOpens(c.failingOpens));
        const MeasuredRun result = rig.run(record(manual));
        EXPECT_EQ(contentsOf(result), c.keys) << c.name;
        if (!c.keys.isEmpty()) {
            EXPECT_EQ(values(holdOf(result, 1).time).size(), c.points) << c.name;
        }
        EXPECT_EQ(rig.messages.last(), "Error communicating with system.") << c.name;
        EXPECT_TRUE(rig.model.outcome().isFault()) << c.name;
        EXPECT_EQ(rig.model.outcome().message, "Error communicating with system.") << c.name;
        EXPECT_EQ(rig.count("smu1 set enabled False") > 0, c.switchedOffAfter) << c.name;
        if (c.switchedOffAfter) {
            EXPECT_FALSE(rig.inst->outputEnabled(1)) << c.name;
        }
    }
    // The light and temperature reading fails: nothing measured, the short message.
    {
        Rig rig(quiet(), failingOpens({1}));
        EXPECT_TRUE(rig.run(record()).isEmpty());
        EXPECT_EQ(rig.messages, QStringList({"Error communicating with system."}));
    }
    // No device holder: its message, the output off, only the light and temperature record.
    {
        sim::SimConfig cfg = quiet();
        cfg.device_holder = false;
        Rig rig(cfg);
        const MeasuredRun result = rig.run(record());
        EXPECT_EQ(contentsOf(result), QStringList({"light_temp"}));
        EXPECT_EQ(rig.messages, QStringList({"No device holder detected."}));
        EXPECT_EQ(rig.count("smu1 set enabled False"), 1);
        EXPECT_EQ(rig.model.outcome().message, "No device holder detected.");
    }
    // A reply that is not a reading is a communication fault: the readings before it are
    // the result, and the output is off.
    {
        Rig rig;
        rig.onData = [&](const StabilisedHold& d) {
            if (d.time.size() == 2) {
                sim::SimConfig cfg = rig.inst->config();
                cfg.malformed_replies = true;
                rig.inst->setConfig(cfg);
            }
        };
        MeasuredRun result;
        EXPECT_NO_THROW(result = rig.run(record(manual)));
        EXPECT_EQ(values(holdOf(result, 1).time).size(), 2u);
        EXPECT_FALSE(rig.inst->outputEnabled(1));
        EXPECT_TRUE(rig.model.outcome().isFault());
        EXPECT_EQ(rig.model.outcome().message, "Error communicating with system.");
        EXPECT_EQ(rig.messages.count("Error communicating with system."), 1);
    }
    // A reading the instrument cannot give (a fixed range far too small) is named as what
    // it is, not as a communication failure; the output ends off.
    {
        Rig rig;
        const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
            manual(r);
            r.section("SYSTEM").set("i_range", 5LL);
        }));
        EXPECT_EQ(values(holdOf(result, 1).time).size(), 0u);
        EXPECT_TRUE(rig.model.outcome().isFault());
        EXPECT_EQ(rig.model.outcome().message,
                  "Pixel 1 gave no reading at 0.0 s (out of range or current compliance).");
        EXPECT_FALSE(rig.messages.contains("Error communicating with system."));
        EXPECT_FALSE(rig.inst->outputEnabled(1));
    }
    // A light reading that is not a number ends the run the same way, before any pixel.
    {
        sim::SimConfig cfg = quiet();
        cfg.malformed_replies = true;
        Rig rig(cfg);
        MeasuredRun result;
        EXPECT_NO_THROW(result = rig.run(record()));
        EXPECT_TRUE(result.holds.empty());
        EXPECT_TRUE(rig.model.outcome().isFault());
        EXPECT_EQ(rig.model.outcome().message, "Error communicating with system.");
        EXPECT_FALSE(rig.inst->outputEnabled(1));
    }
}

TEST(StabilisedModel, RejectedSettingsSendNothing) {
    struct Case {
        std::function<void(SettingsRecord&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](SettingsRecord& r) { r.section("SYSTEM").set("smu_no", 2LL); }, "No voltage source selected."},
        {[](SettingsRecord& r) { r.section("STABILISED").set("interval", -1.0); }, ""},
        {[](SettingsRecord& r) { r.section("STABILISED").set("duration", 0.0); }, ""},
        {[](SettingsRecord& r) { r.section("STABILISED").set("voltage", std::nan("")); }, ""},
        {[](SettingsRecord& r) { r.section("DEVICE").set("pixel_list", std::vector<long long>{13}); }, ""},
        {[](SettingsRecord& r) { r.section("DEVICE").set("pixel_list", std::vector<long long>{}); }, ""},
        {[](SettingsRecord& r) { r.section("SYSTEM").set("i_range", 6LL); }, ""},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.run(record(c.change));
        const RunOutcome& outcome = rig.model.outcome();
        EXPECT_TRUE(outcome.refusedBeforeAnyCommand()) << c.message.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.message, c.message);
        }
        EXPECT_TRUE(rig.inst->commands().isEmpty());
        EXPECT_FALSE(rig.model.stopped());  // a refusal is no stop
    }
}

// Riding through a drop-out of 3 minutes in a 20-minute hold: one gap with no reading in
// it, the pixel held again and the readings going on on their schedule; without the
// option the drop-out ends the run with the readings before it kept. With the operator
// connecting the pixels the holding again sends set-commands only, which no silence
// refuses: the instrument is back only once it answers.
TEST(StabilisedModel, RidesThroughADropOutWhenAsked) {
    for (const auto& [minutes, switching] : {std::pair{10.0, 0}, {0.0, 0}, {10.0, 2}}) {
        SCOPED_TRACE(QStringLiteral("%1 min, switching %2").arg(minutes).arg(switching).toStdString());
        sim::SimConfig cfg = quiet();
        cfg.reply_bound = 10.0;
        const double silentFrom = VirtualClock().now() + 600.0, silentTo = silentFrom + 180.0;
        cfg.silences = {{silentFrom, silentTo}};
        Rig rig(cfg);
        const MeasuredRun result = rig.run(record([&](SettingsRecord& r) {
            r.section("STABILISED").set("duration", 20.0);
            r.section("STABILISED").set("interval", 10.0);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1});
            r.section("DEVICE").set("switching", (long long)switching);
            if (minutes > 0) r.section("STABILISED").set("ride_through", minutes);
        }));
        const RunOutcome& outcome = rig.model.outcome();
        ASSERT_EQ(result.holds.size(), 1u);
        const std::vector<double> times = values(result.holds[0].time);
        ASSERT_FALSE(times.empty());
        if (minutes == 0.0) {
            EXPECT_TRUE(outcome.isFault());
            EXPECT_TRUE(outcome.gaps.empty());
            EXPECT_LT(times.back(), 600.0);
            continue;
        }
        EXPECT_TRUE(outcome.completedWithGaps()) << outcome.text().toStdString();
        ASSERT_EQ(outcome.gaps.size(), 1u);
        const RunGap& gap = outcome.gaps[0];
        std::size_t after = 0;
        for (double t : times) {
            // Seconds of the hold, which began a few seconds into the run.
            EXPECT_FALSE(t > gap.from && t < gap.to - 5.0) << t;
            // On the schedule's slots, none twice.
            EXPECT_NEAR(std::remainder(t, 10.0), 0.0, 0.5) << t;
            if (t > gap.to) ++after;
        }
        EXPECT_EQ(std::set<double>(times.begin(), times.end()).size(), times.size());
        EXPECT_GE(times.back(), 1200.0);
        // Every slot from the answer on to the end of the 20 minutes (the hold began a few
        // seconds into the run, and the last try may come up to a back-off step late).
        EXPECT_GE(after, std::size_t((1200.0 - gap.to) / 10.0) - 1);
        EXPECT_FALSE(rig.inst->outputEnabled(1));
    }
}
