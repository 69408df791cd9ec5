// How every engine ends a run under the simulated instrument's faults, one table: the fault
// begins after the second measured point, and each engine must end with a fault outcome
// and its message, report every point measured before the fault, and try the switch-off
// on a new connection, so the output is off wherever the instrument still carries out
// commands.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <map>

#include "models/JVModel.h"
#include "models/LifetimeModel.h"
#include "models/MaxPowerPointModel.h"
#include "models/StabilisedModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/mppt_fakes.h"

using namespace sunvexa;
using namespace sunvexa::models;

namespace {

const QString kComm = "Error communicating with system.";

// How a run ended, as the engine reported it.
struct Ending {
    RunOutcome outcome;
    std::size_t measured = 0;  // points reported live before the end
    std::size_t kept = 0;      // points in the data the engine reported as the run's
    bool threw = false;        // the failure was left to the worker
    QString thrown;
};

// Called after every point measured live with the count so far.
using PointHook = std::function<void(std::size_t)>;

struct Engine {
    const char* name;
    // `ready` is called with the engine before its run starts; `manual`: the operator
    // switches the pixels, otherwise the riser board does.
    std::function<Ending(const kestrune::InstrumentContext&, const PointHook&,
                         const std::function<void(ChannelEngine&)>& ready, bool manual)>
        run;
    QString commMessage;  // the message of a communication fault
};

// Runs `measure`, recording a failure left to the worker.
template <class Measure>
void measureInto(Ending& e, Measure measure) {
    try {
        measure();
    } catch (const Error& error) {
        e.threw = true;
        e.thrown = error.message();
    }
}

void manualSwitching(SettingsRecord& r) { r.section("DEVICE").set("switching", 2LL); }

// Every run through the shutter: it must be closed at the run's end, however it ends.
void withShutter(SettingsRecord& r) {
    r.section(r.contains("STABILISED") ? "STABILISED" : "JV").set("shutter", 1LL);
}

const std::vector<Engine> kEngines = {
    {"Characterisation",
     [](const kestrune::InstrumentContext& ctx, const PointHook& hook, const auto& ready, bool manual) {
         JVModel model(ctx);
         ready(model);
         Ending e;
         Callbacks cb;
         cb.switch_callback = [&](int) { model.setSwitchClicked(); };
         cb.sweep_callback = [&](const SweepRecord& d) { hook(e.measured = d.voltage.size()); };
         SettingsRecord r = testsupport::jvRecord();
         withShutter(r);
         if (manual) manualSwitching(r);
         measureInto(e, [&] {
             const MeasuredRun run = model.measurement(r, cb);
             e.kept = run.sweeps.empty() ? 0 : run.sweeps.front().voltage.size();
         });
         e.outcome = model.outcome();
         return e;
     },
     "Error communicating with system, check the connection and try again."},
    {"Lifetime",
     [](const kestrune::InstrumentContext& ctx, const PointHook& hook, const auto& ready, bool manual) {
         LifetimeModel model(ctx);
         ready(model);
         Ending e;
         Callbacks cb;
         cb.sweep_callback = [&](const SweepRecord& d) {
             if (d.voltage.size() > e.measured) hook(e.measured = d.voltage.size());
         };
         cb.pass_callback = [&](const LifetimePass& pass) {
             e.kept = pass.sweeps.empty() ? 0 : pass.sweeps.front().voltage.size();
         };
         SettingsRecord r = testsupport::lifetimeRecord();
         withShutter(r);
         if (manual) manualSwitching(r);
         r.section("JV").set("start_v", 0.0);
         r.section("JV").set("end_v", 0.4);
         r.section("LIFETIME").set("interval", 0.0);  // back to back: a failed pass ends the run
         measureInto(e, [&] { model.measurement(r, cb); });
         e.outcome = model.outcome();
         return e;
     },
     kComm},
    {"Stabilised Current",
     [](const kestrune::InstrumentContext& ctx, const PointHook& hook, const auto& ready, bool manual) {
         StabilisedModel model(ctx);
         ready(model);
         Ending e;
         Callbacks cb;
         cb.switch_callback = [&](int) { model.setSwitchClicked(); };
         cb.hold_callback = [&](const StabilisedHold& d) { hook(e.measured = d.time.size()); };
         SettingsRecord r = testsupport::stabilisedRecord();
         withShutter(r);
         if (manual) manualSwitching(r);
         measureInto(e, [&] { model.measurement(r, cb); });
         e.kept = model.lastResult().holds.empty() ? 0 : model.lastResult().holds.front().time.size();
         e.outcome = model.outcome();
         return e;
     },
     kComm},
    {"Max Power Point",
     [](const kestrune::InstrumentContext& ctx, const PointHook& hook, const auto& ready, bool manual) {
         MaxPowerPointModel model(ctx);
         ready(model);
         Ending e;
         Callbacks cb;
         cb.sweep_callback = [&](const SweepRecord& d) { hook(e.measured = d.voltage.size()); };
         cb.sweep_end_callback = [&](const SweepRecord& d) { e.kept = d.voltage.size(); };
         SettingsRecord r = testsupport::mpptRecord();
         withShutter(r);
         if (manual) testsupport::mpptManual(r, {"smu1"});
         measureInto(e, [&] { model.measurement(r, cb); });
         e.outcome = model.outcome();
         return e;
     },
     kComm},
};

struct Fault {
    const char* name;
    // Changes the instrument's faults; `received` counts the commands it has seen.
    std::function<void(sim::SimConfig&, int received)> apply;
    bool carriesOut;  // the instrument still carries out commands after the fault
};

const std::vector<Fault> kFaults = {
    {"connection closed", [](sim::SimConfig& c, int received) { c.drop_at_command = received + 1; }, true},
    {"silent",
     [](sim::SimConfig& c, int received) {
         c.stop_answering_after = received;
         c.reply_bound = 10.0;
     },
     false},
    {"reply later than the bound",
     [](sim::SimConfig& c, int) {
         c.reply_delay = 12.0;
         c.reply_bound = 10.0;
     },
     true},
    {"malformed replies", [](sim::SimConfig& c, int) { c.malformed_replies = true; }, true},
};

}  // namespace

TEST(RunEndings, EveryEngineKeepsItsPointsAndSwitchesOffAfterAFault) {
    for (const Engine& engine : kEngines) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(engine.name) + ", " + fault.name);
            VirtualClock clock;
            sim::SimConfig cfg;
            cfg.noise_scale = 0.0;
            auto inst = std::make_shared<sim::Instrument>(cfg, &clock);
            int faultAt = -1;  // commands received when the fault began
            const Ending e = engine.run(
                kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock},
                [&](std::size_t points) {
                    if (points != 2 || faultAt >= 0) return;
                    faultAt = int(inst->commands().size());
                    sim::SimConfig changed = inst->config();
                    fault.apply(changed, faultAt);
                    inst->setConfig(changed);
                },
                [](ChannelEngine&) {}, true);
            ASSERT_GE(faultAt, 0);
            EXPECT_TRUE(e.outcome.isFault());
            // A reply that cannot be read is a communication fault like the others: the
            // engine ends the run itself, nothing is left to the worker.
            EXPECT_FALSE(e.threw) << e.thrown.toStdString();
            EXPECT_EQ(e.outcome.message, engine.commMessage);
            EXPECT_FALSE(e.outcome.cause.isEmpty());
            EXPECT_EQ(e.measured, 2u);
            EXPECT_EQ(e.kept, e.measured);
            // The switch-off is tried after the fault in every case ...
            EXPECT_TRUE(inst->commands().mid(faultAt).contains("smu1 set enabled False"));
            // ... and goes through wherever the instrument still carries out commands.
            if (fault.carriesOut) {
                EXPECT_FALSE(inst->outputEnabled(1));
                EXPECT_FALSE(inst->shutterOpen());
                EXPECT_FALSE(e.outcome.outputMayBeOn);
            }
        }
    }
}

// The instrument gone for good (no connection opens any more) after two points: the
// ending's switch-off cannot reach it, and the outcome says the output may still be on.
TEST(RunEndings, AnOutputTheEndingCouldNotSwitchOffIsSaid) {
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        VirtualClock clock;
        sim::SimConfig cfg;
        cfg.noise_scale = 0.0;
        auto inst = std::make_shared<sim::Instrument>(cfg, &clock);
        auto gone = std::make_shared<bool>(false);
        const kestrune::ConnectionOpener opener = [inner = sim::inProcessOpener(inst), gone](
                                                      const QString& address, int port) {
            if (*gone) throw CommunicationError(QStringLiteral("no route to ") + address);
            return inner(address, port);
        };
        const Ending e = engine.run(
            kestrune::InstrumentContext{opener, &clock},
            [&](std::size_t points) {
                if (points == 2) *gone = true;
            },
            [](ChannelEngine&) {}, true);
        EXPECT_TRUE(e.outcome.isFault());
        EXPECT_TRUE(inst->outputEnabled(1));
        EXPECT_TRUE(e.outcome.outputMayBeOn);
    }
}

namespace {

// The commands of a switch-off: the set voltage back to 0, the output off, the shutter
// closed and the board reset; and those that end a reading begun: the light sensor off
// (pin 14 high), the ports set back after the holder check.
bool isSwitchOff(const QString& command) {
    static const QRegularExpression off(
        "^(smu[12] set voltage 0|smu[12] set enabled False|set shutter 0|smartio set value pin 14 True|"
        "smartio set direction ppins [01] 0|smartio set value pin [0-9]+ (False|0))$");
    return off.match(command).hasMatch();
}

}  // namespace

// A stop given while the instrument handles any one of a run's first commands ends the
// run within one more exchange and one setting wait: nothing is prepared, measured or
// waited out after it except one switch-off, and the output is off at the end.
TEST(RunEndings, AStopTakesEffectWithinOneExchangeWhereverItFalls) {
    constexpr int kFirstCommands = 120;
    constexpr double kLatestSwitchOff = 0.06;  // seconds on the clock after the stop
    for (const Engine& engine : kEngines) {
        for (const bool manual : {true, false}) {
            for (int stopAt = 1; stopAt <= kFirstCommands; ++stopAt) {
                SCOPED_TRACE(std::string(engine.name) + (manual ? ", manual" : ", riser board") +
                             ", stop at command " + std::to_string(stopAt));
                VirtualClock clock;
                sim::SimConfig cfg;
                cfg.noise_scale = 0.0;
                auto inst = std::make_shared<sim::Instrument>(cfg, &clock);
                ChannelEngine* running = nullptr;
                double stoppedAt = -1.0;
                int received = 0;
                inst->setLogSink([&](const sim::Instrument::LogEntry& entry) {
                    if (++received != stopAt || !running) return;
                    stoppedAt = entry.time;
                    running->setStop();
                });
                const Ending e = engine.run(
                    kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock}, [](std::size_t) {},
                    [&](ChannelEngine& m) { running = &m; }, manual);
                const std::vector<sim::Instrument::LogEntry> log = inst->commandLog();
                if (int(log.size()) < stopAt) break;  // the whole run took fewer commands
                // A stop during the run's last exchange finds it complete.
                EXPECT_FALSE(e.outcome.isFault()) << e.outcome.message.toStdString();
                EXPECT_FALSE(e.threw) << e.thrown.toStdString();
                std::size_t firstOff = std::size_t(stopAt);
                if (firstOff < log.size() && !isSwitchOff(log[firstOff].command))
                    ++firstOff;               // the one exchange
                std::map<QString, int> offs;  // each channel is switched off once
                for (std::size_t k = firstOff; k < log.size(); ++k) {
                    EXPECT_TRUE(isSwitchOff(log[k].command))
                        << "after the stop: " << log[k].command.toStdString();
                    if (log[k].command.endsWith(" set enabled False")) ++offs[log[k].command];
                }
                for (const auto& [command, count] : offs) EXPECT_EQ(count, 1) << command.toStdString();
                if (firstOff < log.size()) {
                    EXPECT_LE(log[firstOff].time - stoppedAt, kLatestSwitchOff);
                }
                EXPECT_FALSE(inst->outputEnabled(1));
                EXPECT_FALSE(inst->outputEnabled(2));
                EXPECT_FALSE(inst->shutterOpen());
            }
        }
    }
}
