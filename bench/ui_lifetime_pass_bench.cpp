// What one Lifetime pass costs the interface thread late in a long run: 12 pixels with
// hysteresis (24 sweeps of 101 points) every 10 minutes for 1000 hours, 6000 passes,
// each handled as the presenter handles it: the metric plots get their points (replot
// through the coalescing timer, offscreen 1600 x 900), the light and temperature row and
// the 24 metric rows are appended, and the pass's J-V file is written, in a temporary
// folder removed at the end (about 300 MB at its largest).
//
// Counters: mean milliseconds per pass over the first and the last 100 passes (wall
// time, its plot and file parts, and the thread's CPU time) and their ratio; resident memory after the first
// 600 passes (100 hours) and at the end, and the memory the plotted points themselves need (4 plots x 12
// curves x passes x one point).
//
//   build/dev/bench/ui_lifetime_pass_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "base/LiveSeries.h"
#include "qt_bench_main.h"
#include "storage/LifetimeResultFiles.h"
#include "views/LifetimeView.h"

namespace {

constexpr int kPixels = 12;
constexpr int kPoints = 101;
constexpr int kWindow = 100;

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU time of this thread: the machine may be shared, and waiting for it is not the
// pass's own cost.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

sunvexa::LifetimePass makePass(int index) {
    const double time = 600.0 * index;
    std::vector<double> v(kPoints), j(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        v[i] = 0.012 * i;
        j[i] = -0.02 + 1e-9 * std::exp(v[i] / 0.05);
    }
    const sunvexa::Series voltage = sunvexa::makeSeries(v);
    const sunvexa::Series density = sunvexa::makeSeries(j);
    const sunvexa::MetricMap figures{{20.0 - 1e-3 * index, true},
                                     {78.0, true},
                                     {-0.022, true},
                                     {1.1, true},
                                     {0.0005, true},
                                     {0.9, true},
                                     {-0.02, true},
                                     {2000.0, true},
                                     {3.0, true}};
    sunvexa::LifetimePass pass;
    for (int p = 1; p <= kPixels; ++p) {
        for (bool reverse : {false, true})
            pass.put(sunvexa::SweepRecord{sunvexa::SweepLabel::pixel(p, reverse), voltage, density, figures,
                                          time + p});
    }
    sunvexa::TempLightRecord stats;
    stats.time = time;
    stats.light = {50000.0};
    stats.temp = {25.0};
    pass.stats = stats;
    return pass;
}

void BM_LifetimePassHandling(benchmark::State& state) {
    const int passes = int(state.range(0));
    double firstMs = 0, lastMs = 0, memAt100h = 0, memEnd = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        sunvexa::LifetimeView view;
        view.resize(1600, 900);
        view.show();
        std::vector<long long> pixels;
        for (int p = 1; p <= kPixels; ++p) pixels.push_back(p);
        view.resetPlot(pixels);
        sunvexa::SettingsRecord record;
        record.section("JV").set("hysteresis", 1LL);
        record.section("DEVICE").set("pixel_list", pixels);
        record.section("DEVICE").set("switching", 0LL);
        record.section("SAVE").set("directory", dir.path());
        record.section("SAVE").set("device", QStringLiteral("Bench"));
        sunvexa::LifetimeResultFiles files([](const QString&, bool) {},
                                           [](const sunvexa::CapturedFailure&) {});
        files.createDataFiles(record);  // the settings file is refused (a short record); the rest is made

        const QDateTime start = QDateTime::currentDateTime();
        double firstSum = 0, lastSum = 0, lastPlot = 0, lastFiles = 0, firstCpu = 0, lastCpu = 0;
        for (int k = 0; k < passes; ++k) {
            const sunvexa::LifetimePass pass = makePass(k);
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = threadCpuMs();
            view.plotData(pass);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double plotted = double(timer.nsecsElapsed()) / 1e6;
            files.appendPass(pass, start.addSecs(600LL * k));
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs() - cpuStart;
            if (k < kWindow) firstCpu += cpu;
            if (k >= passes - kWindow) lastCpu += cpu;
            if (k >= passes - kWindow) {
                lastPlot += plotted;
                lastFiles += ms - plotted;
            }
            if (k < kWindow) firstSum += ms;
            if (k >= passes - kWindow) lastSum += ms;
            if (k == 600) memAt100h = residentMiB();
        }
        memEnd = residentMiB();
        firstMs = firstSum / kWindow;
        lastMs = lastSum / kWindow;
        state.counters["last_plot_ms"] = lastPlot / kWindow;
        state.counters["first_cpu_ms"] = firstCpu / kWindow;
        state.counters["last_cpu_ms"] = lastCpu / kWindow;
        state.counters["last_files_ms"] = lastFiles / kWindow;
    }
    state.counters["first_ms_per_pass"] = firstMs;
    state.counters["last_ms_per_pass"] = lastMs;
    state.counters["last_over_first"] = lastMs / firstMs;
    state.counters["rss_MiB_at_100h"] = memAt100h;
    state.counters["rss_MiB_end"] = memEnd;
    // QCPGraphData is a key and a value: 16 bytes a point.
    state.counters["plotted_MiB"] = 4.0 * kPixels * passes * 16.0 / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_LifetimePassHandling)
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) { return runQtBenchmarks(argc, argv); }
