// The interface thread's share of a core while a Stabilised Current hold at interval 0
// (about 14 readings a second) is drawn: the tab's plot (offscreen, 1600 x 900) is fed
// one reading at a time as the worker delivers them, around the given number of points
// already drawn (a five-minute hold is about 4 200, an hour about 50 000). A reading's
// delivery is timed; the plot's replots are coalesced by its timer, whose pause grows
// with what a replot costs, so the share of a core is 14 deliveries plus the replots that
// pause lets through in a second (at most 14). Counters: µs per delivery, µs per replot,
// replots a second, and the share in percent (the target: under 25 %).
//
//   build/dev/bench/ui_stabilised_plot_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/LiveSeries.h"
#include "base/SweepLabel.h"
#include "qt_bench_main.h"
#include "views/StabilisedPlot.h"
#include "views/StabilisedView.h"

namespace {

using namespace sunvexa;

constexpr double kReadingsPerSecond = 14.0;
constexpr int kMeasured = 200;  // readings timed at the given length

void BM_StabilisedPlotAt14PerSecond(benchmark::State& state) {
    const int already = int(state.range(0));
    StabilisedView view;
    view.resize(1600, 900);
    view.show();
    QCoreApplication::processEvents();
    view.resetPlot(1);
    view.addCurve(SweepLabel::pixel(1));
    LiveSeries<double> time, voltage, density;
    auto reading = [&](int k) {
        const double t = k / kReadingsPerSecond;
        time.append(t);
        voltage.append(0.7);
        density.append(-0.02 + 0.002 * std::exp(-t / 60.0) + 1e-5 * std::sin(k));
        view.plotData(StabilisedHold{1, time.snapshot(), voltage.snapshot(), density.snapshot()});
    };
    for (int k = 0; k < already; ++k) reading(k);
    view.stabilised_plot->graph->replot();

    SingleYPlot* plot = view.stabilised_plot->graph;
    double deliverNs = 0, replotNs = 0;
    int replots = 0;
    for (auto _ : state) {
        for (int k = already; k < already + kMeasured; ++k) {
            QElapsedTimer timer;
            timer.start();
            reading(k);
            deliverNs += double(timer.nsecsElapsed());
            timer.restart();
            plot->replot();  // what the coalescing timer's next replot costs
            replotNs += double(timer.nsecsElapsed());
            ++replots;
        }
    }
    const double deliveries = double(state.iterations()) * kMeasured;
    const double deliverUs = deliverNs / deliveries / 1000.0;
    const double replotUs = replotNs / replots / 1000.0;
    const double replotsPerSecond = std::min(kReadingsPerSecond, 1000.0 / plot->replotInterval());
    state.counters["us_per_delivery"] = deliverUs;
    state.counters["us_per_replot"] = replotUs;
    state.counters["replots_per_s"] = replotsPerSecond;
    state.counters["core_share_pct"] = (deliverUs * kReadingsPerSecond + replotUs * replotsPerSecond) / 1e4;
}
BENCHMARK(BM_StabilisedPlotAt14PerSecond)
    ->Arg(100)
    ->Arg(4200)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return runQtBenchmarks(argc, argv); }
