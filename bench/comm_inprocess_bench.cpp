// Cost of one engine operation through the in-process simulator: open a handle, one
// query, close. With the virtual clock the 1 ms pause costs nothing, so the figure is
// what the channel adds beyond it; the real-clock case shows the whole.
#include <benchmark/benchmark.h>

#include "base/Clock.h"
#include "kestrune/Device.h"
#include "sim/Instrument.h"

namespace {

void run(benchmark::State& state, sunvexa::Clock* clock) {
    auto instrument = std::make_shared<sim::Instrument>(sim::SimConfig{}, clock);
    kestrune::InstrumentContext ctx;
    ctx.opener = sim::inProcessOpener(instrument);
    ctx.clock = clock;
    for (auto _ : state) {
        kestrune::Device dev = ctx.open(QStringLiteral("COM3"), 0);
        benchmark::DoNotOptimize(
            dev[QStringLiteral("smu1")][QStringLiteral("get")][QStringLiteral("error")]());
        if (state.iterations() % 4096 == 0) instrument->clearLog();
    }
}

void BM_OpenQueryClose_BeyondPause(benchmark::State& state) {
    sunvexa::VirtualClock clock;
    run(state, &clock);
}
BENCHMARK(BM_OpenQueryClose_BeyondPause)->Unit(benchmark::kMicrosecond);

void BM_OpenQueryClose_WithRealPause(benchmark::State& state) { run(state, &sunvexa::systemClock()); }
BENCHMARK(BM_OpenQueryClose_WithRealPause)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
