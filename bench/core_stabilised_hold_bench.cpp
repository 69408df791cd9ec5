// The Stabilised Current hold over loopback TCP against the simulated instrument's
// network face, on the real clock:
//  - schedule: a 1 s interval; the mean and largest distance of each time stamp from its
//    due time, the drift (last distance minus first), and the process's CPU time per
//    second of hold (the simulator's thread included);
//  - back to back: interval 0; the reading rate against the protocol's floor of one
//    connection and one exchange per reading (1 ms pause + 70 ms of closing silence).
// The hold lasts SUNVEXA_BENCH_HOLD_SECONDS (default 20 s; 600 for the full check).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/LiveSeries.h"
#include "kestrune/Device.h"
#include "loopback_sim.h"
#include "models/StabilisedModel.h"
#include "sim/Instrument.h"

using namespace sunvexa;

namespace {

constexpr double kReadingFloor = 0.001 + 0.070;  // pause + closing silence, s

double holdSeconds() {
    const char* text = std::getenv("SUNVEXA_BENCH_HOLD_SECONDS");
    const double s = text ? std::atof(text) : 20.0;
    return s > 1.0 ? s : 20.0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

SettingsRecord holdRecord(double seconds, double interval) {
    SettingsRecord r;
    auto& sys = r.section("SYSTEM");
    sys.set("address", QString("127.0.0.1"));
    sys.set("smu_no", 0LL);
    sys.set("i_range", 2LL);
    sys.set("osr", 5LL);
    auto& stab = r.section("STABILISED");
    stab.set("voltage", 0.9);
    stab.set("duration", seconds / 60.0);
    stab.set("interval", interval);
    stab.set("shutter", 0LL);
    auto& dev = r.section("DEVICE");
    dev.set("switching", 2LL);
    dev.set("pixel_list", std::vector<long long>{1});
    dev.set("pixel_area", 0.0256);
    dev.set("inverted", 0LL);
    return r;
}

struct Hold {
    std::vector<double> stamps;
    double wall = 0.0;  // of the hold itself (first to last reading)
    double cpu = 0.0;   // process CPU over the whole run
    double runWall = 0.0;
};

bool runHold(benchmark::State& state, double interval, Hold& hold) {
    bench::LoopbackSim server;
    if (!server.start(state)) return false;
    const int port = server.port();
    kestrune::ConnectionOpener opener = [port](const QString& address, int) {
        return kestrune::openRealConnection(address, port);
    };
    models::StabilisedModel model(kestrune::InstrumentContext{opener, &systemClock()});
    Series last;
    Callbacks cb;
    cb.switch_callback = [&](int) { model.setSwitchClicked(); };
    cb.hold_callback = [&](const StabilisedHold& d) { last = d.time; };

    const double cpu0 = cpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    model.measurement(holdRecord(holdSeconds(), interval), cb);
    hold.runWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    hold.cpu = cpuSeconds() - cpu0;
    server.stop();
    hold.stamps = last.toVector();
    if (!model.outcome().isCompleted() || hold.stamps.size() < 2) {
        state.SkipWithError(("hold incomplete: " + model.outcome().message).toStdString().c_str());
        return false;
    }
    hold.wall = hold.stamps.back() - hold.stamps.front();
    return true;
}

void BM_StabilisedScheduleOverTcp(benchmark::State& state) {
    Hold hold;
    for (auto _ : state) {
        if (!runHold(state, 1.0, hold)) return;
        state.SetIterationTime(hold.runWall);
    }
    double sum = 0.0, worst = 0.0;
    for (std::size_t k = 0; k < hold.stamps.size(); ++k) {
        const double off = std::abs(hold.stamps[k] - double(k));
        sum += off;
        worst = std::max(worst, off);
    }
    const double first = hold.stamps.front();
    const double lastOff = hold.stamps.back() - double(hold.stamps.size() - 1);
    state.counters["readings"] = double(hold.stamps.size());
    state.counters["mean_offset_ms"] = 1000.0 * sum / double(hold.stamps.size());
    state.counters["max_offset_ms"] = 1000.0 * worst;
    state.counters["drift_ms"] = 1000.0 * (lastOff - first);
    // The set-up (range, output on: about 1.3 s) is in the run; the rest is the hold.
    state.counters["cpu_pct_of_core"] = 100.0 * hold.cpu / hold.runWall;
}

void BM_StabilisedBackToBackOverTcp(benchmark::State& state) {
    Hold hold;
    for (auto _ : state) {
        if (!runHold(state, 0.0, hold)) return;
        state.SetIterationTime(hold.runWall);
    }
    const double perReading = hold.wall / double(hold.stamps.size() - 1);
    state.counters["readings"] = double(hold.stamps.size());
    state.counters["s_per_reading"] = perReading;
    state.counters["over_floor_pct"] = 100.0 * (perReading - kReadingFloor) / kReadingFloor;
}

}  // namespace

BENCHMARK(BM_StabilisedScheduleOverTcp)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StabilisedBackToBackOverTcp)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the sockets and the simulator's thread want one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
