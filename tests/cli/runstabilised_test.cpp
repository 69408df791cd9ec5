// "run stabilised" in process against the simulated instrument on a virtual clock: the
// files and lines it writes, pixel prompts, Ctrl+C, and the exit status of a failed run.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>

#include "kestrune/Connection.h"
#include "storage/ProfileRestore.h"
#include "support/cli_support.h"
#include "support/model_fakes.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

// GoogleTest builds a fresh fixture for each test, so each has its own folder, but the stop
// request lives outside the fixture and is cleared on both sides of a test. profile() and args()
// meet only through the path s.ini: a test calls profile() first to write it, then hands args() to
// run().
class RunStabilised : public ::testing::Test {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        sunvexa::cli::clearAbort();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a usable folder.
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { sunvexa::cli::clearAbort(); }

    // Manual switching of `pixels`, 0.5 minutes at 10 s.
    QString profile(const char* pixels = "[1, 2]", const std::function<void(TextRecord&)>& edit = {}) {
        // The profile and the results share one folder, which is why file() finds both without
        // knowing the save path.
        return writeProfile(dir.filePath("s.ini"), dir.path(),
                            sunvexa::ProfileRestore::defaultStabilisedRecord(), [&](TextRecord& t) {
                                t.section("STABILISED").set("voltage", "0.5");
                                // Half a minute is 30 s, so at 10 s intervals the readings fall at
                                // 0, 10, 20 and 30 s: four for each pixel.
                                t.section("STABILISED").set("duration", "0.5");
                                t.section("STABILISED").set("interval", "10.0");
                                t.section("DEVICE").set("switching", "2");
                                t.section("DEVICE").set("pixel_list", pixels);
                                // Runs last so that a test can override any value set above. The
                                // check is needed because calling an empty std::function throws.
                                if (edit) edit(t);
                            });
    }
    QStringList args(QStringList extra = {}) {
        // --yes is left out here so that the prompt test can answer the prompts itself; the other
        // runs add it through `extra`.
        return QStringList{"run",       "stabilised", "--profile", dir.filePath("s.ini"),
                           "--address", "127.0.0.1"} +
               extra;
    }
    QString file(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(RunStabilised, PromptsMeasuresAndSavesTheFiles) {
    SimBench bench;
    profile();
    // One newline for each pixel's prompt.
    const Outcome o = run(args(), bench.context, "\n\n");
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QRegularExpression timed("^\\d\\d:\\d\\d: ");
    // Each text is escaped, so its characters match literally after the time stamp. The search
    // covers the whole output, so the order of the lines is not checked.
    for (const QString line :
         {"Connect to pixel 1, then press Enter", "Measuring pixel 1", "Connect to pixel 2, then press Enter",
          "Measuring pixel 2", "Measurement finished"})
        EXPECT_TRUE(o.out.contains(QRegularExpression("\\d\\d:\\d\\d: " + QRegularExpression::escape(line))))
            << line.toStdString() << "\n"
            << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Data saved to " + dir.path()));
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).split('\n');
    // Two heading rows, four readings, and the empty piece that split() gives after the last
    // newline.
    ASSERT_EQ(rows.size(), 2 + 4 + 1);
    // The carriage return stays because the split is at the newline alone. Each pixel takes three
    // columns.
    EXPECT_EQ(rows[0], "Pixel 1,,,Pixel 2,,\r");
    EXPECT_TRUE(rows[2].startsWith("0.0,0.5")) << rows[2].toStdString();
    EXPECT_NE(readAll(file("Settings/Cell Stabilised Current Settings.csv")), "");
    EXPECT_FALSE(bench.instrument->outputEnabled(1));

    // --yes: no prompts and no input needed.
    SimBench again;
    // Same profile and folder as the first run, so the first file is still there and this one must
    // get the suffix (2) instead of replacing it.
    const Outcome y = run(args({"--yes"}), again.context);
    EXPECT_EQ(y.status, 0);
    EXPECT_FALSE(y.out.contains("Connect to pixel"));
    EXPECT_NE(readAll(file("Cell Stabilised Current Data (2).csv")), "");
}

// The reading schedule as the command line writes it, on the virtual clock: readings due
// at 0, 0.4, 0.8 and 1.2 s for each pixel of a 0.02 minute hold.
TEST_F(RunStabilised, ReadingsOnScheduleInTheFile) {
    SimBench bench;
    profile("[1, 2]", [](TextRecord& t) {
        t.section("STABILISED").set("duration", "0.02");
        t.section("STABILISED").set("interval", "0.4");
    });
    const Outcome o = run(args({"--yes"}), bench.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).split('\n');
    ASSERT_EQ(rows.size(), 2 + 4 + 1);
    for (int i = 0; i < 4; ++i) {
        const QList<QByteArray> cells = rows[2 + i].split(',');
        // Three columns for each of two pixels, which puts the times in cells 0 and 3. Pixel 2
        // counts from zero again rather than carrying on from pixel 1.
        ASSERT_EQ(cells.size(), 6) << rows[2 + i].constData();
        EXPECT_NEAR(cells[0].toDouble(), 0.4 * i, 1e-9) << rows[2 + i].constData();  // pixel 1
        EXPECT_NEAR(cells[3].toDouble(), 0.4 * i, 1e-9) << rows[2 + i].constData();  // pixel 2
    }
}

TEST_F(RunStabilised, CtrlCSwitchesOffAndSavesWhatWasMeasured) {
    SimBench bench;
    // With auto_save at 0, the file checked below shows that a stopped run still writes its
    // readings.
    profile("[1, 2]", [](TextRecord& t) { t.section("SAVE").set("auto_save", "0"); });
    kestrune::InstrumentContext ctx = bench.context;
    // The opener has to be wrapped before run() receives the context, because the run makes its
    // connections through it.
    ctx.opener = abortAtCommand(ctx.opener, "smu1 measure", 2);
    const Outcome o = run(args({"--yes"}), ctx);
    // 130 is the shell convention for a process ended by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(o.status, 130);
    EXPECT_FALSE(bench.instrument->outputEnabled(1));
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).split('\n');
    EXPECT_EQ(rows.size(), 2 + 2 + 1);  // the two readings before the stop
    // Pixel 2 was in the list too, so a count of two shows that nothing was measured after the
    // stop.
    EXPECT_EQ(bench.instrument->commands().count("smu1 measure"), 2);
}

TEST_F(RunStabilised, FailedRunsExitOne) {
    // `opener` is a plain function pointer, so a lambda without captures converts to it and
    // nullptr means the bench's own opener is kept.
    struct Case {
        const char* name;
        std::function<void(TextRecord&)> edit;
        kestrune::ConnectionOpener (*opener)(kestrune::ConnectionOpener);
        int status;
        QString err;
    };
    // The first two cases fail once the run is under way and exit with 1; settings that are
    // refused exit with 2.
    const std::vector<Case> cases = {
        {"no connection",
         {},
         [](kestrune::ConnectionOpener o) { return testsupport::failingAfter(o, 0); },
         1,
         "Error communicating with system."},
        {"no device holder", [](TextRecord& t) { t.section("DEVICE").set("switching", "0"); }, nullptr, 1,
         "No device holder detected."},
        {"refused settings", [](TextRecord& t) { t.section("SYSTEM").set("smu_no", "5"); }, nullptr, 2,
         "Refused: [SYSTEM] smu_no = 5: allowed one of 0 to 1; the panel selects nothing."},
    };
    for (const auto& c : cases) {
        sim::SimConfig config;
        // Set for every case, though only the second expects the holder message; the other two
        // must report their own error instead.
        config.device_holder = false;
        SimBench bench(config);
        profile("[1]", c.edit);
        kestrune::InstrumentContext ctx = bench.context;
        if (c.opener) ctx.opener = c.opener(ctx.opener);
        const Outcome o = run(args({"--yes"}), ctx);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_TRUE(o.err.contains(c.err)) << c.name << ": " << o.err.toStdString();
    }
}
