// The Max Power Point engine against the simulated instrument and a scripted cell whose
// power curve the test chooses, on the virtual clock.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <map>

#include "base/TextForms.h"
#include "models/MaxPowerPointModel.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/mppt_fakes.h"

using namespace sunvexa;
using namespace sunvexa::models;
using testsupport::mpptRecord;

namespace {

// A sweep as reported: point by point, or once more when the sweeps are over.
struct SweepEvent {
    SweepRecord sweep;
    bool finished = false;
};

struct Events {
    QStringList messages;
    QStringList warnings;
    std::vector<SweepEvent> data;
    std::vector<TrackingPoint> points;
};

Callbacks record(Events& ev, std::function<void(const QString&)> onMessage = {}) {
    Callbacks cb;
    cb.message_callback = [&ev, onMessage](const QString& m) {
        ev.messages << m;
        if (onMessage) onMessage(m);
    };
    cb.sweep_callback = [&ev](const SweepRecord& d) { ev.data.push_back({d, false}); };
    cb.sweep_end_callback = [&ev](const SweepRecord& d) { ev.data.push_back({d, true}); };
    cb.tracking_callback = [&ev](const TrackingPoint& p) { ev.points.push_back(p); };
    cb.warning_callback = [&ev](const QString& m) { ev.warnings << m; };
    return cb;
}

sim::SimConfig quiet() {
    sim::SimConfig c;
    c.noise_scale = 0.0;
    return c;
}

struct SimRig {
    VirtualClock clock;
    std::shared_ptr<sim::Instrument> inst;
    MaxPowerPointModel model;
    Events ev;

    explicit SimRig(sim::SimConfig cfg = quiet(),
                    std::function<kestrune::ConnectionOpener(kestrune::ConnectionOpener)> wrap = {})
        : inst(std::make_shared<sim::Instrument>(cfg, &clock)),
          model(kestrune::InstrumentContext{
              wrap ? wrap(sim::inProcessOpener(inst)) : sim::inProcessOpener(inst), &clock}) {}
    bool run(const SettingsRecord& r, std::function<void(const QString&)> onMessage = {}) {
        return model.measurement(r, record(ev, onMessage));
    }
    // The commands of each connection, in order: one list per instrument operation.
    std::vector<QStringList> operations() const {
        std::vector<QStringList> ops;
        int last = -1;
        for (const auto& e : inst->commandLog()) {
            if (e.connection != last) ops.emplace_back();
            last = e.connection;
            ops.back() << e.command;
        }
        return ops;
    }
};

// A scripted linear cell on both channels: i = scale * (v - 1) A, so at an area of 1 cm²
// the power v * i peaks at 0.5 V (-0.25 W/cm² for scale 1).
struct ScriptRig {
    VirtualClock clock;
    testsupport::Scripted inst;
    MaxPowerPointModel model;
    Events ev;
    std::function<double(double)> current = [](double v) { return v - 1.0; };

    explicit ScriptRig(int failingOpen = 0)
        : model(kestrune::InstrumentContext{
              failingOpen ? testsupport::failingOnce(inst.opener(), failingOpen) : inst.opener(), &clock}) {
        inst.respond = [this](const QString& cmd) {
            const QStringList words = cmd.split(' ');
            if (words.size() == 3 && words[1] == "oneshot") {
                const double v = words[2].toDouble();
                return testsupport::readingReply(v, current(v));
            }
            return QString();
        };
    }
    bool run(const SettingsRecord& r, std::function<void(const QString&)> onMessage = {}) {
        return model.measurement(r, record(ev, onMessage));
    }
    // Every voltage the output was held at ("smuN set voltage V" right after range 1).
    QStringList holds() const {
        QStringList out;
        const QStringList c = inst.commands();
        for (int i = 1; i < c.size(); ++i)
            if (c[i - 1].endsWith(" set range 1") && c[i].contains(" set voltage "))
                out << c[i].section(' ', 3);
        return out;
    }
};

SettingsRecord manualRecord(std::function<void(SettingsRecord&)> change = {}) {
    SettingsRecord r = mpptRecord();
    testsupport::mpptManual(r, {"smu1"});
    if (change) change(r);
    return r;
}

// Riser-board command groups with the waits after each command.
using Steps = std::vector<std::pair<QString, std::vector<double>>>;
void append(Steps& to, const Steps& more) { to.insert(to.end(), more.begin(), more.end()); }
Steps boardInitialise() {
    Steps s{{"smartio set direction ppins 0 0", {0.05}}, {"smartio set direction ppins 1 0", {0.05}}};
    for (int k = 0; k < 12; ++k) s.push_back({QString("smartio set value pin %1 False").arg(k), {0.05}});
    s.push_back({"smartio set value pin 12 False", {0.05}});
    s.push_back({"smartio set value pin 13 0", {0.05}});
    return s;
}
Steps holderCheck() {
    Steps s{{"smartio set direction ppins 0 1", {0.05}},
            {"smartio set direction ppins 1 1", {0.05}},
            {"smartio get value pin 15", {}},
            {"smartio set direction ppins 0 0", {0.05}},
            {"smartio set direction ppins 1 0", {0.05}}};
    append(s, boardInitialise());
    return s;
}

}  // namespace

// "Automated", pixel 3, shutter on, duration 0: channel set-up, target set-up, the sweep,
// the switch-off after it, the hold and the closing switch-off, every text and wait.
TEST(MaxPowerPointModel, AutomatedPixelCommandsAndWaits) {
    SimRig rig;
    ASSERT_TRUE(rig.run([] {
        SettingsRecord r = mpptRecord();
        r.section("JV").set("shutter", 1LL);
        r.section("SYSTEM").set("osr", 8LL);
        return r;
    }()));
    EXPECT_TRUE(rig.model.outcome().isCompleted());

    std::vector<Steps> want;
    Steps smu{{"smu1 set range 1", {0.05}}, {"smu1 set osr 9", {0.05}}};
    append(smu, holderCheck());
    append(smu, {{"smu1 set enabled 1", {0.05}}, {"set shutter 1", {1.0}}});
    want.push_back(smu);
    Steps device{{"smu1 set range 1", {0.05}}, {"smu1 set osr 9", {0.05}}, {"smu1 set voltage 0.0", {0.05}}};
    append(device, holderCheck());
    append(device, {{"smartio set value pin 2 True", {0.05}}, {"smu1 set enabled 1", {1.0}}});
    want.push_back(device);
    for (const QString v : {"0.0", "0.3", "0.6", "0.8999999999999999"})
        want.push_back({{"smu1 oneshot " + v, {}}, {"smu1 oneshot " + v, {}}});
    auto switchOff = [&](bool closeShutter) {
        Steps s{{"smu1 set voltage 0", {0.05}}, {"smu1 set enabled False", {0.05}}};
        if (closeShutter) s.push_back({"set shutter 0", {0.05}});
        append(s, boardInitialise());
        return s;
    };
    want.push_back(switchOff(false));  // after the sweep: the stop flag is not set
    const SweepEvent finalMap = rig.ev.data.back();
    ASSERT_TRUE(finalMap.sweep.figures.has_value());
    const QString holdV = text::formatDouble(finalMap.sweep.figures->p_max_v.value);
    Steps hold{{"smu1 set range 1", {0.05}}, {"smu1 set voltage " + holdV, {0.05}}};
    append(hold, boardInitialise());
    append(hold, {{"smartio set value pin 2 True", {0.05}}, {"smu1 set enabled 1", {1.0}}});
    want.push_back(hold);
    want.push_back(switchOff(true));

    const std::vector<QStringList> ops = rig.operations();
    ASSERT_EQ(ops.size(), want.size());
    std::vector<double> wantSleeps;
    for (std::size_t k = 0; k < want.size(); ++k) {
        QStringList texts;
        for (const auto& step : want[k]) {
            texts << step.first;
            wantSleeps.push_back(0.001);  // the pause before every command
            for (double w : step.second) wantSleeps.push_back(w);
        }
        EXPECT_EQ(ops[k], texts) << "operation " << k;
    }
    EXPECT_EQ(rig.clock.sleeps(), wantSleeps);

    // Four live maps and the finished one; the messages with the power density.
    ASSERT_EQ(rig.ev.data.size(), 5u);
    EXPECT_FALSE(rig.ev.data[0].finished);
    EXPECT_TRUE(finalMap.finished);
    EXPECT_EQ(finalMap.sweep.label.text(), "Pixel 3");
    EXPECT_EQ(finalMap.sweep.voltage.size(), 4u);
    const double density =
        std::abs(finalMap.sweep.figures->p_max_v.value * finalMap.sweep.figures->p_max_j.value);
    EXPECT_EQ(rig.ev.messages,
              QStringList({"Pixel 3 initial JV sweep.",
                           "Pixel 3 max power: " + QString::number(density * 1000, 'f', 4) + " mW/cm² at " +
                               QString::number(finalMap.sweep.figures->p_max_v.value, 'f', 4) + " V.",
                           "Pixel 3 holding at " +
                               QString::number(finalMap.sweep.figures->p_max_v.value, 'f', 4) + " V.",
                           "Starting MPPT measurement."}));
    EXPECT_TRUE(rig.ev.points.empty());
    EXPECT_FALSE(rig.inst->outputEnabled(1));
}

// Tracking on the simulated cell: every hold re-selects pixel 3, every point carries the
// light and temperature record, and the tracker approaches the cell's true maximum.
TEST(MaxPowerPointModel, AutomatedTrackingFollowsTheCell) {
    SimRig rig;
    ASSERT_TRUE(rig.run([] {
        SettingsRecord r = mpptRecord();
        r.section("DEVICE").set("pixel_area", 0.0256);
        r.section("JV").set("end_v", 1.2);
        r.section("MPPT").set("duration", 0.01);  // 36 s
        r.section("MPPT").set("interval", 5LL);
        r.section("MPPT").set("perturb_v", 20.0);
        r.section("MPPT").set("threshold", 0.0);
        return r;
    }()));
    ASSERT_GE(rig.ev.points.size(), 2u);
    double lastTime = -1;
    for (const TrackingPoint& point : rig.ev.points) {
        EXPECT_EQ(point.target, "Pixel 3");
        ASSERT_TRUE(point.stats.has_value());
        EXPECT_TRUE(point.stats->time.has_value());
        EXPECT_EQ(point.stats->light.size(), 1);
        EXPECT_EQ(point.stats->temp.size(), 1);
        EXPECT_GT(point.time, lastTime);
        lastTime = point.time;
        EXPECT_GT(point.p_max, 0.0);
    }
    // The best power after tracking is at least the cell's power at the sweep's voltage.
    const TrackingPoint last = rig.ev.points.back();
    double best = 0;
    for (double v = 0.5; v < 1.1; v += 0.001)
        best = std::max(best, -v * rig.inst->pixelCurrent(3, v) / 0.0256);
    EXPECT_GT(last.p_max, 0.97 * best);
    for (const auto& op : rig.operations()) {
        if (op.contains("smu1 set range 1") && op.size() > 2 && op[1].startsWith("smu1 set voltage ") &&
            op.contains("smu1 set enabled 1")) {
            EXPECT_TRUE(op.contains("smartio set value pin 2 True")) << op.join(" | ").toStdString();
        }
    }
    for (const QString& c : rig.inst->commands()) EXPECT_FALSE(c.startsWith("smu2")) << c.toStdString();
    EXPECT_FALSE(rig.inst->outputEnabled(1));
}

// Between tracking steps the cell stays held: the light and temperature reading (which
// re-initialises the riser board and so disconnects every pixel) comes before the hold, so
// the interval is spent at the tracked voltage with pixel 3 connected, and the first reading
// of the next step is the held cell's power, not an open-circuited pixel's.
TEST(MaxPowerPointModel, AutomatedCellStaysHeldBetweenSteps) {
    SimRig rig;
    ASSERT_TRUE(rig.run([] {
        SettingsRecord r = mpptRecord();
        r.section("DEVICE").set("pixel_area", 0.0256);
        r.section("JV").set("end_v", 1.2);
        r.section("MPPT").set("duration", 0.01);  // 36 s
        r.section("MPPT").set("interval", 10LL);
        r.section("MPPT").set("perturb_v", 20.0);
        r.section("MPPT").set("threshold", 0.0);
        return r;
    }()));
    ASSERT_GE(rig.ev.points.size(), 2u);
    // The last board command of every tracking step's operations switches pixel 3 on.
    const std::vector<QStringList> ops = rig.operations();
    int holdsAfterLight = 0;
    for (std::size_t k = 1; k < ops.size(); ++k) {
        if (!ops[k - 1].contains("smartio get lux 0")) continue;
        ASSERT_TRUE(ops[k].contains("smartio set value pin 2 True")) << ops[k].join(" | ").toStdString();
        ++holdsAfterLight;
    }
    EXPECT_EQ(holdsAfterLight, static_cast<int>(rig.ev.points.size()));
    // The opening reading of each later step is a real power, close to the previous best.
    QStringList opening;
    for (int k = 1; k < rig.ev.messages.size(); ++k)
        if (rig.ev.messages[k] == "Pixel 3 perturbing voltage.") opening << rig.ev.messages[k - 1];
    ASSERT_GE(opening.size(), 2);
    for (int k = 1; k < opening.size(); ++k) {
        const double shown = opening[k].section(' ', 3, 3).toDouble() / 1000.0;
        const double previous = rig.ev.points[k - 1].p_max;
        EXPECT_NEAR(shown, previous, 0.02 * previous) << opening[k].toStdString();
    }
}

TEST(MaxPowerPointModel, ManualTwoChannelsOneAfterTheOther) {
    SimRig rig;
    ASSERT_TRUE(rig.run([] {
        SettingsRecord r = mpptRecord();
        testsupport::mpptManual(r, {"smu1", "smu2"});
        r.section("MPPT").set("duration", 1e-6);  // one cycle
        return r;
    }()));
    QStringList shape;  // each operation by its first command's channel and its kind
    for (const QStringList& op : rig.operations()) {
        const QString ch = op.first().left(4);
        QString kind = op.contains(ch + " set osr 6")
                           ? (op.contains(ch + " set voltage 0.0") ? "device" : "smu")
                       : op.first().contains("oneshot")         ? "point"
                       : op.contains(ch + " set enabled False") ? "off"
                       : op.contains(ch + " set enabled 1")     ? "hold"
                                                                : "?";
        if (!shape.isEmpty() && shape.last() == ch + ":" + kind && kind == "point") continue;
        shape << ch + ":" + kind;
    }
    // Set-up, the smu1 sweep with both outputs off after it, the smu2 sweep likewise, both
    // held, then one cycle: smu1 completely, then smu2, then the closing switch-off.
    const int tracking = shape.indexOf("smu1:hold", 10);
    EXPECT_EQ(shape.mid(0, 12),
              QStringList({"smu1:smu", "smu2:smu", "smu1:device", "smu1:point", "smu1:off", "smu2:off",
                           "smu2:device", "smu2:point", "smu1:off", "smu2:off", "smu1:hold", "smu2:hold"}));
    EXPECT_EQ(tracking, 10);
    const QStringList cycle = shape.mid(12);
    const int firstSmu2 = cycle.indexOf(QRegularExpression("smu2:.*"));
    ASSERT_GT(firstSmu2, 0);
    for (int k = 0; k < firstSmu2; ++k) EXPECT_TRUE(cycle[k].startsWith("smu1:"));
    EXPECT_EQ(cycle.mid(cycle.size() - 2), QStringList({"smu1:off", "smu2:off"}));
    ASSERT_EQ(rig.ev.points.size(), 2u);
    EXPECT_EQ(rig.ev.points[0].target, "smu1");
    EXPECT_EQ(rig.ev.points[1].target, "smu2");
    EXPECT_FALSE(rig.ev.points[0].stats.has_value());
    for (const QString& c : rig.inst->commands()) EXPECT_FALSE(c.startsWith("smartio")) << c.toStdString();
    EXPECT_TRUE(rig.ev.messages.contains("SMU2 initial JV sweep."));
    EXPECT_FALSE(rig.inst->outputEnabled(1));
    EXPECT_FALSE(rig.inst->outputEnabled(2));
}

// One tracking cycle whose climb ends well within the duration: 6 minutes, the next
// cycle due after them.
static void oneCycle(SettingsRecord& r) {
    r.section("MPPT").set("duration", 0.1);
    r.section("MPPT").set("interval", 1000.0);
}

// The perturb-and-observe step as the messages and holds show it, on a cell whose power
// peaks at 0.5 V; the sweep (0, 0.3, 0.6, 0.9 V) starts the tracking at 0.6 V.
TEST(MaxPowerPointModel, PerturbAndObserveSequences) {
    struct Case {
        const char* name;
        std::function<void(SettingsRecord&)> change;
        QStringList holds;  // the held voltages, sweep maximum first
        QStringList tail;   // the last messages
        bool completed;
    };
    const std::vector<Case> cases = {
        {"climbs down to the peak",
         [](SettingsRecord&) {},
         {"0.6", "0.65", "0.55", "0.5", "0.45", "0.5"},
         {"SMU1 max power: 250.0000 mW/cm² at 0.5000 V.", "SMU1 holding at 0.5000 V."},
         true},
        {"no gain in either direction with a large threshold",
         [](SettingsRecord& r) { r.section("MPPT").set("threshold", 100.0); },
         {"0.6", "0.65", "0.55", "0.6"},
         {"SMU1 max power changed less than threshold.", "SMU1 holding at 0.6000 V."},
         true},
        {"out of bounds at max_v",
         [](SettingsRecord& r) { r.section("MPPT").set("max_v", 0.6); },
         {"0.6"},
         {"SMU1 perturbing voltage.", "SMU1 perturbation voltage out of bounds."},
         false},
        {"inverted device: the operator's voltages, negated when sent",
         [](SettingsRecord& r) {
             r.section("DEVICE").set("inverted", 1LL);
             r.section("JV").set("start_v", 0.0);
             r.section("JV").set("end_v", 0.9);
         },
         {"-0.6", "-0.65", "-0.55", "-0.5", "-0.45", "-0.5"},
         {"SMU1 max power: 250.0000 mW/cm² at 0.5000 V.", "SMU1 holding at 0.5000 V."},
         true},
    };
    for (const Case& c : cases) {
        ScriptRig rig;
        // The instrument sees the inverted device's voltages negated.
        if (c.name[0] == 'i') rig.current = [](double v) { return -(-v - 1.0); };
        SettingsRecord r = manualRecord(oneCycle);
        c.change(r);
        EXPECT_EQ(rig.run(r), c.completed) << c.name;
        QStringList holds = rig.holds();
        for (QString& h : holds) h = QString::number(h.toDouble(), 'g', 10);
        EXPECT_EQ(holds, c.holds) << c.name;
        EXPECT_EQ(rig.ev.messages.mid(rig.ev.messages.size() - c.tail.size()), c.tail) << c.name;
        EXPECT_EQ(rig.inst.commands().last(), "smu1 set enabled False") << c.name;
        if (!c.completed) {
            EXPECT_TRUE(rig.model.outcome().isFault());
            EXPECT_EQ(rig.model.outcome().message, "SMU1 perturbation voltage out of bounds.");
            // The step's reading at its held voltage was measured before the climb left
            // the window: its point stands.
            ASSERT_EQ(rig.ev.points.size(), 1u) << c.name;
        } else {
            ASSERT_EQ(rig.ev.points.size(), 1u) << c.name;
        }
    }
    // The climb's messages in order.
    ScriptRig rig;
    rig.run(manualRecord(oneCycle));
    const int start = rig.ev.messages.indexOf("Starting MPPT measurement.");
    EXPECT_EQ(
        rig.ev.messages.mid(start + 1),
        QStringList({"SMU1 power: 240.0000 mW/cm² at 0.6000 V.", "SMU1 perturbing voltage.",
                     "SMU1 power: 227.5000 mW/cm² at 0.6500 V.", "SMU1 power: 247.5000 mW/cm² at 0.5500 V.",
                     "SMU1 direction: decreasing voltage.", "SMU1 power: 250.0000 mW/cm² at 0.5000 V.",
                     "SMU1 power: 247.5000 mW/cm² at 0.4500 V.",
                     "SMU1 max power: 250.0000 mW/cm² at 0.5000 V.", "SMU1 holding at 0.5000 V."}));
    // The sweep maximum is shown as a power density, as every later reading: with 0.5 cm²
    // the sweep's pixel power is 240 mW, its density 480 mW/cm².
    ScriptRig half;
    half.run(manualRecord([](SettingsRecord& r) { r.section("DEVICE").set("pixel_area", 0.5); }));
    EXPECT_TRUE(half.ev.messages.contains("SMU1 max power: 480.0000 mW/cm² at 0.6000 V."))
        << half.ev.messages.join("\n").toStdString();
    const TrackingPoint point = rig.ev.points.front();
    EXPECT_DOUBLE_EQ(point.p_max, 0.25);
    EXPECT_DOUBLE_EQ(point.p_max_v, 0.5);
    EXPECT_DOUBLE_EQ(point.p_max_j, -0.5);
}

// What the tracking starts from and how long it may climb: a sweep that found no power
// ends the run as a fault before any hold; a maximum outside the window starts the
// tracking at the window's edge (the cell is never held outside it); a climb ends with
// the duration, its best point kept.
TEST(MaxPowerPointModel, TrackingStartsInsideItsWindowFromPowerAndEndsWithItsDuration) {
    struct Case {
        const char* name;
        std::function<double(double)> current;  // of the cell at V; default: power peaks at 0.5 V
        std::function<void(SettingsRecord&)> change;
        QStringList holds;
        QString message;  // among the messages
        bool completed;
    };
    const std::vector<Case> cases = {
        {"no power in the sweep",
         [](double v) { return v + 1.0; },
         oneCycle,
         {},
         "SMU1 initial JV sweep found no power to track: no point with a reading generated power.",
         false},
        {"maximum below the window",
         {},
         [](SettingsRecord& r) {
             oneCycle(r);
             r.section("MPPT").set("min_v", 0.65);
         },
         {"0.65", "0.7"},
         "SMU1 max power point 0.6000 V lies outside the tracking window 0.6500 to 10.0000 V; tracking "
         "starts "
         "at 0.6500 V.",
         false},
        {"climb cut by the duration",
         {},
         [](SettingsRecord& r) { r.section("MPPT").set("duration", 1e-6); },
         {"0.6", "0.65", "0.55", "0.55"},  // the direction found, no step of the climb
         "SMU1 holding at 0.5500 V.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRig rig;
        if (c.current) rig.current = c.current;
        SettingsRecord r = manualRecord(c.change);
        EXPECT_EQ(rig.run(r), c.completed);
        QStringList holds = rig.holds();
        for (QString& h : holds) h = QString::number(h.toDouble(), 'g', 10);
        EXPECT_EQ(holds, c.holds);
        EXPECT_TRUE(rig.ev.messages.contains(c.message)) << rig.ev.messages.join("\n").toStdString();
        EXPECT_EQ(rig.inst.commands().last(), "smu1 set enabled False");
        EXPECT_EQ(rig.model.outcome().isFault(), !c.completed);
        if (c.holds.isEmpty()) {
            EXPECT_EQ(rig.model.outcome().message, c.message);
            EXPECT_TRUE(rig.ev.points.empty());
        }
    }
}

// Readings the instrument cannot give while tracking: a candidate without one is no gain
// (the climb goes the other way), a held voltage without one gives the cycle no tracking
// point; each is said and listed in the outcome, never taken for a power of zero.
TEST(MaxPowerPointModel, TrackingReadingsWithoutAReadingAreNoPower) {
    struct Case {
        const char* name;
        QString voltage;  // the "oneshot" voltage that gets no reading...
        int from;         // ...from its from-th reading on (two per point)
        QStringList holds;
        std::size_t points;
    };
    const std::vector<Case> cases = {
        {"candidate", "0.65", 1, {"0.6", "0.65", "0.55", "0.5", "0.45", "0.5"}, 1},
        {"held voltage", "0.6", 3, {"0.6", "0.6"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRig rig;
        int seen = 0;
        rig.inst.respond = [&](const QString& cmd) {
            const QStringList words = cmd.split(' ');
            if (words.size() != 3 || words[1] != "oneshot") return QString();
            const double v = words[2].toDouble();
            if (QString::number(v, 'g', 10) == c.voltage && ++seen >= c.from) return QString("[]\n");
            return testsupport::readingReply(v, rig.current(v));
        };
        EXPECT_TRUE(rig.run(manualRecord(oneCycle)));
        QStringList holds = rig.holds();
        for (QString& h : holds) h = QString::number(h.toDouble(), 'g', 10);
        EXPECT_EQ(holds, c.holds);
        EXPECT_EQ(rig.ev.points.size(), c.points);
        for (const auto& point : rig.ev.points) EXPECT_NE(point.p_max, 0.0);
        ASSERT_EQ(rig.ev.warnings.size(), 1);
        EXPECT_TRUE(rig.ev.warnings[0].startsWith("SMU1: 1 point without a reading"))
            << rig.ev.warnings[0].toStdString();
        const auto& unread = rig.model.outcome().unread;
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0].sweep, "smu1");
        EXPECT_EQ(QString::number(unread[0].voltages.at(0), 'g', 10), c.voltage);
    }
}

TEST(MaxPowerPointModel, Schedule) {
    // Interval 0: the cycles follow each other with no wait between them.
    {
        ScriptRig rig;
        rig.run(manualRecord([](SettingsRecord& r) { r.section("MPPT").set("duration", 30.0 / 3600); }));
        ASSERT_GE(rig.ev.points.size(), 3u);
        for (double s : rig.clock.sleeps()) EXPECT_NE(s, 0.01);
    }
    // Interval 20 s: each cycle is due 20 s after the previous one finished; the wait is
    // spent in 10 ms looks, and a cycle that begins before the end always finishes.
    {
        ScriptRig rig;
        rig.run(manualRecord([](SettingsRecord& r) {
            r.section("MPPT").set("duration", 50.0 / 3600);
            r.section("MPPT").set("interval", 20LL);
        }));
        ASSERT_EQ(rig.ev.points.size(), 3u);
        const double gap = rig.ev.points[1].time - rig.ev.points[0].time;
        EXPECT_GT(gap, 20.0);
        EXPECT_GT(rig.ev.points.back().time, 50.0);
        int looks = 0;
        for (double s : rig.clock.sleeps()) looks += s == 0.01;
        EXPECT_GE(looks, 2 * 1990);
    }
    // Hysteresis with the larger maximum on the way back: held at the end voltage first,
    // then at the reverse sweep's maximum; the finished maps of both sweeps.
    {
        ScriptRig rig;
        int oneshots = 0;
        rig.current = [&oneshots](double v) { return ++oneshots > 6 ? 8.0 * (v - 0.5) : v - 1.0; };
        rig.run(manualRecord([](SettingsRecord& r) {
            r.section("JV").set("hysteresis", 1LL);
            r.section("JV").set("end_v", 0.5);
            r.section("JV").set("inc_v", 0.25);
        }));
        EXPECT_EQ(rig.holds(), QStringList({"0.5", "0.25"}));
        QStringList finished;
        for (const SweepEvent& d : rig.ev.data)
            if (d.finished) finished << d.sweep.label.text();
        EXPECT_EQ(finished, QStringList({"smu1", "smu1 Reverse"}));
        EXPECT_TRUE(rig.ev.messages.contains("SMU1 Reverse initial JV sweep."));
        EXPECT_TRUE(rig.ev.messages.contains("SMU1 max power: 500.0000 mW/cm² at 0.2500 V."));
    }
}

TEST(MaxPowerPointModel, RefusedSettingsSendNothing) {
    struct Case {
        std::function<void(SettingsRecord&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](SettingsRecord& r) { testsupport::mpptManual(r, {}); }, "No voltage source selected."},
        {[](SettingsRecord& r) { r.section("DEVICE").set("pixel", NoValue{}); }, "No pixel selected."},
        {[](SettingsRecord& r) { r.section("MPPT").set("perturb_v", 0.0); },
         "Voltage increment cannot be zero."},
        {[](SettingsRecord& r) { r.section("JV").set("inc_v", 0.0); }, "Voltage increment cannot be zero."},
        {[](SettingsRecord& r) { r.section("JV").set("end_v", 0.0); },
         "Start and end voltage cannot be equal."},
        {[](SettingsRecord& r) { r.section("DEVICE").set("measurement_targets", QStringList{"Pixel 13"}); },
         "\"Pixel 13\" is not a pixel of the riser board (pixels 1 to 12)."},
        {[](SettingsRecord& r) { r.section("SYSTEM").set("i_range", 6LL); },
         "Current range code 6 is not one of 0 (Autorange) to 5."},
        {[](SettingsRecord& r) {
             r.section("MPPT").set("min_v", 1.2);
             r.section("MPPT").set("max_v", 0.9);
         },
         "The tracking window's minimum voltage (1.2 V) is above its maximum (0.9 V)."},
    };
    for (const Case& c : cases) {
        SimRig rig;
        SettingsRecord r = mpptRecord();
        c.change(r);
        EXPECT_FALSE(rig.run(r));
        EXPECT_EQ(rig.ev.messages, QStringList{c.message});
        EXPECT_TRUE(rig.inst->commands().isEmpty());
        EXPECT_TRUE(rig.model.outcome().isFault());
        EXPECT_FALSE(rig.model.outcome().switchOff);
    }
}

TEST(MaxPowerPointModel, StopKeepsTheSweptPointsAndSwitchesOff) {
    // Stopped after the third point of the sweep: the finished map carries those points.
    {
        ScriptRig rig;
        int points = 0;
        rig.model.measurement(manualRecord(), [&] {
            Callbacks cb = record(rig.ev);
            cb.sweep_callback = [&](const SweepRecord& d) {
                rig.ev.data.push_back({d, false});
                if (++points == 3) rig.model.setStop();
            };
            return cb;
        }());
        EXPECT_TRUE(rig.model.outcome().isStopped());
        const SweepEvent last = rig.ev.data.back();
        EXPECT_TRUE(last.finished);
        EXPECT_EQ(last.sweep.voltage.size(), 3u);
        EXPECT_EQ(rig.inst.commands().mid(rig.inst.commands().size() - 2),
                  QStringList({"smu1 set voltage 0", "smu1 set enabled False"}));
        EXPECT_EQ(rig.inst.commands().count("smu1 set enabled False"), 1);
    }
    // Stopped during the tracking settle: the step ends at the next 1 ms look, nothing is
    // measured at the candidate, and the shutter is closed with the output.
    {
        ScriptRig rig;
        SettingsRecord r = manualRecord([](SettingsRecord& r) {
            r.section("MPPT").set("duration", 1.0);
            r.section("MPPT").set("settle_time", 10.0);
            r.section("JV").set("shutter", 1LL);
        });
        // The stop comes once the hold at the candidate is on (the output's wait is the
        // last wait of the hold).
        bool perturbing = false;
        const auto respond = rig.inst.respond;
        rig.inst.respond = [&](const QString& cmd) {
            if (perturbing && cmd == "smu1 set enabled 1") rig.model.setStop();
            return respond(cmd);
        };
        EXPECT_FALSE(rig.run(
            r, [&](const QString& m) { perturbing = perturbing || m == "SMU1 perturbing voltage."; }));
        EXPECT_TRUE(rig.model.outcome().isStopped());
        const QStringList c = rig.inst.commands();
        EXPECT_EQ(c.mid(c.size() - 6),
                  QStringList({"smu1 set range 1", "smu1 set voltage 0.65", "smu1 set enabled 1",
                               "smu1 set voltage 0", "smu1 set enabled False", "set shutter 0"}));
        // The held reading of the step came before the stop: its point is kept.
        EXPECT_EQ(rig.ev.points.size(), 1u);
    }
}

// Faults: the message, the points delivered so far kept, and the output switched off on
// a new connection once the instrument answers again.
TEST(MaxPowerPointModel, FaultsKeepThePointsAndSwitchOff) {
    struct Case {
        const char* name;
        int failingOpen;  // 1: channel set-up; 3: during the sweep; 12: during tracking
        std::size_t sweepPoints;
        std::size_t trackingPoints;
    };
    // Manual smu1: open 1 sets the channel up, 2 the target, 3-6 the four sweep points, 7
    // switches off, 8 holds; the first cycle opens 9-18 (a reading, four candidates held
    // and read, the hold), the second fails at its second candidate's hold.
    const Case cases[] = {{"channel set-up", 1, 0, 0}, {"sweep", 4, 1, 0}, {"tracking", 22, 4, 1}};
    for (const Case& c : cases) {
        ScriptRig rig(c.failingOpen);
        EXPECT_FALSE(rig.run(manualRecord([](SettingsRecord& r) { r.section("MPPT").set("duration", 1.0); })))
            << c.name;
        EXPECT_EQ(rig.ev.messages.last(), "Error communicating with system.") << c.name;
        EXPECT_TRUE(rig.model.outcome().isFault()) << c.name;
        std::size_t swept = 0;
        for (const SweepEvent& d : rig.ev.data)
            if (d.finished) swept = d.sweep.voltage.size();
        EXPECT_EQ(swept, c.sweepPoints) << c.name;
        EXPECT_EQ(rig.ev.points.size(), c.trackingPoints) << c.name;
        const QStringList sent = rig.inst.commands();
        EXPECT_EQ(sent.mid(sent.size() - 2), QStringList({"smu1 set voltage 0", "smu1 set enabled False"}))
            << c.name;
    }
    // A malformed reply is a communication fault too: the engine ends the run itself, with
    // the channel's own words as the cause, and the output off.
    sim::SimConfig cfg = quiet();
    cfg.malformed_replies = true;
    SimRig rig(cfg);
    EXPECT_NO_THROW(EXPECT_FALSE(rig.run(manualRecord())));
    EXPECT_TRUE(rig.model.outcome().isFault());
    EXPECT_EQ(rig.model.outcome().message, "Error communicating with system.");
    EXPECT_FALSE(rig.model.outcome().cause.isEmpty());
    EXPECT_FALSE(rig.inst->outputEnabled(1));
}

// A cell whose maximum power point drifts down 100 mV over two hours (the simulator's
// hysteresis option): the tracker follows it to within a few perturbation steps.
TEST(MaxPowerPointModel, TrackerFollowsADriftingCell) {
    sim::SimConfig cfg = quiet();
    cfg.hysteresis = true;
    SimRig rig(cfg);
    ASSERT_TRUE(rig.run(manualRecord([](SettingsRecord& r) {
        r.section("DEVICE").set("pixel_area", 0.0256);
        r.section("JV").set("end_v", 1.2);
        r.section("JV").set("inc_v", 0.1);
        r.section("MPPT").set("duration", 2.0);
        r.section("MPPT").set("interval", 60LL);
        r.section("MPPT").set("perturb_v", 10.0);
        r.section("MPPT").set("threshold", 0.0);
    })));
    auto trueMpp = [&] {
        double best = 0.0, at = 0.0;
        for (int k = 0; k <= 1200; ++k) {
            const double power = -k * 0.001 * rig.inst->pixelCurrent(1, k * 0.001);
            if (power > best) {
                best = power;
                at = k * 0.001;
            }
        }
        return at;
    };
    ASSERT_GT(rig.ev.points.size(), 50u);
    const double first = rig.ev.points.front().p_max_v;
    const double last = rig.ev.points.back().p_max_v;
    EXPECT_GT(first - last, 0.07);
    EXPECT_NEAR(last, trueMpp(), 0.03);
}

TEST(MaxPowerPointModel, MeasurementTargetsAreReadOnceIntoChannelAndPixel) {
    struct Case {
        const char* name;
        const char* channel;
        int pixel;
        bool isChannel;
        const char* shown;
    };
    const Case cases[] = {
        {"Pixel 3", "smu1", 3, false, "Pixel 3"},
        {"Pixel 12", "smu1", 12, false, "Pixel 12"},
        {"smu2", "smu2", 0, true, "SMU2"},
        {"smu1 Reverse", "smu1", 0, true, "SMU1 Reverse"},
    };
    for (const Case& c : cases) {
        const MeasurementTarget t = MeasurementTarget::read(c.name);
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.channel, c.channel) << c.name;
        EXPECT_EQ(t.pixel, c.pixel) << c.name;
        EXPECT_EQ(t.isChannel, c.isChannel) << c.name;
        EXPECT_EQ(t.shown(), c.shown) << c.name;
    }
}

// Riding through a drop-out of 5 minutes in a 2-hour tracking run: one gap, no tracking
// point inside it, tracking held again and going on after it, the output off at the end;
// without the option the same drop-out ends the run with every point before it kept.
TEST(MaxPowerPointModel, RidesThroughADropOutWhenAsked) {
    for (const double minutes : {10.0, 0.0}) {
        SCOPED_TRACE(minutes);
        sim::SimConfig cfg = quiet();
        cfg.reply_bound = 10.0;
        VirtualClock probe;
        const double silentFrom = probe.now() + 3600.0, silentTo = silentFrom + 300.0;
        cfg.silences = {{silentFrom, silentTo}};
        SimRig rig(cfg);
        SettingsRecord r = mpptRecord();
        r.section("DEVICE").set("pixel_area", 0.0256);
        r.section("JV").set("end_v", 1.2);
        r.section("MPPT").set("duration", 2.0);
        r.section("MPPT").set("interval", 60LL);
        r.section("MPPT").set("perturb_v", 20.0);
        if (minutes > 0) r.section("MPPT").set("ride_through", minutes);
        rig.run(r);
        const RunOutcome& outcome = rig.model.outcome();
        ASSERT_FALSE(rig.ev.points.empty());
        std::size_t after = 0;
        for (const TrackingPoint& p : rig.ev.points) {
            ASSERT_TRUE(p.stats && p.stats->time);
            // The reading's clock time, to within the seconds the sweep took before tracking.
            const double at = probe.now() + *p.stats->time;
            EXPECT_FALSE(at >= silentFrom && at < silentTo) << at;
            if (at >= silentTo) ++after;
        }
        if (minutes > 0) {
            EXPECT_TRUE(outcome.completedWithGaps()) << outcome.text().toStdString();
            ASSERT_EQ(outcome.gaps.size(), 1u);
            EXPECT_GT(after, 40u);  // about an hour of cycles after the gap
            EXPECT_FALSE(rig.inst->outputEnabled(1));
            EXPECT_EQ(
                rig.ev.warnings.filter(QRegularExpression("answers again after .*Pixel 3 holding at")).size(),
                1);
        } else {
            EXPECT_TRUE(outcome.isFault());
            EXPECT_TRUE(outcome.gaps.empty());
            EXPECT_EQ(after, 0u);
        }
    }
}
