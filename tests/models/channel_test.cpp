// The channel family and its range controller against a scripted instrument: range search,
// auto-ranging, compliance, settling, inversion and the replies that are not readings.
#include <gtest/gtest.h>

#include "models/ChannelControl.h"
#include "support/model_fakes.h"

using namespace sunvexa;
using namespace sunvexa::models;
using testsupport::Scripted;

namespace {

struct Rig {
    VirtualClock clock;
    Scripted inst;
    RunControl control{clock};
    ChannelControl ctl{kestrune::InstrumentContext{inst.opener(), &clock}, control};
    Rig() {
        ctl.settings.address = "COM3";
        ctl.rangeControl.auto_range = true;
        ctl.rangeControl.i_range = 1;
        ctl.settings.pixel_area = 0.1;
    }
    QStringList rangeCommands() const { return inst.commands().filter(" set range "); }
    int count(const QString& c) const { return inst.commands().count(c); }
};

}  // namespace

TEST(ChannelControl, ResetRangeFindsTheStartingRange) {
    struct Case {
        double current;
        int range;
        QStringList rangeCommands;
        int readings;
    };
    const std::vector<Case> cases = {
        // 5 mA is below 10 mA (down to range 2) but not below 1 mA.
        {0.005, 2, {"smu1 set range 1", "smu1 set range 2"}, 2},
        // 0 A walks down to range 5, re-reading after each step.
        {0.0,
         5,
         {"smu1 set range 1", "smu1 set range 2", "smu1 set range 3", "smu1 set range 4", "smu1 set range 5"},
         5},
        {0.15, 1, {"smu1 set range 1"}, 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.ctl.settings.start_v = -0.5;
        rig.inst.respond = [&](const QString& cmd) {
            if (cmd.contains("oneshot")) return testsupport::readingReply(-0.5, c.current);
            if (cmd.endsWith("get error")) return QString("false\n");
            return QString();
        };
        EXPECT_FALSE(rig.ctl.rangeControl.resetRange("smu1", rig.ctl.settings.start_v));
        EXPECT_EQ(rig.ctl.rangeControl.i_range, c.range) << c.current;
        EXPECT_EQ(rig.rangeCommands(), c.rangeCommands) << c.current;
        EXPECT_EQ(rig.count("smu1 oneshot -0.5"), c.readings) << c.current;
        EXPECT_EQ(rig.inst.commands().mid(0, 3),
                  QStringList({"smu1 set range 1", "smu1 set voltage -0.5", "smu1 get error"}));
    }
}

TEST(ChannelControl, ResetRangeEndsWhenTheErrorFlagStaysSet) {
    // Set at once: compliance without a reading.
    Rig a;
    a.inst.respond = [](const QString& cmd) {
        return cmd.endsWith("get error") ? testsupport::errorTrue() : QString();
    };
    EXPECT_TRUE(a.ctl.rangeControl.resetRange("smu1", a.ctl.settings.start_v));
    EXPECT_EQ(a.count("smu1 oneshot 0.0"), 0);

    // Clear at first, then stuck with a tiny current: each step goes up until index 0.
    Rig b;
    int errors = 0;
    b.inst.respond = [&](const QString& cmd) {
        if (cmd.endsWith("get error")) return ++errors == 1 ? QString("false\n") : testsupport::errorTrue();
        if (cmd.contains("oneshot")) return testsupport::readingReply(0.0, 0.0);
        return QString();
    };
    EXPECT_TRUE(b.ctl.rangeControl.resetRange("smu1", b.ctl.settings.start_v));
    EXPECT_EQ(b.ctl.rangeControl.i_range, 0);
    EXPECT_EQ(b.rangeCommands(), QStringList({"smu1 set range 1"}));  // index 0 sends nothing
}

TEST(ChannelControl, AutoRangeAndCheckComplianceThresholds) {
    struct Case {
        int range;
        double current;
        QString error;
        int rangeAfter;
        bool compliance;
        QStringList rangeCommands;
    };
    const std::vector<Case> cases = {
        {3, -0.002, "false\n", 2, false, {"smu1 set range 2"}},  // magnitude compared
        {1, 0.25, "false\n", 0, true, {}},                       // above range 1: compliance, no command
        {0, 0.05, "false\n", 1, false, {"smu1 set range 1"}},    // back from compliance below 0.1 A
        {0, 0.25, "false\n", 0, true, {}},                       // a step up at 0 stays at 0
        {2, 0.005, testsupport::errorTrue(), 1, false, {"smu1 set range 1"}},  // error flag steps up
        {2, 0.005, "true\n", 2, false, {}},  // "true" without NUL is no flag
        {5, 0.0, "false\n", 5, false, {}},   // range 5 never steps down
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.ctl.rangeControl.i_range = c.range;
        rig.inst.respond = [&](const QString& cmd) {
            return cmd.endsWith("get error") ? c.error : QString();
        };
        EXPECT_EQ(rig.ctl.rangeControl.autoRange("smu1", c.current), c.compliance)
            << c.range << " " << c.current;
        EXPECT_EQ(rig.ctl.rangeControl.i_range, c.rangeAfter) << c.range << " " << c.current;
        EXPECT_EQ(rig.rangeCommands(), c.rangeCommands) << c.range << " " << c.current;
    }

    // checkCompliance compares the signed current: -2 mA on range 3 triggers nothing.
    Rig rig;
    rig.ctl.rangeControl.i_range = 3;
    kestrune::Device dev = kestrune::InstrumentContext{rig.inst.opener(), &rig.clock}.open("COM3", 0);
    EXPECT_FALSE(rig.ctl.rangeControl.checkCompliance(dev, "smu1", 0.5, -0.002));
    EXPECT_TRUE(rig.inst.commands().isEmpty());
    // +2 mA steps up to range 2 and re-reads; 1 mA there ends the loop.
    rig.inst.respond = [](const QString& cmd) {
        return cmd.contains("oneshot") ? testsupport::readingReply(0.5, 0.001) : QString();
    };
    EXPECT_FALSE(rig.ctl.rangeControl.checkCompliance(dev, "smu1", 0.5, 0.002));
    EXPECT_EQ(rig.ctl.rangeControl.i_range, 2);
    EXPECT_EQ(rig.inst.commands(), QStringList({"smu1 set range 2", "smu1 oneshot 0.5"}));
}

TEST(ChannelControl, SetVoltageRetriesUpwardsAndAlwaysEnds) {
    Rig rig;
    rig.ctl.rangeControl.i_range = 2;
    rig.inst.respond = [](const QString& cmd) {
        return cmd.contains("oneshot") ? QString("[]\n") : QString();
    };
    kestrune::Device dev = kestrune::InstrumentContext{rig.inst.opener(), &rig.clock}.open("COM3", 0);
    const auto [current, compliance] = rig.ctl.rangeControl.setVoltage(dev, "smu1", 0.3);
    EXPECT_EQ(current, 0.0);
    EXPECT_TRUE(compliance);
    EXPECT_EQ(rig.ctl.rangeControl.i_range, 0);
    EXPECT_EQ(rig.inst.commands(), QStringList({"smu1 oneshot 0.3", "smu1 set range 1", "smu1 oneshot 0.3"}));

    // Without auto-ranging a missing reading is compliance at once.
    Rig fixed;
    fixed.ctl.rangeControl.auto_range = false;
    fixed.inst.respond = [](const QString&) { return QString(); };
    kestrune::Device d2 = kestrune::InstrumentContext{fixed.inst.opener(), &fixed.clock}.open("COM3", 0);
    EXPECT_TRUE(fixed.ctl.rangeControl.setVoltage(d2, "smu1", 0.3).second);
    EXPECT_EQ(fixed.inst.commands().size(), 1);
}

TEST(ChannelControl, MeasureJVSettlesInvertsAndHandlesReplies) {
    // Settle 0.5 s between the two readings, measured on the virtual clock.
    {
        Rig rig;
        rig.ctl.settings.settle_time = 0.5;
        std::vector<double> times;
        rig.inst.respond = [&](const QString& cmd) {
            if (!cmd.contains("oneshot")) return QString();
            times.push_back(rig.clock.now());
            return testsupport::readingReply(0.4, -0.002);
        };
        rig.ctl.settings.inverted = 1;
        const Reading r = rig.ctl.measureJV(0.4);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_GE(times[1] - times[0], 0.5);
        EXPECT_DOUBLE_EQ(r.voltage, -0.4);
        EXPECT_DOUBLE_EQ(r.current, 0.002);
        EXPECT_DOUBLE_EQ(r.current_density, 0.02);
        EXPECT_EQ(rig.inst.opened, 1);  // one handle for the point
    }
    // Stop during the settle wait: the placeholder at the next 1 ms step.
    {
        Rig rig;
        rig.ctl.settings.settle_time = 0.5;
        rig.inst.respond = [&](const QString& cmd) {
            if (!cmd.contains("oneshot")) return QString();
            rig.control.setStop();
            return testsupport::readingReply(0.2, -0.002);
        };
        const Reading r = rig.ctl.measureJV(0.2);
        EXPECT_EQ(rig.count("smu1 oneshot 0.2"), 1);
        EXPECT_EQ(r.voltage, 0.2);
        EXPECT_EQ(r.current, 0.0);
        EXPECT_LE(rig.clock.now() - 1000.0, 0.0021);
    }
    // No reading after the settle: the set voltage with zero current.
    {
        Rig rig;
        int shots = 0;
        rig.inst.respond = [&](const QString&) {
            return ++shots == 1 ? testsupport::readingReply(0.2, -0.002) : QString("[]\n");
        };
        const Reading r = rig.ctl.measureJV(0.2);
        EXPECT_EQ(r.voltage, 0.2);
        EXPECT_EQ(r.current, 0.0);
    }
    // A reply that is not a reading is a failure.
    {
        Rig rig;
        rig.inst.respond = [](const QString&) { return QString("error: bad voltage\n"); };
        EXPECT_THROW(rig.ctl.measureJV(0.2), ValueError);
    }
}

TEST(ChannelControl, VariantsDifferWhereTheEnginesDiffer) {
    // MPPT and lifetime: the shutter is opened by initialiseSMU, not initialiseDevice,
    // and closed only by the switch-off that ends the run (a stop flag alone does not).
    Rig rig;
    ChannelControl mppt{kestrune::InstrumentContext{rig.inst.opener(), &rig.clock}, rig.control,
                        ChannelVariant::mppt()};
    mppt.settings.address = "COM3";
    mppt.settings.shutter = 1;
    mppt.settings.switching = Manual;
    mppt.initialiseDevice(0, "smu2");
    EXPECT_EQ(rig.inst.commands().filter("shutter").size(), 0);
    mppt.initialiseSMU("smu2");
    EXPECT_EQ(rig.inst.commands().filter("shutter"), QStringList({"set shutter 1"}));
    mppt.switchOff(QStringList{"smu1", "smu2"});
    EXPECT_EQ(rig.inst.commands().filter("shutter").size(), 1);
    rig.control.setStop();
    mppt.switchOff("smu2");
    EXPECT_EQ(rig.inst.commands().filter("shutter").size(), 1);
    mppt.endRun(RunOutcome::fault("gone"), Callbacks(), QString(), {"smu2"});
    EXPECT_EQ(rig.inst.commands().filter("shutter").last(), "set shutter 0");
}
