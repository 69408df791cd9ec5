// The typed sink's fan-out and the run records' replace-by-label rule, which every
// consumer of a run relies on.
#include "models/Callbacks.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "base/RunRecords.h"

using namespace sunvexa;

namespace {

// Uses the same values for both series and leaves the optional parts unset, since these tests look
// only at labels, lengths and order.
SweepRecord sweep(const QString& label, std::vector<double> v) {
    return SweepRecord{SweepLabel::parse(label), makeSeries(v), makeSeries(v), std::nullopt, std::nullopt};
}

}  // namespace

// Each side leaves some callbacks unset, so the combined sink must skip the missing ones. Where
// both listen, the first argument is called before the second.
TEST(Callbacks, FanOutReportsToBothInOrderAndKeepsWhatOnlyOneHas) {
    QStringList heard;
    Callbacks first, then;
    first.sweep_callback = [&](const SweepRecord& s) { heard << "first:" + s.label.text(); };
    then.sweep_callback = [&](const SweepRecord& s) { heard << "then:" + s.label.text(); };
    first.message_callback = [&](const QString& m) { heard << "message:" + m; };
    then.unit_callback = [&] { heard << "unit"; };

    const Callbacks both = fanOut(first, then);
    both.sweep(sweep("2 Reverse", {0.0}));
    both.message("hello");
    both.unitDone();
    both.pass(LifetimePass());  // neither listens: nothing is called
    EXPECT_EQ(heard, QStringList({"first:2 Reverse", "then:2 Reverse", "message:hello", "unit"}));
}

// A run is reported again as it grows, so put overwrites the entry with the same key instead of
// appending. The key is the full label for sweeps, which keeps "1" and "1 Reverse" apart, and the
// pixel for holds.
TEST(MeasuredRun, PutReplacesTheSameLabelOrPixelAndKeepsMeasuringOrder) {
    MeasuredRun run;
    EXPECT_TRUE(run.isEmpty());
    run.put(sweep("1", {0.0}));
    run.put(sweep("1 Reverse", {0.0}));
    run.put(sweep("1", {0.0, 0.1}));  // the same sweep, one point more
    ASSERT_EQ(run.sweeps.size(), 2u);
    EXPECT_EQ(run.sweeps[0].label.text(), "1");
    EXPECT_EQ(run.sweeps[0].voltage.size(), 2u);
    EXPECT_EQ(run.sweeps[1].label.text(), "1 Reverse");

    run.put(StabilisedHold{3, makeSeries({0.0}), makeSeries({0.5}), makeSeries({-0.02})});
    run.put(StabilisedHold{1, makeSeries({0.0}), makeSeries({0.5}), makeSeries({-0.02})});
    run.put(StabilisedHold{3, makeSeries({0.0, 1.0}), makeSeries({0.5, 0.5}), makeSeries({-0.02, -0.02})});
    ASSERT_EQ(run.holds.size(), 2u);
    // Pixel 3 was measured before pixel 1 and keeps index 0 after being replaced: entries are
    // neither sorted nor moved to the end.
    EXPECT_EQ(run.holds[0].pixel, 3);
    EXPECT_EQ(run.holds[0].time.size(), 2u);
    EXPECT_EQ(run.holds[1].pixel, 1);
}
