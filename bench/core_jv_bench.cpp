// CPU cost of a 101-point JV sweep through the in-process simulated instrument on the
// virtual clock (no real waits), and of the figures of merit and live snapshots alone.
#include <benchmark/benchmark.h>

#include "analysis/SolarCharacterisation.h"
#include "base/Clock.h"
#include "base/LiveSeries.h"
#include "models/JVModel.h"
#include "sim/Instrument.h"

using namespace sunvexa;

namespace {

SettingsRecord sweepRecord(long long iRange) {
    SettingsRecord r;
    auto& sys = r.section("SYSTEM");
    sys.set("address", QString("COM3"));
    sys.set("smu_no", 0LL);
    sys.set("i_range", iRange);
    sys.set("osr", 5LL);
    auto& jv = r.section("JV");
    // The span is 1.5625 V, or 100 steps of 0.015625 V; counting both ends gives the 101 points.
    jv.set("start_v", -0.5625);
    jv.set("end_v", 1.0);
    jv.set("inc_v", 0.015625);  // exact in binary: 101 points
    jv.set("settle_time", 0.0);
    jv.set("illumination", 100.0);
    jv.set("hysteresis", 0LL);
    jv.set("shutter", 0LL);
    auto& dev = r.section("DEVICE");
    dev.set("switching", 2LL);
    dev.set("pixel_list", std::vector<long long>{1});
    dev.set("pixel_area", 0.0256);
    dev.set("inverted", 0LL);
    return r;
}

void runSweep(benchmark::State& state, long long iRange) {
    const SettingsRecord record = sweepRecord(iRange);
    std::size_t points = 0;
    for (auto _ : state) {
        // A new clock, instrument and model for each iteration keep state from carrying over
        // between sweeps; building them is part of the timed cost.
        VirtualClock clock;
        auto inst = std::make_shared<sim::Instrument>(sim::SimConfig{}, &clock);
        models::JVModel model(kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock});
        Callbacks cb;
        // Confirms a pixel switch at once, since nobody is there to click.
        cb.switch_callback = [&](int) { model.setSwitchClicked(); };
        // Each call overwrites the count, so the counter shows the length at the last callback of
        // the last sweep. A value other than 101 means the timing is not for the intended sweep.
        cb.sweep_callback = [&](const SweepRecord& d) { points = d.voltage.size(); };
        benchmark::DoNotOptimize(model.measurement(record, cb));
    }
    state.counters["points"] = double(points);
}

void BM_JVSweep101FixedRange(benchmark::State& state) { runSweep(state, 2); }
void BM_JVSweep101AutoRange(benchmark::State& state) { runSweep(state, 0); }

void BM_Metrics101(benchmark::State& state) {
    std::vector<double> v, j;
    for (int i = 0; i < 101; ++i) {
        // Runs from -0.2 V to 1.2 V. The current below is -0.02 at zero voltage and changes sign
        // near 0.36 V, so the curve crosses both axes within the data.
        v.push_back(-0.2 + 0.014 * i);
        j.push_back(0.1 * v.back() * v.back() + 0.02 * v.back() - 0.02);
    }
    for (auto _ : state) benchmark::DoNotOptimize(SolarCharacterisation::calculateMetrics(v, j, 0.1, 0.1));
}

void BM_LiveSnapshotPerPoint(benchmark::State& state) {
    // The series live outside the loop and keep growing, so a snapshot whose cost rose with length
    // would show up as a higher time per point in longer runs.
    LiveSeries<double> v, j;
    for (auto _ : state) {
        v.append(1.0);
        j.append(2.0);
        SweepRecord m{SweepLabel::pixel(1), v.snapshot(), j.snapshot(), std::nullopt, std::nullopt};
        benchmark::DoNotOptimize(m);
    }
}

}  // namespace

BENCHMARK(BM_JVSweep101FixedRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JVSweep101AutoRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Metrics101)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveSnapshotPerPoint)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
