// Live plotting cost of the Characterisation plot: 100 000 synthetic points fed one at a
// time as snapshots of a growing series, the event loop run after every point so the
// coalescing replot timer fires as it would in the application (offscreen, 1200 x 800).
// The counters give the mean time per point over the first and the last 10 000 points
// and their ratio; a flat cost per point keeps the ratio near 1.
//
//   build/dev/bench/ui_jv_plot_bench
#include "util/LiveSeries.h"
#include "views/JVPlot.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kPoints = 100000;
constexpr int kWindow = 10000;

void BM_JVPlotFeed100k(benchmark::State& state) {
    double firstNs = 0, lastNs = 0;
    int replots = 0;
    for (auto _ : state) {
        sunvexa::JVPlot plot;
        plot.resize(1200, 800);
        plot.show();
        int replotCount = 0;
        QObject::connect(plot.graph_jv, &QCustomPlot::afterReplot, [&replotCount] { ++replotCount; });
        plot.resetPlot(1);
        plot.resetView();
        plot.addCurve(QStringLiteral("1"));
        QCoreApplication::processEvents();

        sunvexa::LiveSeries<double> voltage, density;
        QElapsedTimer timer;
        timer.start();
        qint64 windowStart = 0;
        for (int i = 0; i < kPoints; ++i) {
            const double v = -1.0 + 2.0 * i / kPoints;
            voltage.append(v);
            density.append(1e-9 * std::expm1(v / 0.05) - 0.02);
            const sunvexa::DataMap map{{QStringLiteral("voltage"), QVariant::fromValue(voltage.snapshot())},
                                       {QStringLiteral("current_density"), QVariant::fromValue(density.snapshot())}};
            plot.updatePlot(map);
            QCoreApplication::processEvents();
            if (i + 1 == kWindow) firstNs = double(timer.nsecsElapsed()) / kWindow;
            if (i + 1 == kPoints - kWindow) windowStart = timer.nsecsElapsed();
        }
        lastNs = double(timer.nsecsElapsed() - windowStart) / kWindow;
        replots = replotCount;
        benchmark::DoNotOptimize(plot.active_curve->dataCount());
    }
    state.counters["ns_per_point_first10k"] = firstNs;
    state.counters["ns_per_point_last10k"] = lastNs;
    state.counters["last_over_first"] = lastNs / firstNs;
    state.counters["replots"] = replots;
}
BENCHMARK(BM_JVPlotFeed100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
