// "run max-power-point" in process against the simulated instrument on a virtual clock:
// the files written while it runs, "analyse" of the tracking file, Ctrl+C, unusable
// profiles and a lost connection.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

#include "support/cli_fixture.h"
#include "support/cli_support.h"
#include "support/mppt_fakes.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

class MaxPowerPointRunTest : public CliFixture<> {
protected:
    // Pixel 3 swept from 0 V to 1.2 V, tracked with 20 mV steps for `hours`.
    QString profile(double hours, const std::function<void(TextRecord&)>& edit = {}) {
        // Each call rewrites the same p.ini. `edit` is applied last, so a test can override any
        // value set here, as the "None" pixel does below.
        return writeMaxPowerPointProfile(dir.filePath("p.ini"), dir.path(), [&](TextRecord& t) {
            t.section("DEVICE").set("pixel", "3");
            t.section("DEVICE").set("pixel_area", "0.0256");
            t.section("JV").set("start_v", "0.0");
            t.section("JV").set("end_v", "1.2");
            // The duration is in hours: 0.01 is a run of 36 seconds.
            t.section("MPPT").set("duration", QString::number(hours));
            t.section("MPPT").set("interval", "5");
            t.section("MPPT").set("perturb_v", "20.0");
            if (edit) edit(t);
        });
    }
    QStringList args(const QString& profilePath) const {
        return {"run", "max-power-point", "--profile", profilePath, "--address", "127.0.0.1"};
    }
    QString file(const QString& name) const { return dir.filePath(name); }
};

}  // namespace

TEST_F(MaxPowerPointRunTest, TrackingRunWritesTheFilesAndAnalyseSummarisesThem) {
    SimBench sim;
    const Outcome o = run(args(profile(0.01)), sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
    // Each message must start a line of the output behind a clock time such as 12:34. The digits
    // are left open because the time varies, and the text is escaped because its full stops would
    // otherwise match any character.
    for (const char* line : {"Measurement started", "Pixel 3 initial JV sweep.", "Starting MPPT measurement.",
                             "Pixel 3 perturbing voltage.", "Measurement finished"})
        EXPECT_TRUE(o.out.contains(
            QRegularExpression(QStringLiteral("(^|\\n)\\d\\d:\\d\\d: ") + QRegularExpression::escape(line))))
            << line << "\n"
            << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("mW/cm² at ")) << o.out.toStdString();

    const QByteArray tracking = readAll(file("Cell Pixel 3.csv"));
    ASSERT_TRUE(tracking.startsWith("Time (s),MPP (W.cm^-2),Jmp (A.cm^-2),Vmp (V)\r\n"))
        << tracking.constData();
    // One line is the header, so three line ends mean two points. The light and temperature file
    // must then have the same three lines: its own header and one row for each tracking point.
    const int points = tracking.count("\r\n") - 1;
    EXPECT_GE(points, 2);
    EXPECT_EQ(readAll(file("Cell MPPT Light Temperature Data.csv")).count("\r\n"), points + 1);
    // A header and 13 sweep points: 0 V to 1.2 V in steps of 0.1 V, both ends included.
    EXPECT_EQ(readAll(file("J-V Data/Cell Pixel 3 J-V Data.csv")).count("\r\n"), 1 + 13);
    EXPECT_TRUE(readAll(file("Settings/Cell MPPT Settings.csv")).contains("Perturb Voltage (mV),20.0\r\n"));
    EXPECT_FALSE(sim.instrument->outputEnabled(1));

    // The analysis reads the file the run has just written, so its point count must equal the rows
    // counted above.
    const Outcome analysed = run({"analyse", file("Cell Pixel 3.csv")}, sim.context);
    ASSERT_EQ(analysed.status, 0) << analysed.err.toStdString();
    EXPECT_TRUE(analysed.out.startsWith(QStringLiteral("Points: %1\n").arg(points)))
        << analysed.out.toStdString();
    for (const char* line : {"First power: ", "Last power: ", "Mean power: ", "Maximum power: ",
                             "Time to 80 % of the first power: not reached"})
        EXPECT_TRUE(analysed.out.contains(line)) << line << "\n" << analysed.out.toStdString();
}

// Ctrl+C while tracking: the run ends at the next check with the output off, the points
// so far already in the tracking file, exit 130.
TEST_F(MaxPowerPointRunTest, AbortWhileTrackingSwitchesOffAndKeepsThePoints) {
    SimBench sim;
    AbortAfterReadings counter;
    kestrune::InstrumentContext ctx = sim.context;
    // At two readings a point the sweep takes 26, so the stop at 46 falls 20 readings into the
    // tracking.
    ctx.opener = counter.wrap(sim.context.opener, 2 * 13 + 20);  // the sweep, then tracking
    // A full hour keeps the run from finishing by itself before the stop arrives, which would give
    // exit 0 instead of 130.
    const Outcome o = run(args(profile(1.0)), ctx);
    EXPECT_EQ(o.status, 130) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("Stopping the measurement")) << o.err.toStdString();
    EXPECT_FALSE(sim.instrument->outputEnabled(1));
    EXPECT_TRUE(readAll(file("Cell Pixel 3.csv")).startsWith("Time (s),"));
    // The sweep was complete before the stop, so all 13 of its points are expected.
    EXPECT_EQ(readAll(file("J-V Data/Cell Pixel 3 J-V Data.csv")).count("\r\n"), 1 + 13);
}

TEST_F(MaxPowerPointRunTest, UnusableProfilesAndLostConnections) {
    {
        SimBench sim;
        const Outcome o = run(
            args(profile(0.0, [](TextRecord& t) { t.section("DEVICE").set("pixel", "None"); })), sim.context);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.err.contains("No pixel selected.")) << o.err.toStdString();
        // The profile is refused before a single command reaches the instrument.
        EXPECT_TRUE(sim.instrument->commands().isEmpty());
    }
    {
        // The connection fails once during the sweep: exit 1 with the message, the points
        // measured before it in the sweep file, the output off on a new connection.
        SimBench sim;
        kestrune::InstrumentContext ctx = sim.context;
        // Six readings at two a point make three measured points, hence the header and three rows
        // expected below.
        ctx.opener = testsupport::failingOnce(sim.context.opener, 6);
        const Outcome o =
            run(args(profile(0.0, [](TextRecord& t) { t.section("SYSTEM").set("i_range", "1"); })), ctx);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.contains("Error communicating with system.")) << o.err.toStdString();
        EXPECT_EQ(readAll(file("J-V Data/Cell Pixel 3 J-V Data.csv")).count("\r\n"), 1 + 3);
        EXPECT_FALSE(sim.instrument->outputEnabled(1));
    }
}
