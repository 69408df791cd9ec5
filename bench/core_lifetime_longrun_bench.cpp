// A 1000-hour Lifetime run on the virtual clock against the simulated instrument
// in-process, as the command line makes it (result files and journal in a temporary
// folder), riding through a drop-out every 50 hours: the process's peak resident memory
// at 100, 500 and 1000 hours, which stays flat once the J-V files of the passes are over
// the budget of finished files kept in memory. Eight pixels with their sweeps back, 0 V
// to 1.2 V by 0.02 V, a pass every 30 minutes (2001 passes).
//
// Also the cost of one poll of the hold (a look at the virtual clock and a 10 ms wait):
// the run makes 360 million of them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTemporaryDir>

#include "base/Clock.h"
#include "support/longrun_support.h"

using namespace sunvexa;

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

void BM_LifetimeThousandHoursPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        testsupport::LongLifetimeRun run;
        run.folder = dir.path();
        run.intervalMinutes = 30.0;
        for (int k = 1; k <= 20; ++k) {
            const double from = (50.0 * k - 25.0) * 3600.0 + (k % 2 ? 7200.0 : 2.0);
            run.silences.push_back({from, from + 60.0 * (1 + ((k - 1) * 7) % 20)});
        }
        run.adjust = [](SettingsRecord& r) {
            r.section("JV").set("end_v", 1.2);
            r.section("JV").set("inc_v", 0.02);
            r.section("JV").set("hysteresis", 1LL);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8});
        };
        double at100 = 0.0, at500 = 0.0;
        run.afterPass = [&](double hours) {
            if (at100 == 0.0 && hours >= 100.0) at100 = peakMiB();
            if (at500 == 0.0 && hours >= 500.0) at500 = peakMiB();
        };
        run.run();
        state.counters["peak_MiB_100h"] = at100;
        state.counters["peak_MiB_500h"] = at500;
        state.counters["peak_MiB_1000h"] = peakMiB();
        state.counters["passes"] = double(run.passes.size());
        state.counters["gaps"] = double(run.outcome.gaps.size());
        if (!run.outcome.completedWithGaps()) state.SkipWithError("the run did not complete with gaps");
    }
}
BENCHMARK(BM_LifetimeThousandHoursPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_VirtualClockPoll(benchmark::State& state) {
    VirtualClock clock(VirtualClock::Waits::Unrecorded);
    Clock& c = clock;
    double due = c.now() + 1e12;
    for (auto _ : state) {
        if (c.now() < due) c.sleep(0.01);
    }
    benchmark::DoNotOptimize(due);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualClockPoll);

}  // namespace

BENCHMARK_MAIN();
