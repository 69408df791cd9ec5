// The Lifetime engine against the simulated instrument (and the scripted one where exact
// replies matter), on the virtual clock.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <set>

#include "base/TextForms.h"
#include "models/LifetimeModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/record_support.h"

using namespace sunvexa;
using namespace sunvexa::models;
using testsupport::contentsOf;
using testsupport::sweepOf;

namespace {

// A clock that runs a hook once when a sleep of the schedule's poll length reaches a
// given time, so a stop can arrive while the engine waits between passes.
class HookClock final : public Clock {
public:
    double now() const override { return inner.now(); }
    void sleep(double seconds) override {
        inner.sleep(seconds);
        if (hook && seconds == 0.01 && inner.now() >= hookAt) {
            auto h = std::move(hook);
            hook = nullptr;
            h();
        }
    }
    double wallTime() const override { return inner.wallTime(); }

    VirtualClock inner;
    double hookAt = 0.0;
    std::function<void()> hook;
};

struct Rig {
    HookClock clock;
    std::shared_ptr<sim::Instrument> inst;
    LifetimeModel model;
    QStringList messages;
    std::vector<LifetimePass> passes;
    std::vector<double> passTimes;  // clock time of each data callback
    QStringList live;               // sweeps on sweep_callback, "label:points"

    explicit Rig(sim::SimConfig cfg = quiet(),
                 std::function<kestrune::ConnectionOpener(kestrune::ConnectionOpener)> wrap = {})
        : inst(std::make_shared<sim::Instrument>(cfg, &clock)),
          model(kestrune::InstrumentContext{
              wrap ? wrap(sim::inProcessOpener(inst)) : sim::inProcessOpener(inst), &clock}) {}

    static sim::SimConfig quiet() {
        sim::SimConfig c;
        c.noise_scale = 0.0;
        return c;
    }
    Callbacks callbacks() {
        Callbacks cb;
        cb.message_callback = [this](const QString& m) { messages << m; };
        cb.pass_callback = [this](const LifetimePass& d) {
            passes.push_back(d);
            passTimes.push_back(clock.now());
        };
        cb.sweep_callback = [this](const SweepRecord& m) {
            live << m.label.text() + ":" + QString::number(m.voltage.size());
        };
        return cb;
    }
    bool run(const SettingsRecord& r) { return model.measurement(r, callbacks()); }
    int count(const QString& command) const { return inst->commands().count(command); }
    QStringList holding() const { return messages.filter(QRegularExpression("^Holding at ")); }
};

// A short manual-switching run: 0 V to 0.2 V by 0.1 (three points), fixed range.
SettingsRecord record(std::function<void(SettingsRecord&)> change = {}) {
    SettingsRecord r = testsupport::lifetimeRecord();
    r.section("JV").set("start_v", 0.0);
    r.section("JV").set("end_v", 0.2);
    if (change) change(r);
    return r;
}

void manual(SettingsRecord& r) { r.section("DEVICE").set("switching", 2LL); }

// Opens whose number (1-based) is in `failing` fail with a communication failure.
kestrune::ConnectionOpener failingOpens(kestrune::ConnectionOpener inner, std::set<int> failing) {
    auto count = std::make_shared<int>(0);
    return [inner, failing, count](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        if (failing.count(++*count)) throw CommunicationError("could not open " + a);
        return inner(a, p);
    };
}

}  // namespace

TEST(LifetimeModel, PassSchedule) {
    struct Case {
        double hours, minutes;
        int passes, holds;
    };
    const std::vector<Case> cases = {
        {1.0, 10.0, 7, 7},  // 0, 10, ... 60 min: the last test before 60 min measured less than an hour
        {0.0, 10.0, 0, 0},  // output on and off again, no pass
    };
    for (const auto& c : cases) {
        Rig rig;
        const bool done = rig.run(record([&](SettingsRecord& r) {
            r.section("LIFETIME").set("duration", c.hours);
            r.section("LIFETIME").set("interval", c.minutes);
        }));
        EXPECT_TRUE(done);
        EXPECT_TRUE(rig.model.outcome().isCompleted());
        ASSERT_EQ(int(rig.passes.size()), c.passes) << c.hours;
        EXPECT_EQ(rig.holding().size(), c.holds);
        for (int k = 0; k < c.passes; ++k) {
            // The pass starts on its schedule (the first one after the set-up); its light
            // reading comes first, after the board reset.
            ASSERT_TRUE(rig.passes[k].stats.has_value());
            const double t = rig.passes[k].stats->time.value_or(-1.0);
            EXPECT_GE(t, 600.0 * k);
            EXPECT_LT(t, 600.0 * k + 3.0);
            EXPECT_EQ(contentsOf(rig.passes[k]), QStringList({"1", "stats"}));
        }
        EXPECT_EQ(rig.count("smu1 set enabled 1"), 1 + 2 * c.passes);  // start, each pixel, each hold
        EXPECT_FALSE(rig.inst->outputEnabled(1));
        EXPECT_EQ(rig.inst->commands().mid(rig.inst->commands().lastIndexOf("smu1 set enabled False"), 2),
                  QStringList({"smu1 set enabled False", "smartio set direction ppins 0 0"}));
    }
}

TEST(LifetimeModel, BackToBackPassesWithoutHold) {
    Rig rig;
    rig.run(record([](SettingsRecord& r) {
        r.section("LIFETIME").set("duration", 0.01);  // 36 s
        r.section("LIFETIME").set("interval", 0.0);
        r.section("SYSTEM").set("i_range", 3LL);
    }));
    const int n = int(rig.passes.size());
    ASSERT_GE(n, 3);
    EXPECT_TRUE(rig.holding().isEmpty());
    EXPECT_EQ(rig.count("smu1 set range 1"), 0);
    // Each pass ends its pixel with a switch-off; the run adds the final one.
    EXPECT_EQ(rig.count("smu1 set enabled False"), n + 1);
    // The pass that started before 36 s is followed by one more.
    EXPECT_LT(rig.passes[n - 2].stats->time.value_or(-1.0), 36.0);
    EXPECT_GE(rig.passes[n - 1].stats->time.value_or(-1.0), 36.0 - 10.0);
}

TEST(LifetimeModel, HysteresisHoldAtMeanMaximumPowerVoltage) {
    for (int inverted : {0, 1}) {
        Rig rig;
        rig.run(record([&](SettingsRecord& r) {
            r.section("JV").set("hysteresis", 1LL);
            r.section("JV").set("start_v", inverted ? 0.0 : -0.1);
            r.section("JV").set("end_v", inverted ? -1.2 : 1.2);
            r.section("JV").set("inc_v", inverted ? -0.05 : 0.05);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
            r.section("DEVICE").set("inverted", (long long)inverted);
            r.section("LIFETIME").set("duration", 0.01);
        }));
        ASSERT_EQ(rig.passes.size(), 1u);
        const LifetimePass pass = rig.passes[0];
        EXPECT_EQ(contentsOf(pass), QStringList({"1", "1 Reverse", "2", "2 Reverse", "stats"}));
        // The pass begins with an empty live curve for each label.
        EXPECT_EQ(rig.live.mid(0, 5), QStringList({"1:0", "1 Reverse:0", "2:0", "2 Reverse:0", "1:1"}));
        // Pixel 1 is connected once for its two sweeps; the hold connects both.
        const QStringList cmds = rig.inst->commands();
        const int hold = cmds.lastIndexOf("smu1 set range 1");
        ASSERT_GT(hold, 0);
        EXPECT_EQ(cmds.mid(0, hold).count("smartio set value pin 0 True"), 1);
        EXPECT_EQ(cmds.mid(0, hold).count("smu1 set enabled 1"), 3);
        EXPECT_TRUE(cmds.mid(hold).contains("smartio set value pin 0 True"));
        EXPECT_TRUE(cmds.mid(hold).contains("smartio set value pin 1 True"));

        double sum = 0.0;
        for (const QString l : {"1", "1 Reverse", "2", "2 Reverse"})
            sum += sweepOf(pass.sweeps, l).figures->p_max_v.value;
        const double mean = sum / 4.0;
        EXPECT_GT(std::abs(mean), 0.5);
        // The operator's sign in the message, the instrument's in the command.
        EXPECT_EQ(rig.holding(),
                  QStringList({"Holding at " + LifetimeModel::holdingVoltageText(mean) + " V"}));
        EXPECT_EQ(cmds[hold + 1], "smu1 set voltage " + text::formatDouble(inverted ? -mean : mean));
        if (inverted) {
            EXPECT_LT(mean, 0.0);
        } else {
            EXPECT_GT(mean, 0.0);
        }
    }
}

// Every pass says each pixel's hysteresis index (reverse against forward PCE of that
// pass) with the scan rate of its sweep back; without sweeps back there is none.
TEST(LifetimeModel, EachPassSaysItsHysteresisIndexWithTheScanRate) {
    for (const long long hysteresis : {1LL, 0LL}) {
        Rig rig;
        rig.run(record([&](SettingsRecord& r) {
            r.section("JV").set("hysteresis", hysteresis);
            r.section("JV").set("start_v", -0.1);
            r.section("JV").set("end_v", 1.2);
            r.section("JV").set("inc_v", 0.05);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1});
            r.section("LIFETIME").set("duration", 0.34);
            r.section("LIFETIME").set("interval", 10.0);
        }));
        ASSERT_EQ(rig.passes.size(), 3u);
        const QStringList lines = rig.messages.filter(QRegularExpression("hysteresis index"));
        if (!hysteresis) {
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        ASSERT_EQ(lines.size(), 3);
        const QRegularExpression form(
            "^Pixel 1 hysteresis index: (-?\\d+\\.\\d{4}) at a scan rate of (\\d+\\.\\d{4}) "
            "V\\.s<sup>-1</sup>$");
        for (int k = 0; k < 3; ++k) {
            const auto m = form.match(lines[k]);
            ASSERT_TRUE(m.hasMatch()) << lines[k].toStdString();
            const double forward = sweepOf(rig.passes[k].sweeps, "1").figures->pce.value;
            const double reverse = sweepOf(rig.passes[k].sweeps, "1 Reverse").figures->pce.value;
            EXPECT_NEAR(m.captured(1).toDouble(), (reverse - forward) / reverse, 1e-4);
            EXPECT_GT(m.captured(2).toDouble(), 0.0);
        }
    }
}

TEST(LifetimeModel, SettingsRules) {
    {
        Rig rig;
        rig.model.updateSettings(record([](SettingsRecord& r) {
            r.section("JV").set("end_v", 1.0);
            r.section("JV").set("inc_v", -0.1);
        }));
        EXPECT_DOUBLE_EQ(rig.model.sweep.inc_v, 0.1);
        rig.model.updateSettings(record([](SettingsRecord& r) {
            r.section("JV").set("end_v", 1.0);
            r.section("JV").set("inc_v", -0.1);
            r.section("DEVICE").set("inverted", 1LL);
        }));
        EXPECT_DOUBLE_EQ(rig.model.channel.settings.start_v, 0.0);
        EXPECT_DOUBLE_EQ(rig.model.sweep.end_v, -1.0);
        EXPECT_DOUBLE_EQ(rig.model.sweep.inc_v, -0.1);
        EXPECT_DOUBLE_EQ(rig.model.duration, 3600.0);
        EXPECT_DOUBLE_EQ(rig.model.interval, 600.0);
    }
    struct Case {
        std::function<void(SettingsRecord&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](SettingsRecord& r) {
             r.section("SYSTEM").set("smu_no", 2LL);
             r.section("JV").set("inc_v", 0.0);
         },
         "No voltage source selected."},
        {[](SettingsRecord& r) {
             r.section("JV").set("inc_v", 0.0);
             r.section("JV").set("end_v", 0.0);
         },
         "Voltage increment cannot be zero."},
        {[](SettingsRecord& r) { r.section("JV").set("end_v", 0.0); },
         "Start and end voltage cannot be equal."},
        {[](SettingsRecord& r) { r.section("LIFETIME").set("hold_v", 3LL); }, ""},
        {[](SettingsRecord& r) { r.section("LIFETIME").set("interval", -1.0); }, ""},
    };
    for (const auto& c : cases) {
        Rig rig;
        EXPECT_FALSE(rig.run(record(c.change)));
        ASSERT_EQ(rig.messages.size(), 1);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(rig.messages[0], c.message);
        }
        EXPECT_TRUE(rig.model.outcome().isFault());
        EXPECT_FALSE(rig.model.outcome().switchOff);
        EXPECT_TRUE(rig.inst->commands().isEmpty());
    }
}

TEST(LifetimeModel, HoldingVoltageText) {
    const std::vector<std::pair<double, QString>> cases = {
        {0.0, "0.0"},        {0.612, "0.612"},   {-0.587, "-0.587"}, {1.0, "1.0"},
        {0.61249, "0.612"},  {12.34, "12.3"},    {99.96, "1e+02"},   {100.0, "1e+02"},
        {123.4, "1.23e+02"}, {0.0001, "0.0001"}, {5e-05, "5e-05"},   {-0.00012345, "-0.000123"},
    };
    for (const auto& c : cases) EXPECT_EQ(LifetimeModel::holdingVoltageText(c.first), c.second) << c.first;
}

// Set-up, one pass, hold and switch-off of a one-pixel automated run with a fixed range
// and the shutter: every command text, every wait and a fresh connection per operation.
TEST(LifetimeModel, CommandsAndWaitsOfOnePassAndHold) {
    Rig rig;
    rig.run(record([](SettingsRecord& r) {
        r.section("JV").set("end_v", 0.1);
        r.section("JV").set("shutter", 1LL);
        r.section("SYSTEM").set("i_range", 3LL);
        r.section("SYSTEM").set("osr", 8LL);
        r.section("LIFETIME").set("duration", 0.001);  // 3.6 s: one pass
        r.section("LIFETIME").set("hold_v", 0LL);
    }));

    testsupport::ExpectedCommands want;
    auto add = [&](const QString& c, std::vector<double> w = {}) { want.add(c, std::move(w)); };
    want.nextOperation();  // initialiseSMU
    add("smu1 set range 3", {0.05});
    add("smu1 set osr 9", {0.05});
    want.holderCheckAndReset();
    add("smu1 set enabled 1", {0.05});
    add("set shutter 1", {1.0});
    want.nextOperation();  // light and temperature
    want.boardReset();
    add("smartio get temp");
    add("smartio muxdisable 0");
    add("smartio set value pin 14 False", {0.05});
    add("smartio initlux 0");
    add("smartio get lux 0");
    add("smartio set value pin 14 True", {0.05});
    want.nextOperation();  // initialiseDevice: no shutter here
    add("smu1 set range 3", {0.05});
    add("smu1 set osr 9", {0.05});
    add("smu1 set voltage 0.0", {0.05});
    want.holderCheckAndReset();
    add("smartio set value pin 0 True", {0.05});
    add("smu1 set enabled 1", {1.0});
    for (const QString v : {"0.0", "0.1"}) {
        want.nextOperation();
        add("smu1 oneshot " + v);
        add("smu1 oneshot " + v);
    }
    want.nextOperation();  // switch-off after the pixel: the shutter stays open
    add("smu1 set voltage 0", {0.05});
    add("smu1 set enabled False", {0.05});
    want.boardReset();
    want.nextOperation();  // hold at short circuit, all pixels connected
    add("smu1 set range 1", {0.05});
    add("smu1 set voltage 0.0", {0.05});
    want.boardReset();
    add("smartio set value pin 0 True", {0.05});
    add("smu1 set enabled 1", {1.0, 0.01});  // then the schedule's poll finds the duration passed
    want.nextOperation();                    // the final switch-off closes the shutter
    add("smu1 set voltage 0", {0.05});
    add("smu1 set enabled False", {0.05});
    add("set shutter 0", {0.05});
    want.boardReset();

    std::vector<std::pair<int, QString>> log;
    for (const auto& e : rig.inst->commandLog()) log.emplace_back(e.connection, e.command);
    want.check(log, rig.clock.inner.sleeps());
    EXPECT_EQ(rig.holding(), QStringList({"Holding at 0.0 V"}));
    EXPECT_FALSE(rig.inst->shutterOpen());
}

TEST(LifetimeModel, StopWhileWaitingBetweenPasses) {
    Rig rig;
    rig.clock.hookAt = 1000.0 + 300.0;  // the virtual clock starts at 1000 s
    double stoppedAt = 0.0;
    rig.clock.hook = [&] {
        stoppedAt = rig.clock.now();
        rig.model.setStop();
    };
    EXPECT_FALSE(rig.run(record([](SettingsRecord& r) { r.section("JV").set("shutter", 1LL); })));
    EXPECT_TRUE(rig.model.outcome().isStopped());
    EXPECT_EQ(rig.passes.size(), 1u);
    const auto log = rig.inst->commandLog();
    int off = 0;
    while (off < int(log.size()) && log[off].time < stoppedAt) ++off;
    ASSERT_LT(off, int(log.size()));
    EXPECT_EQ(log[off].command, "smu1 set voltage 0");
    EXPECT_LE(log[off].time - stoppedAt, 0.01);
    EXPECT_FALSE(rig.inst->outputEnabled(1));
    EXPECT_FALSE(rig.inst->shutterOpen());
    EXPECT_EQ(rig.count("smartio get temp"), 1);
}

TEST(LifetimeModel, EmptyHoldListHoldsAtZero) {
    // Automated, pixel 1: open 1 prepares the run, 2 reads light and temperature, 3
    // connects the pixel and fails; the pass ends without a sweep.
    Rig rig(Rig::quiet(), [](kestrune::ConnectionOpener o) { return failingOpens(o, {3}); });
    rig.run(record([](SettingsRecord& r) { r.section("LIFETIME").set("duration", 0.01); }));
    ASSERT_EQ(rig.passes.size(), 1u);
    EXPECT_EQ(contentsOf(rig.passes[0]), QStringList({"stats"}));
    EXPECT_TRUE(rig.messages.contains("Error communicating with system."));
    EXPECT_TRUE(rig.messages.contains("No sweep of the last pass completed, so the cells are held at 0 V."));
    EXPECT_EQ(rig.holding(), QStringList({"Holding at 0.0 V"}));
    const QStringList cmds = rig.inst->commands();
    EXPECT_EQ(cmds[cmds.lastIndexOf("smu1 set range 1") + 1], "smu1 set voltage 0.0");
}

TEST(LifetimeModel, CommunicationFaultsKeepPointsAndSwitchOff) {
    struct Case {
        std::set<int> failing;
        bool result;
        int passes;
        QStringList labels;  // of the pass
        int pointsOfLast;    // points of the last label
    };
    // Manual switching, pixels 1 and 2, three points each, one pass: open 1 prepares the
    // run, 2 connects pixel 1, 3-5 its points, 6 switches off, 7 connects pixel 2, 8-10
    // its points, 11 switches off, 12 holds, 13 the final switch-off.
    const std::vector<Case> cases = {
        {{1}, false, 0, {}, 0},               // at start
        {{4}, true, 1, {"1"}, 1},             // during pixel 1's sweep: the pass ends, the run goes on
        {{7}, true, 1, {"1"}, 3},             // connecting pixel 2
        {{12}, false, 1, {"1", "2"}, 3},      // setting the hold ends the run
        {{12, 13}, false, 1, {"1", "2"}, 3},  // and the switch-off fails once more
    };
    for (const auto& c : cases) {
        Rig rig(Rig::quiet(), [&](kestrune::ConnectionOpener o) { return failingOpens(o, c.failing); });
        const bool result = rig.run(record([](SettingsRecord& r) {
            manual(r);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
            r.section("LIFETIME").set("duration", 0.01);
        }));
        const QString name = QString::number(*c.failing.begin());
        EXPECT_EQ(result, c.result) << name.toStdString();
        EXPECT_EQ(rig.model.outcome().isFault(), !c.result) << name.toStdString();
        EXPECT_TRUE(rig.messages.contains("Error communicating with system.")) << name.toStdString();
        ASSERT_EQ(int(rig.passes.size()), c.passes) << name.toStdString();
        if (c.passes) {
            EXPECT_EQ(contentsOf(rig.passes[0]), c.labels) << name.toStdString();
            EXPECT_EQ(int(sweepOf(rig.passes[0].sweeps, c.labels.last()).voltage.size()), c.pointsOfLast);
            EXPECT_TRUE(sweepOf(rig.passes[0].sweeps, "1").figures.has_value() || c.pointsOfLast == 1);
        }
        if (!c.failing.count(13)) {
            EXPECT_FALSE(rig.inst->outputEnabled(1)) << name.toStdString();
        }
    }
}

// A reply that cannot be read, in a sweep or in the light reading before it, is a
// communication fault: the run ends with the points so far delivered and the output off.
TEST(LifetimeModel, UnreadableRepliesEndTheRunAsAFault) {
    struct Case {
        QString failing;  // the command answered with a malformed reply
        int passesEmitted;
    };
    const std::vector<Case> cases = {{"smu1 oneshot 0.1", 1}, {"smartio get lux 0", 0}};
    for (const auto& c : cases) {
        VirtualClock clock;
        testsupport::Scripted inst;
        inst.respond = [&](const QString& cmd) -> QString {
            if (cmd == c.failing) return "error: bad reply\n";
            if (cmd == "smartio get value pin 15") return "1\n";
            if (cmd.startsWith("smu1 oneshot")) return testsupport::readingReply(0.1, -1e-3);
            if (cmd == "smartio get lux 0") return "50000.0\n";
            if (cmd == "smartio get temp") return "25.0\n";
            return QString();
        };
        LifetimeModel model(kestrune::InstrumentContext{inst.opener(), &clock});
        std::vector<LifetimePass> passes;
        Callbacks cb;
        cb.pass_callback = [&](const LifetimePass& d) { passes.push_back(d); };
        std::optional<bool> completed;
        EXPECT_NO_THROW(completed = model.measurement(record([](SettingsRecord& r) {
                                                          // Back to back: a failed pass ends the run.
                                                          r.section("LIFETIME").set("interval", 0.0);
                                                      }),
                                                      cb))
            << c.failing.toStdString();
        EXPECT_EQ(completed, false);
        EXPECT_TRUE(model.outcome().isFault());
        EXPECT_EQ(model.outcome().message, "Error communicating with system.");
        EXPECT_FALSE(model.outcome().cause.isEmpty());
        const QStringList cmds = inst.commands();
        const int failedAt = cmds.indexOf(c.failing);
        ASSERT_GE(failedAt, 0);
        EXPECT_TRUE(cmds.mid(failedAt).contains("smu1 set enabled False")) << c.failing.toStdString();
        ASSERT_EQ(int(passes.size()), c.passesEmitted);
        if (c.passesEmitted) {
            EXPECT_EQ(sweepOf(passes[0].sweeps, "1").voltage.size(), 1u);  // the point before the fault
        }
    }
}

// The simulated cells' ageing shows as a steady fall of the efficiency from pass to pass.
TEST(LifetimeModel, AgeingCellsShowAFallingEfficiency) {
    sim::SimConfig config = Rig::quiet();
    config.ageing_per_hour = 0.02;
    config.ageing_speed = 60.0;
    Rig rig(config);
    rig.run(record([](SettingsRecord& r) {
        r.section("JV").set("start_v", 0.0);
        r.section("JV").set("end_v", 1.2);
        r.section("LIFETIME").set("duration", 0.5);
    }));
    ASSERT_EQ(rig.passes.size(), 4u);
    std::vector<double> pce;
    for (const LifetimePass& pass : rig.passes) pce.push_back(sweepOf(pass.sweeps, "1").figures->pce.value);
    for (std::size_t k = 1; k < pce.size(); ++k) EXPECT_LT(pce[k], pce[k - 1]) << k;
    EXPECT_GT(pce.front(), 1.0);
    EXPECT_LT(pce.back(), 0.8 * pce.front());  // thirty ageing hours later
    EXPECT_GT(pce.back(), 0.0);
}

namespace {

struct DropOutRun {
    RunOutcome outcome;
    std::vector<double> passTimes;  // each pass's light reading, seconds from the run's start
    QStringList warnings;
};

// A 60-hour run, a pass every 30 min (one pixel, three points), riding through for
// `minutes`, the instrument silent in `silences` (hours from the run's start, minutes long).
DropOutRun rideThrough(double minutes, const std::vector<std::pair<double, double>>& silences) {
    VirtualClock clock(VirtualClock::Waits::Unrecorded);
    sim::SimConfig cfg;
    cfg.noise_scale = 0.0;
    cfg.reply_bound = 10.0;
    const double start = clock.now();
    for (const auto& [hours, length] : silences)
        cfg.silences.push_back({start + hours * 3600.0, start + hours * 3600.0 + length * 60.0});
    auto inst = std::make_shared<sim::Instrument>(cfg, &clock);
    LifetimeModel model(kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock});
    SettingsRecord r = record([&](SettingsRecord& s) {
        s.section("LIFETIME").set("duration", 60.0);
        s.section("LIFETIME").set("interval", 30.0);
        s.section("LIFETIME").set("ride_through", minutes);
    });
    DropOutRun run;
    Callbacks cb;
    cb.pass_callback = [&](const LifetimePass& p) {
        if (p.stats && !p.sweeps.empty()) run.passTimes.push_back(p.stats->time.value_or(-1.0));
    };
    cb.warning_callback = [&](const QString& m) { run.warnings << m; };
    model.measurement(r, cb);
    run.outcome = model.outcome();
    return run;
}

}  // namespace

// Riding through drop-outs of 1 to 20 minutes: each is a gap of the run, no pass stands
// in one, the hold is set again when the instrument is back and the passes keep their
// schedule; the run completes with its gaps listed.
TEST(LifetimeModel, RidesThroughDropOutsOnItsSchedule) {
    const std::vector<std::pair<double, double>> silences = {
        {11.99, 1.0}, {24.45, 8.0}, {36.45, 15.0}, {48.0, 20.0}};
    const DropOutRun run = rideThrough(30.0, silences);
    ASSERT_TRUE(run.outcome.completedWithGaps()) << run.outcome.text().toStdString();
    EXPECT_FALSE(run.outcome.completedWithFaults());
    ASSERT_EQ(run.outcome.gaps.size(), silences.size());
    for (std::size_t i = 0; i < silences.size(); ++i) {
        const RunGap& gap = run.outcome.gaps[i];
        const double from = silences[i].first * 3600.0, to = from + silences[i].second * 60.0;
        // Noticed at the first command after the silence began, over when it answers again
        // (within the last back-off step of 60 s).
        EXPECT_GE(gap.from, from);
        EXPECT_LE(gap.from, std::max(from, std::floor(from / 1800.0 + 1.0) * 1800.0) + 60.0);
        EXPECT_GE(gap.to, to);
        EXPECT_LE(gap.to, to + 60.0);
        EXPECT_FALSE(gap.cause.isEmpty());
        for (double t : run.passTimes) EXPECT_FALSE(t > from && t < to) << "a pass at " << t << " s";
    }
    // Every pass on a slot of the schedule; those the drop-outs took are not made up.
    for (double t : run.passTimes) EXPECT_LT(std::fmod(t, 1800.0), 3.0) << t;
    EXPECT_EQ(std::set<double>(run.passTimes.begin(), run.passTimes.end()).size(), run.passTimes.size());
    EXPECT_GE(run.passTimes.size(), 121u - 2 * silences.size());
    // Each time it is back the hold is set again before the run goes on.
    EXPECT_EQ(run.warnings.filter(QRegularExpression("answers again after .*; holding at [0-9.]+ V")).size(),
              int(silences.size()));
}

// With ride-through on and nothing going wrong, the holds are looked at every 30 s with a
// reading that leaves them as they are: the run sends exactly the commands of a run
// without the option and those readings, and its passes keep their schedule.
TEST(LifetimeModel, LooksAtTheHoldWithoutChangingTheRun) {
    const auto runWith = [](double minutes) {
        Rig rig;
        EXPECT_TRUE(
            rig.run(record([&](SettingsRecord& r) { r.section("LIFETIME").set("ride_through", minutes); })));
        return std::make_pair(rig.inst->commands(), rig.passTimes);
    };
    const auto [plain, plainTimes] = runWith(0.0);
    const auto [riding, ridingTimes] = runWith(10.0);
    // Each look costs the instrument's 1 ms pause, which may move a pass by one 10 ms poll.
    ASSERT_EQ(ridingTimes.size(), plainTimes.size());
    for (std::size_t k = 0; k < plainTimes.size(); ++k)
        EXPECT_NEAR(ridingTimes[k], plainTimes[k], 0.011) << k;
    QStringList others = riding;
    others.removeAll("smu1 measure");
    EXPECT_EQ(others, plain);
    EXPECT_EQ(plain.count("smu1 measure"), 0);
    // Six holds of nearly 10 min, one look each 30 s after the hold was set.
    EXPECT_GE(riding.count("smu1 measure"), 6 * 18);
    EXPECT_LE(riding.count("smu1 measure"), 6 * 20);
}

// An instrument that does not come back within the ride-through time ends the run as
// without riding through, with the gap it ended in listed; without the option the first
// drop-out ends it.
TEST(LifetimeModel, ADropOutLongerThanTheRideThroughEndsTheRun) {
    const DropOutRun riding = rideThrough(10.0, {{6.45, 600.0}});
    EXPECT_TRUE(riding.outcome.isFault());
    ASSERT_EQ(riding.outcome.gaps.size(), 1u);
    EXPECT_NEAR(riding.outcome.gaps[0].to - riding.outcome.gaps[0].from, 600.0, 61.0);
    EXPECT_EQ(riding.passTimes.size(), 13u);  // 0 h to 6 h
    EXPECT_TRUE(riding.warnings.filter("did not answer again").size() == 1);

    const DropOutRun plain = rideThrough(0.0, {{6.45, 5.0}});
    EXPECT_TRUE(plain.outcome.isFault());
    EXPECT_TRUE(plain.outcome.gaps.empty());
    EXPECT_EQ(plain.passTimes.size(), 13u);
}
