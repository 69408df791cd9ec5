// "run lifetime" in process against the simulated instrument on a virtual clock: the
// files appended pass by pass, Ctrl+C, an unusable profile and a failed start.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/cli_fixture.h"
#include "support/cli_support.h"
#include "support/sidecar_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

class LifetimeRunTest : public CliFixture<> {
protected:
    // Pixels 1 and 2 with hysteresis, 0 V to 1.2 V, passes every 10 minutes for `hours`.
    QString profile(const QString& hours, const std::function<void(TextRecord&)>& edit = {}) {
        return writeProfile(dir.filePath("p.ini"), dir.path(), [&](TextRecord& t) {
            t.section("JV").set("start_v", "0.0");
            t.section("JV").set("end_v", "1.2");
            t.section("JV").set("inc_v", "0.1");
            t.section("JV").set("hysteresis", "1");
            t.section("DEVICE").set("pixel_list", "[1, 2]");
            t.section("LIFETIME").set("duration", hours);
            t.section("LIFETIME").set("interval", "10.0");
            t.section("LIFETIME").set("hold_v", "1");
            if (edit) edit(t);
        });
    }
    QStringList args(const QString& p) const {
        return {"run", "lifetime", "--profile", p, "--address", "127.0.0.1"};
    }
    int lines(const QString& name) const { return readAll(dir.filePath(name)).count("\r\n"); }
    int passFiles() const { return QDir(dir.filePath("J-V Data")).entryList(QDir::Files).size(); }
};

}  // namespace

TEST_F(LifetimeRunTest, ThreePassesAreAppendedAsTheyArrive) {
    SimBench sim;
    const Outcome o = run(args(profile("0.34")), sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out.count(QRegularExpression("\\d\\d:\\d\\d: Holding at \\d")), 3) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QRegularExpression("\\d\\d:\\d\\d: Measurement finished\\n$")));
    for (const QString name : {"Cell Pixel 1.csv", "Cell Pixel 1 Reverse.csv", "Cell Pixel 2.csv",
                               "Cell Pixel 2 Reverse.csv", "Cell Lifetime Light Temperature Data.csv"})
        EXPECT_EQ(lines(name), 4) << name.toStdString();
    EXPECT_EQ(passFiles(), 3);
    EXPECT_EQ(lines("Settings/Cell Lifetime Settings.csv"), 15);
    EXPECT_FALSE(sim.instrument->outputEnabled(1));
}

TEST_F(LifetimeRunTest, CtrlCStopsWithTheOutputOffAndEveryPassKept) {
    SimBench sim;
    AbortAfterReadings abort;
    abort.match = "smartio get temp";  // the third pass begins
    kestrune::InstrumentContext ctx = sim.context;
    ctx.opener = abort.wrap(sim.context.opener, 3);
    const Outcome o = run(args(profile("10.0")), ctx);
    EXPECT_EQ(o.status, 130) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("Stopping the measurement")) << o.err.toStdString();
    EXPECT_FALSE(sim.instrument->outputEnabled(1));
    EXPECT_FALSE(sim.instrument->shutterOpen());
    const int passes = passFiles();
    EXPECT_GE(passes, 2);
    EXPECT_LT(passes, 60);  // far from the ten hours
    // Every completed pass has its row; the pass the stop cut short has a J-V file but
    // may lack the figures of its last sweeps.
    const int rows = lines("Cell Pixel 2 Reverse.csv") - 1;
    EXPECT_GE(rows, passes - 1);
    EXPECT_LE(rows, passes);
}

// The save folder moved away as the second pass begins: back (empty) at the fourth, every
// pass is on disk at the end with its headers and the run succeeds; never back, the whole
// run goes to a folder of its own, said on standard error, and the run fails. Either way
// the record says which passes were written late.
TEST_F(LifetimeRunTest, TheSaveFolderGoneMidRunKeepsEveryPass) {
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "back" : "never back");
        QTemporaryDir parent;
        const QString folder = parent.filePath("cells"), aside = parent.filePath("aside");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString p = writeProfile(parent.filePath("p.ini"), folder, [](TextRecord& t) {
            t.section("DEVICE").set("pixel_list", "[1]");
            t.section("LIFETIME").set("duration", "0.67");  // five passes
            t.section("LIFETIME").set("interval", "10.0");
        });
        SimBench sim;
        kestrune::InstrumentContext ctx = sim.context;
        ctx.opener = onCommand(
            sim.context.opener, [](const QString& cmd) { return cmd.contains("smartio get temp"); },
            [=](int pass) {
                if (pass == 2) QDir().rename(folder, aside);
                if (pass == 4 && comesBack) QDir().mkdir(folder);
            });
        const Outcome o = run(args(p), ctx);
        QString saved = folder;
        if (comesBack) {
            EXPECT_EQ(o.status, 0) << o.err.toStdString();
        } else {
            EXPECT_EQ(o.status, 1) << o.err.toStdString();
            const QRegularExpressionMatch said =
                QRegularExpression("they are saved in (.+) instead\\.").match(o.err);
            ASSERT_TRUE(said.hasMatch()) << o.err.toStdString();
            saved = said.captured(1);
        }
        // Once for each pass that could not be written (and at the end, when never back).
        EXPECT_EQ(o.err.count("Error saving data"), comesBack ? 2 : 5) << o.err.toStdString();
        const QByteArray metrics = readAll(QDir(saved).filePath("Cell Pixel 1.csv"));
        EXPECT_TRUE(metrics.startsWith("Time (s),PCE (%)"));
        EXPECT_EQ(metrics.count("\r\n"), 6);
        EXPECT_EQ(QDir(QDir(saved).filePath("J-V Data")).entryList(QDir::Files).size(), 5);
        const QString record = QDir(saved).filePath("Cell Run.json");
        const QJsonObject late =
            sunvexa::test::readSidecar(record)["saving"].toObject()["late"].toArray()[0].toObject();
        const QJsonArray passes = comesBack ? QJsonArray{2, 3} : QJsonArray{2, 3, 4, 5};
        EXPECT_EQ(late["passes"].toArray(), passes);
        EXPECT_TRUE(late["written"].isString());
        sunvexa::test::expectValidSidecars({record});
        if (!comesBack) QDir(saved).removeRecursively();
    }
}

TEST_F(LifetimeRunTest, RefusedProfilesAndFailedStarts) {
    {
        // A profile of another tab: no LIFETIME section.
        SimBench sim;
        const QString p = writeProfile(dir.filePath("jv.ini"), dir.path());
        const Outcome o = run(args(p), sim.context);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(sim.instrument->commands().isEmpty());
    }
    {
        sim::SimConfig config;
        config.device_holder = false;
        SimBench sim(config);
        const Outcome o = run(args(profile("1.0")), sim.context);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.contains("No device holder detected.")) << o.err.toStdString();
        EXPECT_EQ(passFiles(), 0);
        EXPECT_FALSE(sim.instrument->outputEnabled(1));
    }
}

// With saving during the measurement off nothing is written, and the run says so.
TEST_F(LifetimeRunTest, SavingOffWritesNoFileAndSaysSo) {
    SimBench sim;
    const Outcome o = run(
        args(profile("0.1", [](TextRecord& t) { t.section("SAVE").set("auto_save", "0"); })), sim.context);
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.err, "Saving during the measurement is off in the profile: the data was not saved.\n");
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.csv"}).isEmpty());
    EXPECT_EQ(passFiles(), 0);
}

// --ride-through: a drop-out over the second pass is a gap of the run, listed in its
// record, which ends "completed with gaps" (status 1); the option refuses a time that is
// no number of minutes above 0.
TEST_F(LifetimeRunTest, RideThroughMarksTheGapAndTheRunEndsCompletedWithGaps) {
    sim::SimConfig config;
    config.reply_bound = 10.0;
    const double start = sunvexa::VirtualClock().now();
    config.silences = {{start + 590.0, start + 800.0}};
    SimBench sim(config);
    const Outcome o = run(args(profile("0.5")) << "--ride-through", sim.context);
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("Measurement completed with gaps: 1 gap: ")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("asking it again for up to 10 min")) << o.err.toStdString();
    const QString record = dir.filePath("Cell Run.json");
    const QJsonObject ending = sunvexa::test::readSidecar(record)["ending"].toObject();
    EXPECT_EQ(ending["status"].toString(), "completed with gaps");
    ASSERT_EQ(ending["gaps"].toArray().size(), 1);
    const QJsonObject gap = ending["gaps"].toArray()[0].toObject();
    EXPECT_GE(gap["to"].toDouble(), 800.0 - 10.0);
    EXPECT_EQ(sunvexa::test::readSidecar(record)["record"].toObject()["LIFETIME"].toObject()["ride_through"],
              QJsonValue(10.0));
    sunvexa::test::expectValidSidecars({record});
    // The pass the drop-out took is not made up: passes at 0, 20 and 30 min, and the
    // metric file has the header, the three passes and the row marking the gap.
    EXPECT_EQ(passFiles(), 3);
    EXPECT_EQ(lines("Cell Pixel 1.csv"), 5);

    for (const char* bad : {"0", "-1", "ten"}) {
        SimBench unused;
        const Outcome refused = run(args(profile("0.5")) << "--ride-through-minutes" << bad, unused.context);
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_TRUE(refused.err.contains("--ride-through-minutes needs a number of minutes above 0"));
    }
}
