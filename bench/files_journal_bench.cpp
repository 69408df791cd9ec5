// Cost of journalling one report of a run (written and handed to the system; forced to the
// disk at most once a second), and of replaying a journal.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "run/RunJournal.h"

using namespace sunvexa;

namespace {

// Callers pass the same temporary folder that they open the journal in, so the record's directory
// and the journal's location agree.
SettingsRecord savedRecord(const QString& folder) {
    SettingsRecord record;
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("directory"), folder);
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("device"), QStringLiteral("cell"));
    return record;
}

void BM_JournalTrackingPoint(benchmark::State& state) {
    // Declared before the journal so that it is destroyed after it: the folder is removed only
    // once the journal object is gone.
    QTemporaryDir dir;
    run::RunJournal journal;
    journal.open(dir.path(), QStringLiteral("cell"), QStringLiteral("max-power-point"),
                 savedRecord(dir.path()), QDateTime::currentDateTime());
    const Callbacks sink = journal.sink([] { return QDateTime::currentDateTime(); });
    TrackingPoint point{QStringLiteral("Pixel 3"), 0.0, 0.0213, 0.81, -0.0263, std::nullopt};
    for (auto _ : state) {
        // Advancing the time makes each report a new point; the first one carries 1.0, the second
        // 2.0.
        point.time += 1.0;
        sink.tracked(point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalTrackingPoint);

// One point more of a growing sweep: only the new point is written.
void BM_JournalSweepPoint(benchmark::State& state) {
    QTemporaryDir dir;
    run::RunJournal journal;
    journal.open(dir.path(), QStringLiteral("cell"), QStringLiteral("characterisation"),
                 savedRecord(dir.path()), QDateTime::currentDateTime());
    const Callbacks sink = journal.sink([] { return QDateTime::currentDateTime(); });
    LiveSeries<double> v, j;
    for (auto _ : state) {
        // The size is read before the append, so the voltages run 0, 0.001, 0.002 and so on, and
        // both series keep equal lengths.
        v.append(0.001 * double(v.size()));
        j.append(-0.02);
        // Each report carries the whole series so far: the third pass hands over three points, not
        // one.
        sink.sweep(SweepRecord{SweepLabel::pixel(1), v.snapshot(), j.snapshot(), std::nullopt, std::nullopt});
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalSweepPoint);

void BM_ReplayTrackingPoints(benchmark::State& state) {
    QTemporaryDir dir;
    // Kept outside the block because the replay needs the path after the journal that wrote the
    // file has been destroyed.
    QString path;
    {
        run::RunJournal journal;
        journal.open(dir.path(), QStringLiteral("cell"), QStringLiteral("max-power-point"),
                     savedRecord(dir.path()), QDateTime::currentDateTime());
        const Callbacks sink = journal.sink([] { return QDateTime::currentDateTime(); });
        for (int i = 0; i < state.range(0); ++i)
            sink.tracked(
                TrackingPoint{QStringLiteral("Pixel 3"), double(i), 0.0213, 0.81, -0.0263, std::nullopt});
        path = journal.path();
    }
    for (auto _ : state) {
        int points = 0;
        Callbacks count;
        count.tracking_callback = [&points](const TrackingPoint&) { ++points; };
        // Reading the file is inside the timed loop, so each pass covers loading as well as
        // replaying.
        run::readJournal(path).replay(count, nullptr);
        benchmark::DoNotOptimize(points);
    }
    // Counts points rather than replays: three passes over 100000 points make 300000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplayTrackingPoints)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
