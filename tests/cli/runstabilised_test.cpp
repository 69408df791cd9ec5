// "run stabilised" in process against the simulated instrument on a virtual clock: the
// files and lines it writes, pixel prompts, Ctrl+C, and the exit status of a failed run.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>

#include "kestrune/Connection.h"
#include "storage/ProfileRestore.h"
#include "support/cli_fixture.h"
#include "support/cli_support.h"
#include "support/model_fakes.h"
#include "support/sidecar_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

// The tests share one profile path, s.ini in the fixture's folder: profile() writes it and args()
// only names it, so profile() has to run before the command does. That folder is also the save
// folder, which is why file() finds the results there.
class RunStabilised : public CliFixture<> {
protected:
    // Manual switching of `pixels`, 0.5 minutes at 10 s.
    QString profile(const char* pixels = "[1, 2]", const std::function<void(TextRecord&)>& edit = {}) {
        return writeProfile(dir.filePath("s.ini"), dir.path(),
                            sunvexa::ProfileRestore::defaultStabilisedRecord(), [&](TextRecord& t) {
                                // The hold lasts 0.5 minutes = 30 s at a 10 s interval, so
                                // readings fall at 0, 10, 20 and 30 s: four per pixel, the count
                                // the row checks below rely on.
                                t.section("STABILISED").set("voltage", "0.5");
                                t.section("STABILISED").set("duration", "0.5");
                                t.section("STABILISED").set("interval", "10.0");
                                t.section("DEVICE").set("switching", "2");
                                t.section("DEVICE").set("pixel_list", pixels);
                                // Runs last so that a test can replace any value set above; the
                                // default empty function is skipped.
                                if (edit) edit(t);
                            });
    }
    QStringList args(QStringList extra = {}) {
        return QStringList{"run",       "stabilised", "--profile", dir.filePath("s.ini"),
                           "--address", "127.0.0.1"} +
               extra;
    }
    QString file(const QString& name) const { return dir.filePath(name); }
};

}  // namespace

TEST_F(RunStabilised, PromptsMeasuresAndSavesTheFiles) {
    SimBench bench;
    profile();
    // One newline for each pixel's prompt, in the order of the pixel list.
    const Outcome o = run(args(), bench.context, "\n\n");
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QRegularExpression timed("^\\d\\d:\\d\\d: ");
    for (const QString line :
         {"Connect to pixel 1, then press Enter", "Measuring pixel 1", "Connect to pixel 2, then press Enter",
          "Measuring pixel 2", "Measurement finished"})
        EXPECT_TRUE(o.out.contains(QRegularExpression("\\d\\d:\\d\\d: " + QRegularExpression::escape(line))))
            << line.toStdString() << "\n"
            << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Data saved to " + dir.path()));
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).split('\n');
    // Two header rows, four readings, and the empty piece that split leaves after the final
    // newline.
    ASSERT_EQ(rows.size(), 2 + 4 + 1);
    // Splitting at the newline alone keeps the carriage return of each CRLF line ending, so it is
    // part of the expected text.
    EXPECT_EQ(rows[0], "Pixel 1,,,Pixel 2,,\r");
    EXPECT_TRUE(rows[2].startsWith("0.0,0.5")) << rows[2].toStdString();
    EXPECT_NE(readAll(file("Settings/Cell Stabilised Current Settings.csv")), "");
    EXPECT_FALSE(bench.instrument->outputEnabled(1));

    // --yes: no prompts and no input needed.
    SimBench again;
    // Uses the same profile and folder again on a fresh bench. The first run's file is still
    // there, so the second set of results must take the "(2)" name instead of replacing it.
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
        // 0.02 minutes is 1.2 s, and three intervals of 0.4 s fit in it, giving four readings with
        // both ends counted.
        t.section("STABILISED").set("duration", "0.02");
        t.section("STABILISED").set("interval", "0.4");
    });
    const Outcome o = run(args({"--yes"}), bench.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).split('\n');
    ASSERT_EQ(rows.size(), 2 + 4 + 1);
    for (int i = 0; i < 4; ++i) {
        const QList<QByteArray> cells = rows[2 + i].split(',');
        // Three cells per pixel, so the times stand in cells 0 and 3. Stopping here on a short row
        // keeps the indexing below in range.
        ASSERT_EQ(cells.size(), 6) << rows[2 + i].constData();
        EXPECT_NEAR(cells[0].toDouble(), 0.4 * i, 1e-9) << rows[2 + i].constData();  // pixel 1
        // Pixel 2 is measured after pixel 1, yet its times start again from 0: they count from the
        // start of its own hold.
        EXPECT_NEAR(cells[3].toDouble(), 0.4 * i, 1e-9) << rows[2 + i].constData();  // pixel 2
    }
}

// Each pixel's stabilised power (-V J at the set voltage, mW/cm²) over its hold gives its
// stability figures: printed, in the summary beside the results (units in the headers,
// the energy yield) and in the run record (with their unit). The yield is the time
// integral of the power the data file holds.
TEST_F(RunStabilised, StabilityFiguresOfEachHold) {
    SimBench bench;
    profile();
    const Outcome o = run(args({"--yes"}), bench.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Stability figures")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("Pixel 2: E0 (mW/cm\u00b2) ")) << o.out.toStdString();

    // The data file: per pixel time (s), voltage, current density; four readings each.
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).trimmed().split('\n');
    // The text was trimmed before the split, so there is no empty last piece to count here.
    ASSERT_EQ(rows.size(), 2 + 4);
    std::vector<double> yield(2, 0.0), first(2, 0.0);
    for (int k = 0; k < 2; ++k)
        for (int i = 2; i < rows.size(); ++i) {
            const QList<QByteArray> now = rows[i].trimmed().split(',');
            // Current delivered by the cell is negative, hence the minus sign; the factor 1000
            // turns W into mW. For example 0.5 V at -0.02 A/cm² gives 10 mW/cm².
            const double power = -now[3 * k + 1].toDouble() * now[3 * k + 2].toDouble() * 1000.0;
            if (i == 2) first[k] = power;
            // The first reading has no earlier one to form an interval with, so it adds nothing to
            // the yield.
            if (i == 2) continue;
            const QList<QByteArray> before = rows[i - 1].trimmed().split(',');
            const double previous = -before[3 * k + 1].toDouble() * before[3 * k + 2].toDouble() * 1000.0;
            const double hours = (now[3 * k].toDouble() - before[3 * k].toDouble()) / 3600.0;
            // Trapezoidal rule, one interval at a time. A steady 10 mW/cm² is 100 W/m², so each 10
            // s step adds 100 * 10 / 3600 = 0.278 Wh/m² and the 30 s hold gives 0.833.
            yield[k] += 0.5 * (power + previous) * hours * 10.0;  // Wh/m²: 10 W/m² per mW/cm²
        }
    // The tolerances below are a fraction of the yield, so they only make sense for a cell that
    // delivers power at the set voltage.
    ASSERT_GT(first[0], 0.0);

    const QList<QByteArray> summary = readAll(file("Cell Stability Summary.csv")).trimmed().split('\n');
    ASSERT_EQ(summary.size(), 3);
    const QList<QByteArray> headers = summary[0].trimmed().split(',');
    // The files write the unit as plain "cm^2", while the printed figures use the superscript
    // character.
    EXPECT_EQ(headers.value(2), "E0 (mW/cm^2)");
    EXPECT_EQ(headers.value(12), "Power at 1000 h (mW/cm^2)");
    // The same column index is used below to read each pixel's yield from its row.
    EXPECT_EQ(headers.value(13), "Energy Yield (Wh/m^2)");
    EXPECT_EQ(headers.last(), "Notes");

    const QJsonObject doc = sunvexa::test::readSidecar(file("Cell Run.json"));
    EXPECT_TRUE(doc["files"].toArray().contains(QJsonValue("Cell Stability Summary.csv")));
    const QJsonArray figures = doc["stability"].toArray();
    ASSERT_EQ(figures.size(), 2);
    for (int k = 0; k < 2; ++k) {
        const QJsonObject f = figures[k].toObject();
        EXPECT_EQ(f["label"].toString(), QString::number(k + 1));
        EXPECT_EQ(f["unit"].toString(), "mW/cm^2");
        EXPECT_EQ(f["readings"].toInt(), 4);
        // The record and the summary are each compared with the yield worked out here from the
        // data file, not just with each other.
        EXPECT_NEAR(f["energy_yield"].toObject()["wh_per_m2"].toDouble(), yield[k], 1e-6 * yield[k]);
        EXPECT_NEAR(summary[1 + k].split(',').value(13).toDouble(), yield[k], 1e-6 * yield[k]);
    }
    sunvexa::test::expectValidSidecars({file("Cell Run.json")});
}

TEST_F(RunStabilised, CtrlCSwitchesOffAndSavesWhatWasMeasured) {
    SimBench bench;
    // With auto_save at 0, the data file must still be there after the stop.
    profile("[1, 2]", [](TextRecord& t) { t.section("SAVE").set("auto_save", "0"); });
    kestrune::InstrumentContext ctx = bench.context;
    // The stop comes at the second reading, inside pixel 1's hold of four, so pixel 2 is never
    // measured.
    ctx.opener = abortAtCommand(ctx.opener, "smu1 measure", 2);
    const Outcome o = run(args({"--yes"}), ctx);
    // 130 is the shell convention for a process ended by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(o.status, 130);
    EXPECT_FALSE(bench.instrument->outputEnabled(1));
    const QList<QByteArray> rows = readAll(file("Cell Stabilised Current Data.csv")).split('\n');
    EXPECT_EQ(rows.size(), 2 + 2 + 1);  // the two readings before the stop
    // No further measurement may be sent once the stop is requested.
    EXPECT_EQ(bench.instrument->commands().count("smu1 measure"), 2);
}

TEST_F(RunStabilised, FailedRunsExitOne) {
    struct Case {
        const char* name;
        std::function<void(TextRecord&)> edit;
        kestrune::ConnectionOpener (*opener)(kestrune::ConnectionOpener);
        int status;
        QString err;
    };
    // An empty edit keeps the fixture's profile and a null opener keeps the bench's working
    // connection. Failures met while running expect status 1; settings refused beforehand expect
    // 2.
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
        // Every case runs without a holder, but only the one that sets switching to 0 is expected
        // to report it; the others keep manual switching.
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
