// The JV engine against the simulated instrument (and the scripted one where exact
// replies matter), on the virtual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThreadPool>

#include "analysis/SolarCharacterisation.h"
#include "models/JVModel.h"
#include "presenters/ThreadWorker.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/record_support.h"

using namespace sunvexa;
using namespace sunvexa::models;
using testsupport::contentsOf;
using testsupport::sweepOf;

namespace {

struct Events {
    QStringList order;  // "next:1", "switch:1", "message:...", "data", "metrics:1"
    QStringList messages;
    QStringList warnings;
    QStringList next;
    QList<int> switches;
    std::vector<SweepRecord> data;
};

struct SimRig {
    VirtualClock clock;
    std::shared_ptr<sim::Instrument> inst;
    kestrune::InstrumentContext ctx;
    JVModel model;
    Events ev;
    std::function<void(const SweepRecord&)> onData;

    explicit SimRig(sim::SimConfig cfg = quiet(), kestrune::ConnectionOpener opener = {})
        : inst(std::make_shared<sim::Instrument>(cfg, &clock)),
          ctx{opener ? opener : sim::inProcessOpener(inst), &clock},
          model(ctx) {}

    static sim::SimConfig quiet() {
        sim::SimConfig c;
        c.noise_scale = 0.0;
        return c;
    }
    Callbacks callbacks() {
        Callbacks cb;
        cb.message_callback = [this](const QString& m) {
            ev.order << "message:" + m;
            ev.messages << m;
        };
        cb.sweep_callback = [this](const SweepRecord& d) {
            ev.order << "data";
            ev.data.push_back(d);
            if (onData) onData(d);
        };
        cb.sweep_end_callback = [this](const SweepRecord& s) { ev.order << "metrics:" + s.label.text(); };
        cb.switch_callback = [this](int p) {
            ev.order << "switch:" + QString::number(p);
            ev.switches << p;
            model.setSwitchClicked();  // the operator acknowledges at once
        };
        cb.next_callback = [this](const SweepLabel& l) {
            ev.order << "next:" + l.text();
            ev.next << l.text();
        };
        cb.warning_callback = [this](const QString& m) { ev.warnings << m; };
        return cb;
    }
    MeasuredRun run(const SettingsRecord& r) { return model.measurement(r, callbacks()); }
    QStringList oneshots() const {
        QStringList out;
        for (const QString& c : inst->commands())
            if (c.startsWith("smu1 oneshot ")) out << c.mid(13);
        return out;
    }
};

SettingsRecord record(std::function<void(SettingsRecord&)> change = {}) {
    SettingsRecord r = testsupport::jvRecord();
    if (change) change(r);
    return r;
}

void manual(SettingsRecord& r) { r.section("DEVICE").set("switching", 2LL); }

}  // namespace

TEST(JVModel, SweepVoltagesComeFromRepeatedAddition) {
    SimRig rig;
    const MeasuredRun result = rig.run(record());
    const QStringList sent = rig.oneshots();
    ASSERT_EQ(sent.size(), 42);  // 21 points, two readings each
    QStringList points;
    for (int i = 0; i < sent.size(); i += 2) {
        EXPECT_EQ(sent[i], sent[i + 1]);
        points << sent[i];
    }
    EXPECT_EQ(points[0], "-1.0");
    EXPECT_EQ(points[10], "-1.3877787807814457e-16");
    EXPECT_EQ(points[20], "0.9999999999999998");
    EXPECT_FALSE(points.contains("0.0"));

    const SweepRecord pixel = sweepOf(result, "1");
    EXPECT_EQ(pixel.voltage.size(), 21u);
    ASSERT_TRUE(pixel.figures.has_value());
    EXPECT_LT(pixel.figures->jsc.value, -0.001);  // a generating simulated cell (its voc lies beyond 1 V)
    EXPECT_EQ(rig.ev.data.size(), 21u);
    for (std::size_t k = 0; k < rig.ev.data.size(); ++k)  // each payload as it was when emitted
        EXPECT_EQ(rig.ev.data[k].current_density.size(), k + 1);
}

TEST(JVModel, DirectionAndInversion) {
    {
        SimRig rig;
        rig.run(record([](SettingsRecord& r) {
            manual(r);
            r.section("JV").set("start_v", 1.0);
            r.section("JV").set("end_v", -1.0);
        }));
        const QStringList sent = rig.oneshots();
        ASSERT_EQ(sent.size(), 42);
        EXPECT_EQ(sent.first(), "1.0");
        EXPECT_EQ(sent.last(), "-0.9999999999999998");
    }
    {
        SimRig rig;
        const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
            manual(r);
            r.section("JV").set("start_v", -0.2);
            r.section("JV").set("end_v", 0.8);
            r.section("DEVICE").set("inverted", 1LL);
        }));
        const QStringList sent = rig.oneshots();
        EXPECT_EQ(sent.first(), "0.2");
        EXPECT_DOUBLE_EQ(sent.last().toDouble(), -0.8);
        const Series v = sweepOf(result, "1").voltage;
        EXPECT_DOUBLE_EQ(v[0], -0.2);
        EXPECT_NEAR(v.back(), 0.8, 1e-12);
    }
}

TEST(JVModel, HysteresisLabelsAndManualPrompts) {
    SimRig rig;
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        manual(r);
        r.section("JV").set("hysteresis", 1LL);
        r.section("JV").set("start_v", 0.0);
        r.section("JV").set("end_v", 0.5);
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
    }));
    EXPECT_EQ(rig.ev.next, QStringList({"1", "1 Reverse", "2", "2 Reverse"}));
    EXPECT_EQ(rig.ev.switches, QList<int>({1, 2}));
    EXPECT_EQ(contentsOf(result), QStringList({"1", "1 Reverse", "2", "2 Reverse"}));
    // The reverse sweep runs back from the end voltage on the same output.
    EXPECT_DOUBLE_EQ(sweepOf(result, "1 Reverse").voltage[0], 0.5);
    EXPECT_EQ(rig.inst->commands().count("smu1 set enabled 1"), 2);
    EXPECT_EQ(rig.inst->commands().count("smu1 set enabled False"), 2);
    // Callback order of a forward label with manual switching.
    const int start = rig.ev.order.indexOf("next:1");
    EXPECT_EQ(rig.ev.order.mid(start, 4),
              QStringList({"next:1", "switch:1", "message:Measuring pixel 1", "data"}));
    const int metrics = rig.ev.order.indexOf("metrics:1");
    EXPECT_TRUE(rig.ev.order[metrics - 2].startsWith("message:Total sweep time: "));
    EXPECT_TRUE(rig.ev.order[metrics - 1].startsWith("message:Voltage scan rate: "));
    EXPECT_TRUE(rig.ev.order[metrics - 1].endsWith(" V.s<sup>-1</sup>"));
}

TEST(JVModel, HysteresisIndexFollowsEachSweepBack) {
    // Steps exact in binary land the sweep back on 0 V exactly; steps of 0.1 V land it a
    // rounding residue away, which spans 0 V all the same.
    for (const auto& [end, step] : {std::pair{1.25, 0.125}, std::pair{1.2, 0.1}}) {
        SCOPED_TRACE(step);
        sim::SimConfig cfg = SimRig::quiet();
        cfg.hysteresis = true;
        SimRig rig(cfg);
        const MeasuredRun result = rig.run(record([end = end, step = step](SettingsRecord& r) {
            r.section("JV").set("hysteresis", 1LL);
            r.section("SYSTEM").set("i_range", 0LL);  // auto-ranging: the cell's real current
            r.section("JV").set("start_v", 0.0);
            r.section("JV").set("end_v", end);
            r.section("JV").set("inc_v", step);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
        }));
        for (const QString pixel : {"1", "2"}) {
            const double forward = sweepOf(result, pixel).figures->pce.value;
            const double back = sweepOf(result, pixel + " Reverse").figures->pce.value;
            ASSERT_GT(back, 0.0);
            EXPECT_NEAR(back, forward, 0.2 * forward);  // the same cell, a little hysteresis
            const int reverseEnd = rig.ev.order.indexOf("metrics:" + pixel + " Reverse");
            ASSERT_GT(reverseEnd, 0);
            EXPECT_EQ(rig.ev.order[reverseEnd + 1], "message:Pixel " + pixel + " hysteresis index: " +
                                                        QString::number((back - forward) / back, 'f', 4))
                << rig.ev.order[reverseEnd + 1].toStdString();
        }
        EXPECT_EQ(rig.ev.order.filter("hysteresis index").size(), 2);
    }
}

TEST(JVModel, RejectedSettingsSendNothing) {
    struct Case {
        std::function<void(SettingsRecord&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](SettingsRecord& r) { r.section("SYSTEM").set("smu_no", 2LL); }, "No voltage source selected."},
        {[](SettingsRecord& r) { r.section("JV").set("inc_v", 0.0); }, "Voltage increment cannot be zero."},
        {[](SettingsRecord& r) { r.section("JV").set("end_v", -1.0); },
         "Start and end voltage cannot be equal."},
        {[](SettingsRecord& r) { r.section("SYSTEM").set("i_range", -1LL); }, ""},
        {[](SettingsRecord& r) { r.section("DEVICE").set("pixel_list", std::vector<long long>{13}); }, ""},
    };
    for (const auto& c : cases) {
        SimRig rig;
        EXPECT_TRUE(rig.run(record(c.change)).isEmpty());
        const RunOutcome& outcome = rig.model.outcome();
        EXPECT_TRUE(outcome.refusedBeforeAnyCommand()) << c.message.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.message, c.message);
        }
        EXPECT_TRUE(rig.inst->commands().isEmpty());
        EXPECT_FALSE(rig.model.stopped());  // a refusal is no stop
    }
}

TEST(JVModel, StopDuringTheSecondPixel) {
    SimRig rig;
    int seen = 0;
    rig.onData = [&](const SweepRecord&) {
        if (++seen == 21 + 5) rig.model.setStop();
    };
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
    }));
    EXPECT_EQ(contentsOf(result), QStringList({"light_temp", "1", "2"}));
    EXPECT_TRUE(sweepOf(result, "1").figures.has_value());
    EXPECT_EQ(sweepOf(result, "2").voltage.size(), 5u);
    EXPECT_FALSE(sweepOf(result, "2").figures.has_value());
    EXPECT_FALSE(rig.inst->outputEnabled(1));
    EXPECT_EQ(rig.inst->commands().count("smartio get temp"), 10);  // no closing record
    ASSERT_TRUE(result.lightTemp.has_value());
    EXPECT_EQ(result.lightTemp->light.size(), 10);
}

TEST(JVModel, AutomatedEdges) {
    // No device holder: the message, switch-off, only the light and temperature record.
    {
        sim::SimConfig cfg = SimRig::quiet();
        cfg.device_holder = false;
        SimRig rig(cfg);
        const MeasuredRun result = rig.run(record());
        EXPECT_TRUE(rig.ev.messages.contains("No device holder detected."));
        EXPECT_EQ(contentsOf(result), QStringList({"light_temp"}));
        EXPECT_EQ(rig.inst->commands().count("smu1 set enabled False"), 1);
        EXPECT_FALSE(rig.inst->outputEnabled(1));
    }
    // An empty pixel list: two records of 20 readings in all, one switch-off, no sweep.
    {
        SimRig rig;
        const MeasuredRun result = rig.run(record(
            [](SettingsRecord& r) { r.section("DEVICE").set("pixel_list", std::vector<long long>{}); }));
        ASSERT_TRUE(result.lightTemp.has_value());
        EXPECT_EQ(result.lightTemp->light.size(), 20);
        EXPECT_EQ(result.lightTemp->temp.size(), 20);
        EXPECT_EQ(rig.inst->commands().count("smu1 set enabled False"), 1);
        EXPECT_TRUE(rig.oneshots().isEmpty());
    }
}

TEST(JVModel, CommunicationFailuresKeepTheDataSoFar) {
    struct Case {
        int okOpens;  // opens that succeed before the transport fails
        QString message;
        QStringList keys;
    };
    // Manual switching, pixels [1, 2], 0 V to 0.2 V by 0.1: each pixel opens one handle
    // to prepare, one per point (3) and one to switch off.
    const std::vector<Case> cases = {
        {0, "Error communicating with system, check the connection and try again.", {}},
        {5 + 2, "Error communicating with system, check the connection and try again.", {"1", "2"}},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        auto inst = std::make_shared<sim::Instrument>(SimRig::quiet(), &clock);
        JVModel model(kestrune::InstrumentContext{
            testsupport::failingAfter(sim::inProcessOpener(inst), c.okOpens), &clock});
        QStringList messages;
        Callbacks cb;
        cb.message_callback = [&](const QString& m) { messages << m; };
        cb.switch_callback = [&](int) { model.setSwitchClicked(); };
        const MeasuredRun result =
            model.measurement(record([](SettingsRecord& r) {
                                  manual(r);
                                  r.section("JV").set("start_v", 0.0);
                                  r.section("JV").set("end_v", 0.2);
                                  r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
                              }),
                              cb);
        EXPECT_EQ(messages.last(), c.message);
        EXPECT_EQ(contentsOf(result), c.keys);
        if (c.keys.size() == 2) {
            EXPECT_TRUE(sweepOf(result, "1").figures.has_value());
            // The sweep cut short keeps the point measured before the failure.
            EXPECT_EQ(sweepOf(result, "2").voltage.size(), 1u);
        }
    }
    // The first light and temperature reading fails: the short message, empty result.
    VirtualClock clock;
    auto inst = std::make_shared<sim::Instrument>(SimRig::quiet(), &clock);
    JVModel model(
        kestrune::InstrumentContext{testsupport::failingAfter(sim::inProcessOpener(inst), 0), &clock});
    QStringList messages;
    Callbacks cb;
    cb.message_callback = [&](const QString& m) { messages << m; };
    EXPECT_TRUE(model.measurement(record(), cb).isEmpty());
    EXPECT_EQ(messages, QStringList({"Error communicating with system."}));
}

// The whole command sequence of a one-pixel automated run with a fixed range and the
// shutter: every text, every wait, and a fresh connection for each operation and point.
TEST(JVModel, OnePixelAutomatedRunCommandsAndWaits) {
    SimRig rig;
    rig.run(record([](SettingsRecord& r) {
        r.section("JV").set("start_v", 0.0);
        r.section("JV").set("end_v", 0.1);
        r.section("JV").set("shutter", 1LL);
        r.section("SYSTEM").set("i_range", 3LL);
        r.section("SYSTEM").set("osr", 8LL);
    }));

    testsupport::ExpectedRun want;
    want.lightTemp();
    want.prepare("smu1", 3, 9, "0.0", 1);
    for (const QString v : {"0.0", "0.1"}) {
        want.begin();
        want.add("smu1 oneshot " + v);
        want.add("smu1 oneshot " + v);
    }
    want.switchOff("smu1");
    want.lightTemp();
    want.switchOff("smu1");

    want.expectLog(rig.inst->commandLog());
    EXPECT_EQ(rig.clock.sleeps(), want.sleeps());
}

TEST(JVModel, AutoRangingSweepSearchesTheRangeFirst) {
    SimRig rig;
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        manual(r);
        r.section("SYSTEM").set("i_range", 0LL);
    }));
    const QStringList cmds = rig.inst->commands();
    const int prepare = cmds.indexOf("smu1 set enabled 1");
    // The range search starts at range 1 at the start voltage, right after preparing.
    EXPECT_EQ(cmds.mid(prepare + 1, 3),
              QStringList({"smu1 set range 1", "smu1 set voltage -1.0", "smu1 get error"}));
    EXPECT_EQ(sweepOf(result, "1").voltage.size(), 21u);
    EXPECT_GT(cmds.count("smu1 get error"), 21);  // one per point after the search
}

// A reply that is not a reading ends the run like a lost connection: the points so far
// reach the worker's result (no error dialog), the outcome says why.
TEST(JVModel, UnreadableReplyEndsTheRunWithItsData) {
    static int argc = 1;
    static char name[] = "jv_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

    VirtualClock clock;
    testsupport::Scripted inst;
    int oneshots = 0;
    inst.respond = [&oneshots](const QString& cmd) {
        if (!cmd.contains("oneshot")) return QString();
        return ++oneshots <= 4 ? testsupport::readingReply(0.1, -0.001) : QString("error: bad voltage\n");
    };
    JVModel model(kestrune::InstrumentContext{inst.opener(), &clock});
    auto* worker =
        new Worker([&model](const SettingsRecord& r, const Callbacks& c) { return model.measurement(r, c); },
                   record(manual));
    QStringList events;
    MeasuredRun result;
    QObject ctx;
    QObject::connect(worker->signals_(), &WorkerSignals::error, &ctx,
                     [&](const CapturedFailure&) { events << "error"; });
    QObject::connect(worker->signals_(), &WorkerSignals::result, &ctx, [&](const QVariant& v) {
        events << "result";
        result = v.value<MeasuredRun>();
    });
    QObject::connect(worker->signals_(), &WorkerSignals::switch_, &ctx,
                     [&](int) { model.setSwitchClicked(); });
    QSignalSpy finished(worker->signals_(), &WorkerSignals::finished);
    QObject::connect(worker->signals_(), &WorkerSignals::finished, &ctx, [&] { events << "finished"; });
    QThreadPool pool;
    pool.start(worker);
    // The spy counts on the pool thread: poll it rather than wait for a later emission.
    QElapsedTimer waited;
    waited.start();
    while (finished.count() == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(finished.count(), 1);
    pool.waitForDone(10000);
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringList({"result", "finished"}));
    EXPECT_EQ(sweepOf(result, "1").voltage.size(), 2u);
    EXPECT_TRUE(model.outcome().isFault());
    EXPECT_EQ(model.outcome().message,
              "Error communicating with system, check the connection and try again.");
    EXPECT_TRUE(model.outcome().cause.contains("error: bad voltage"));
    // The switch-off was still sent, on a connection of its own.
    EXPECT_EQ(inst.log.back().command, "smu1 set enabled False");
}

// An increment larger than the span measures the start point; its figures are
// undetermined, and the run still switches off and completes.
TEST(JVModel, IncrementBeyondTheSpanGivesUndeterminedFigures) {
    SimRig rig;
    const MeasuredRun result = rig.run(record([](SettingsRecord& r) {
        manual(r);
        r.section("JV").set("start_v", 0.0);
        r.section("JV").set("end_v", 0.2);
        r.section("JV").set("inc_v", 0.5);
    }));
    const SweepRecord pixel = sweepOf(result, "1");
    EXPECT_EQ(pixel.voltage.size(), 1u);
    ASSERT_TRUE(pixel.figures.has_value());
    for (const Figure& figure : pixel.figures->inOrder()) EXPECT_EQ(figure, Figure::undetermined());
    EXPECT_TRUE(rig.ev.messages.contains(
        "The figures of merit of pixel 1 cannot be computed from its points; they are undetermined (0)."));
    EXPECT_TRUE(rig.model.outcome().isCompleted());
    EXPECT_FALSE(rig.inst->outputEnabled(1));
}

// A stop while a pixel is prepared or its range searched ends the run at the next
// exchange, with the output switched off.
TEST(JVModel, StopDuringPreparationLandsWithinOneExchange) {
    for (const QString at : {"smu1 set osr", "smartio get value pin 15", "smu1 get error"}) {
        SCOPED_TRACE(at.toStdString());
        SimRig rig;
        std::shared_ptr<sim::Instrument> inst = rig.inst;
        JVModel* model = &rig.model;
        kestrune::ConnectionOpener inner = sim::inProcessOpener(inst);
        struct Stopping : kestrune::Connection {
            std::unique_ptr<kestrune::Connection> c;
            QString at;
            JVModel* model;
            QString read(bool wait) override { return c->read(wait); }
            void write(const QString& cmd) override {
                c->write(cmd);
                if (cmd.startsWith(at)) model->setStop();
            }
            void close() override { c->close(); }
        };
        JVModel stopping(kestrune::InstrumentContext{
            [&](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
                auto s = std::make_unique<Stopping>();
                s->c = inner(a, p);
                s->at = at;
                s->model = model;
                return s;
            },
            &rig.clock});
        model = &stopping;
        stopping.measurement(record([](SettingsRecord& r) { r.section("SYSTEM").set("i_range", 0LL); }),
                             rig.callbacks());
        const QStringList cmds = inst->commands();
        int stopAt = 0;
        while (stopAt < cmds.size() && !cmds[stopAt].startsWith(at)) ++stopAt;
        ASSERT_LT(stopAt, cmds.size());
        // Only the rest of the exchange under way (a reading, the riser check's last pin
        // command) comes before the switch-off.
        const int off = cmds.indexOf("smu1 set voltage 0", stopAt);
        ASSERT_GT(off, stopAt);
        EXPECT_LE(off - stopAt, 3);
        EXPECT_EQ(cmds[off + 1], "smu1 set enabled False");
        EXPECT_TRUE(stopping.outcome().isStopped());
        EXPECT_FALSE(inst->outputEnabled(1));
    }
}

// A fixed range too small for part of the sweep: the points the instrument gave no reading
// for keep their place in the data (current 0) but are named in a warning and in the
// outcome, and the figures come from the measured points alone; with no point measured
// every figure is undetermined (0), never infinite.
TEST(JVModel, PointsWithoutAReadingAreNamedAndLeftOutOfTheFigures) {
    struct Row {
        long long range;
        int unread;           // of the 20 points from 0 to 1.9 V
        const char* warning;  // empty: none
    };
    const Row rows[] = {
        {1, 0, ""},
        {3, 6,
         "Pixel 1: 6 points without a reading (out of range or current compliance) at 1.4, 1.5, 1.6, 1.7, "
         "1.8, 1.9 V; written with current 0 and left out of the figures."},
        {5, 20, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        SimRig rig;
        const MeasuredRun result = rig.run(record([&row](SettingsRecord& r) {
            r.section("SYSTEM").set("i_range", row.range);
            r.section("JV").set("start_v", 0.0);
            r.section("JV").set("end_v", 2.0);
        }));
        const SweepRecord pixel = sweepOf(result, "1");
        const Series v = pixel.voltage, j = pixel.current_density;
        ASSERT_EQ(v.size(), 20u);
        std::vector<double> measuredV, measuredJ, unreadV;
        std::vector<int> unreadAt;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (j[i] == 0.0) {
                unreadV.push_back(v[i]);
                unreadAt.push_back(int(i));
                continue;
            }
            measuredV.push_back(v[i]);
            measuredJ.push_back(j[i]);
        }
        EXPECT_EQ(int(unreadV.size()), row.unread);
        // The sweep says which of its points are placeholders, live and in the result.
        EXPECT_EQ(pixel.unread, unreadAt);
        EXPECT_EQ(rig.ev.data.back().unread, unreadAt);
        EXPECT_TRUE(rig.model.outcome().isCompleted());
        const auto& unread = rig.model.outcome().unread;
        if (row.unread == 0) {
            EXPECT_TRUE(rig.ev.warnings.isEmpty());
            EXPECT_TRUE(unread.empty());
        } else {
            ASSERT_EQ(rig.ev.warnings.size(), 1);
            if (row.warning) {
                EXPECT_EQ(rig.ev.warnings[0], row.warning);
            }
            ASSERT_EQ(unread.size(), 1u);
            EXPECT_EQ(unread[0].sweep, "1");
            EXPECT_EQ(unread[0].count, row.unread);
            EXPECT_EQ(unread[0].voltages, unreadV);
        }
        if (measuredV.empty()) {
            ASSERT_TRUE(pixel.figures.has_value());
            for (const Figure& figure : pixel.figures->inOrder()) EXPECT_EQ(figure, Figure::undetermined());
        } else {
            const auto expected =
                SolarCharacterisation::calculateMetrics(measuredV, measuredJ, 0.1, 0.1).finiteOnly();
            EXPECT_EQ(pixel.figures, expected);
        }
    }
}
