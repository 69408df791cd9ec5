// The live stability figures of a run: passes and tracking points in, one summary row per
// label out, forward and reverse apart, a sweep without figures never read as 0.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "base/Clock.h"
#include "models/LifetimeModel.h"
#include "run/StabilityWatch.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/record_support.h"

using namespace sunvexa;

namespace {

SweepRecord sweepAt(const QString& label, double seconds, std::optional<double> pce) {
    SweepRecord s{SweepLabel::parse(label), {}, {}, std::nullopt, seconds};
    if (pce) {
        MetricMap m;
        m.pce = Figure{*pce, true};
        s.figures = m;
    }
    return s;
}

QStringList row(const ColumnTable& columns, int r) {
    QStringList out;
    for (const Column& c : columns) {
        const Cell& cell = c.value(r);
        if (const auto* d = std::get_if<double>(&cell))
            out << QString::number(*d, 'g', 6);
        else if (const auto* i = std::get_if<long long>(&cell))
            out << QString::number(*i);
        else if (const auto* t = std::get_if<QString>(&cell))
            out << *t;
        else
            out << QString();
    }
    return out;
}

}  // namespace

TEST(StabilityWatch, PassesGiveOneRowPerLabelWithTheirFigures) {
    run::StabilityWatch watch(run::StabilityWatch::Source::LifetimePasses);
    const Callbacks sink = watch.sink();
    // Forward falls linearly to 70 % over 600 h (T80 400 h); reverse stays at 18 %.
    for (int i = 0; i <= 60; ++i) {
        const double hours = 10.0 * i;
        LifetimePass pass;
        // The forward sweep of pass 30 was cut short: no figures, no sample.
        pass.put(sweepAt("1", hours * 3600.0,
                         i == 30 ? std::nullopt : std::optional<double>(20.0 - hours / 100.0)));
        pass.put(sweepAt("1 Reverse", hours * 3600.0, 18.0));
        sink.pass(pass);
    }
    const auto figures = watch.figures();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].label, "1");
    EXPECT_EQ(figures[0].figures->samples, 60);
    EXPECT_NEAR(figures[0].figures->t80->hours, 400.0, 1e-9);
    EXPECT_FALSE(figures[1].figures->t95.has_value());
    // The plots mark where a label reached 80 % (measured only).
    const auto marks = watch.crossingMarks();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_NEAR(marks[0].first, 400.0, 1e-9);
    EXPECT_EQ(marks[0].second, "T80 Pixel 1");

    const ColumnTable table = watch.summaryColumns();
    EXPECT_EQ(row(table, 0),
              QStringList({"Pixel", "Readings", "E0 (%)", "Burn-in End (h)", "Burn-in Loss (% of E0)",
                           "Es (%)", "T95 (h)", "T80 (h)", "TS95 (h)", "TS80 (h)", "Te80 (h)", "TSe80 (h)",
                           "Efficiency at 1000 h (%)", "Hysteresis Index, First Pass",
                           "Hysteresis Index, Last Pass", "Notes"}));
    // The pixel's hysteresis index (18 - forward) / 18 in the first and the last pass, on
    // its forward row.
    EXPECT_EQ(row(table, 1),
              QStringList({"1", "60", "20", "", "", "20", "100", "400", "100", "400", "400", "400", "10",
                           "-0.111111", "0.222222", "value at 1000 h extrapolated"}));
    EXPECT_EQ(row(table, 2), QStringList({"1 Reverse", "61", "18", "", "", "18", "", "", "", "", "", "", "18",
                                          "", "", "value at 1000 h extrapolated"}));
    EXPECT_EQ(run::StabilityWatch::summaryFileName("Cell A"), "Cell A Stability Summary.csv");
}

TEST(StabilityWatch, TrackedPowerIsAnEfficiencyWithItsEnergyYield) {
    // 50 mW/cm² of light; 10 mW/cm² tracked for 24 h: 20 %, 2400 Wh/m².
    run::StabilityWatch watch(run::StabilityWatch::Source::TrackedPower, 50.0);
    const Callbacks sink = watch.sink();
    // The initial sweeps found 10.5 mW/cm² at best (21 % of the light): tracking holds 95.24 % of it.
    SweepRecord forward = sweepAt("Pixel 2", 0.0, 20.0), back = sweepAt("Pixel 2 Reverse", 0.0, 21.0);
    sink.sweepEnded(forward);
    sink.sweepEnded(back);
    for (int i = 0; i <= 96; ++i) sink.tracked(TrackingPoint{"Pixel 2", i * 900.0, 0.010, 0.8, -0.0125, {}});
    const auto figures = watch.figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_NEAR(figures[0].figures->e0, 20.0, 1e-9);
    EXPECT_NEAR(figures[0].energy->whPerM2, 2400.0, 1e-6);
    const ColumnTable table = watch.summaryColumns();
    ASSERT_EQ(table.size(), 17);
    EXPECT_EQ(row(table, 0)[13], "Energy Yield (Wh/m^2)");
    EXPECT_EQ(row(table, 1)[13], "2400");
    EXPECT_EQ(row(table, 1)[14], "2400");
    EXPECT_EQ(row(table, 0)[15], "Tracked / Initial Sweep Maximum (%)");
    EXPECT_EQ(row(table, 1)[15], "95.2381");
}

TEST(StabilityWatch, TableRowsMarkWhatIsExtrapolated) {
    run::StabilityWatch watch(run::StabilityWatch::Source::LifetimePasses);
    const Callbacks sink = watch.sink();
    // A linear fall stopped at 85 %: T80 and TS80 extrapolated to 400 h.
    for (int i = 0; i <= 30; ++i) {
        LifetimePass pass;
        pass.put(sweepAt("2 Reverse", i * 36000.0, 20.0 - i * 0.1));
        sink.pass(pass);
    }
    const QList<QStringList> rows = watch.displayRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], QStringList({"Pixel 2 Reverse", "20.00", "none", "20.00", "100.0", "400.0 e",
                                    "400.0 e", "10.00 e"}));
}

TEST(StabilityWatch, TheSummaryGoesBesideTheResultsAndNeverOverwrites) {
    QTemporaryDir dir;
    SettingsRecord record;
    record.section("SAVE").set("directory", dir.path());
    record.section("SAVE").set("device", QStringLiteral("Cell A"));
    run::StabilityWatch watch(run::StabilityWatch::Source::TrackedPower, 100.0);
    EXPECT_FALSE(watch.writeSummary(record).has_value());  // nothing measured: no file
    const Callbacks sink = watch.sink();
    sink.tracked(TrackingPoint{"Pixel 1", 0.0, 0.02, 0.8, -0.025, {}});
    sink.tracked(TrackingPoint{"Pixel 1", 3600.0, 0.02, 0.8, -0.025, {}});
    const auto first = watch.writeSummary(record);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, dir.filePath("Cell A Stability Summary.csv"));
    QFile file(*first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_TRUE(lines[0].startsWith("Pixel,Readings,E0 (%),")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Pixel 1,2,20.0,")) << lines[1].toStdString();
    EXPECT_EQ(*watch.writeSummary(record), dir.filePath("Cell A Stability Summary (2).csv"));
}

// A Lifetime run on the virtual clock against the ageing simulator: T80 of the measured
// PCE against the simulator's own maximum power at each pass (its truth, noise-free).
TEST(StabilityWatch, LifetimeT80AgreesWithTheAgeingSimulator) {
    VirtualClock clock;
    sim::SimConfig config;
    config.noise_scale = 0.0;
    config.ageing_per_hour = 0.02;
    config.ageing_speed = 60.0;  // an ageing hour per minute of light
    auto inst = std::make_shared<sim::Instrument>(config, &clock);
    models::LifetimeModel model(kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock});
    SettingsRecord record = testsupport::lifetimeRecord();
    record.section("JV").set("start_v", 0.0);
    record.section("JV").set("end_v", 1.2);
    record.section("JV").set("inc_v", 0.02);
    record.section("LIFETIME").set("duration", 0.25);  // hours
    record.section("LIFETIME").set("interval", 0.5);   // minutes

    run::StabilityWatch watch(run::StabilityWatch::Source::LifetimePasses);
    Stability::Trace truth;
    const Callbacks measured = watch.sink();
    Callbacks callbacks;
    callbacks.pass_callback = [&](const LifetimePass& pass) {
        measured.pass(pass);
        // The truth when the pass is delivered, at the time of its sweep (the sweep is
        // short beside the fall: ageing within it is a fraction of a percent).
        truth.hours.push_back(testsupport::sweepOf(pass.sweeps, "1").time.value_or(0.0) / 3600.0);
        truth.values.push_back(inst->trueMaximumPowerPoint(1).power_density);
    };
    model.measurement(record, callbacks);

    const auto figures = watch.figures();
    ASSERT_EQ(figures.size(), 1u);
    const auto expected = Stability::figuresOf(truth);
    ASSERT_TRUE(expected && expected->t80) << "the run must outlast the fall to 80 %";
    ASSERT_TRUE(figures[0].figures->t80.has_value());
    EXPECT_NEAR(figures[0].figures->t80->hours, expected->t80->hours, 0.02 * expected->t80->hours);
}
