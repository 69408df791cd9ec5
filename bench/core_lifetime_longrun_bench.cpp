// A 1000-hour Lifetime run on the virtual clock against the simulated instrument
// in-process, as the command line makes it (result files and journal in a temporary
// folder), riding through a drop-out every 50 hours: the process's peak resident memory
// at 100, 500 and 1000 hours, which stays flat once the J-V files of the passes are over
// the budget of finished files kept in memory. Eight pixels with their sweeps back, 0 V
// to 1.2 V by 0.02 V, a pass every 30 minutes (2001 passes).
//
// Also the cost of one poll of the hold (a look at the virtual clock and a 10 ms wait):
// the run makes 360 million of them (the clock keeps no record of them; one that does
// would hold 2.9 GB of waits by the end).
#include <benchmark/benchmark.h>
#include <malloc.h>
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

// What the heap holds now (the peak above also counts what the allocator keeps back).
double heapMiB() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

void BM_LifetimeThousandHoursPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        testsupport::LongLifetimeRun run;
        run.folder = dir.path();
        run.intervalMinutes = 30.0;
        for (int k = 1; k <= 20; ++k) {
            const double from = (50.0 * k - 25.0) * 3600.0 + (k % 2 ? 8100.0 : 2.0);
            run.silences.push_back({from, from + 60.0 * (1 + ((k - 1) * 7) % 20)});
        }
        run.adjust = [](SettingsRecord& r) {
            r.section("JV").set("end_v", 1.2);
            r.section("JV").set("inc_v", 0.02);
            r.section("JV").set("hysteresis", 1LL);
            r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8});
        };
        double peak[3] = {}, heap[3] = {};
        run.afterPass = [&](double hours) {
            const double marks[3] = {100.0, 500.0, 1000.0};
            for (int m = 0; m < 3; ++m)
                if (peak[m] == 0.0 && hours >= marks[m]) {
                    peak[m] = peakMiB();
                    heap[m] = heapMiB();
                }
        };
        run.run();
        const char* names[3] = {"100h", "500h", "1000h"};
        for (int m = 0; m < 3; ++m) {
            state.counters[std::string("peak_MiB_") + names[m]] = peak[m];
            state.counters[std::string("heap_MiB_") + names[m]] = heap[m];
        }
        state.counters["passes"] = double(run.passes.size());
        state.counters["gaps"] = double(run.outcome.gaps.size());
        if (!run.outcome.completedWithGaps()) state.SkipWithError("the run did not complete with gaps");
    }
}
BENCHMARK(BM_LifetimeThousandHoursPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Argument 1: the clock that records every wait (the tests' default), for comparison.
void BM_VirtualClockPoll(benchmark::State& state) {
    VirtualClock clock(1000.0, 1.7e9,
                       state.range(0) ? VirtualClock::Waits::Recorded : VirtualClock::Waits::Unrecorded);
    Clock& c = clock;
    double due = c.now() + 1e12;
    for (auto _ : state) {
        if (c.now() < due) c.sleep(0.01);
    }
    benchmark::DoNotOptimize(due);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualClockPoll)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
