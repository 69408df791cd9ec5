// Live plotting cost of the Characterisation plot: 100 000 synthetic points fed one at a
// time as snapshots of a growing series, the event loop run after every point so the
// coalescing replot timer fires as it would in the application (offscreen, 1200 x 800).
// The counters give the mean time per point over the first and the last 10 000 points
// and their ratio; a flat cost per point keeps the ratio near 1.
//
// Responsiveness during a run: the same 100 000 points come from a measurement function
// on a pool thread, one snapshot every 75 us, through the worker's queued measurement
// signal into the Characterisation view's plotData, as in the application. Meanwhile a
// second thread stands in for the windowing system and posts a pointer move to the plot
// every 10 ms; the latency runs from posting to the plot's own handling of the move. (A
// timer on the interface thread could only post once that thread is free again, so it
// would miss the very stalls this looks for.) Counters: maximum and 99th percentile of
// that latency over the whole feed, the lag of the data itself (emission to plotData),
// the replots and their longest duration, and the achieved feed rate.
//
//   build/dev/bench/ui_jv_plot_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/LiveSeries.h"
#include "presenters/ThreadWorker.h"
#include "qt_bench_main.h"
#include "views/JVPlot.h"
#include "views/JVView.h"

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
        plot.addCurve(sunvexa::SweepLabel::pixel(1));
        QCoreApplication::processEvents();

        sunvexa::LiveSeries<double> voltage, density;
        QElapsedTimer timer;
        timer.start();
        qint64 windowStart = 0;
        for (int i = 0; i < kPoints; ++i) {
            const double v = -1.0 + 2.0 * i / kPoints;
            voltage.append(v);
            density.append(1e-9 * std::expm1(v / 0.05) - 0.02);
            plot.updatePlot(sunvexa::SweepRecord{sunvexa::SweepLabel::pixel(1), voltage.snapshot(),
                                                 density.snapshot(), std::nullopt, std::nullopt});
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

using Clock = std::chrono::steady_clock;

constexpr auto kFeedPeriod = std::chrono::microseconds(75);
constexpr auto kProbePeriod = std::chrono::milliseconds(10);
constexpr int kFeedTimeoutMs = 20000;

double toMs(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value below which `fraction` of the samples lie (nearest rank); 0 for none.
double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = std::size_t(std::ceil(fraction * double(samples.size())));
    return samples[std::min(samples.size(), std::max<std::size_t>(rank, 1)) - 1];
}

double maximum(const std::vector<double>& samples) {
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

// Posts a pointer move to `target` every kProbePeriod until stopped, remembering when
// each was posted; the interface thread takes the times back in order as it handles them
// (posted events to one receiver are delivered in posting order).
class InputProbe {
public:
    InputProbe(QWidget* target, QPoint local, QPoint window, QPoint screen)
        : m_target(target), m_local(local), m_window(window), m_screen(screen) {}
    ~InputProbe() { stop(); }

    void start() {
        m_thread = std::thread([this] {
            auto next = Clock::now();
            for (int n = 0; !m_stop.load(); ++n) {
                next += kProbePeriod;
                std::this_thread::sleep_until(next);
                // A small zig-zag, so every move lands on a new point of the axis rectangle.
                const QPoint shift((n % 7) * 3, (n % 5) * 3);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_posted.push_back(Clock::now());
                }
                QCoreApplication::postEvent(
                    m_target, new QMouseEvent(QEvent::MouseMove, m_local + shift, m_window + shift,
                                              m_screen + shift, Qt::NoButton, Qt::NoButton, Qt::NoModifier));
            }
        });
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    // Interface thread: one move handled.
    void handled() {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_posted.empty()) return;  // a move that did not come from here
        latenciesMs.push_back(toMs(now - m_posted.front()));
        m_posted.pop_front();
    }
    bool outstanding() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_posted.empty();
    }

    std::vector<double> latenciesMs;

private:
    QWidget* m_target;
    QPoint m_local, m_window, m_screen;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<Clock::time_point> m_posted;
};

void BM_JVViewInputLatencyDuringFeed(benchmark::State& state) {
    std::vector<double> inputMs, dataLagMs, replotMs;
    double feedSeconds = 0;
    int replots = 0;
    for (auto _ : state) {
        sunvexa::JVView view;
        view.resize(1600, 1000);
        view.show();
        sunvexa::JVPlot* plot = view.jv_plot;
        view.resetPlot(1);
        plot->resetView();
        view.addCurve(sunvexa::SweepLabel::pixel(1));
        QCoreApplication::processEvents();

        std::vector<double> replotDurations;
        Clock::time_point replotStart;
        QObject::connect(plot->graph_jv, &QCustomPlot::beforeReplot,
                         [&replotStart] { replotStart = Clock::now(); });
        QObject::connect(plot->graph_jv, &QCustomPlot::afterReplot,
                         [&] { replotDurations.push_back(toMs(Clock::now() - replotStart)); });

        const QRect axes = plot->graph_jv->axisRect()->rect();
        const QPoint local = axes.center() - QPoint(10, 10);
        InputProbe probe(plot->graph_jv, local, plot->graph_jv->mapTo(plot->graph_jv->window(), local),
                         plot->graph_jv->mapToGlobal(local));
        QObject::connect(plot->graph_jv, &QCustomPlot::mouseMove, [&probe] { probe.handled(); });

        // Emission time of every point, written before its snapshot is emitted (the queued
        // signal orders the write before the interface thread's read).
        std::vector<Clock::time_point> emitted(kPoints);
        std::vector<double> lags;
        lags.reserve(kPoints);
        std::atomic<bool> cancel{false};
        auto* worker = new sunvexa::Worker(
            [&emitted, &cancel](const sunvexa::SettingsRecord&, const sunvexa::Callbacks& callbacks) {
                sunvexa::LiveSeries<double> voltage, density;
                auto next = Clock::now();
                for (int i = 0; i < kPoints && !cancel.load(std::memory_order_relaxed); ++i) {
                    // Paced on a schedule: a late wake-up is made up by the next points.
                    next += kFeedPeriod;
                    std::this_thread::sleep_until(next);
                    const double v = -1.0 + 2.0 * i / kPoints;
                    voltage.append(v);
                    density.append(1e-9 * std::expm1(v / 0.05) - 0.02);
                    emitted[std::size_t(i)] = Clock::now();
                    callbacks.sweep(sunvexa::SweepRecord{sunvexa::SweepLabel::pixel(1), voltage.snapshot(),
                                                         density.snapshot(), std::nullopt, std::nullopt});
                }
            },
            sunvexa::SettingsRecord{});

        QEventLoop loop;
        int delivered = 0;
        bool finished = false;
        const auto maybeQuit = [&] {
            if (finished && delivered == kPoints) loop.quit();
        };
        QObject::connect(worker->signals_(), &sunvexa::WorkerSignals::sweep, &view,
                         [&](const sunvexa::SweepRecord& sweep) {
                             const auto now = Clock::now();
                             view.plotData(sweep);
                             const std::size_t n = sweep.voltage.size();
                             lags.push_back(toMs(now - emitted[n - 1]));
                             ++delivered;
                             maybeQuit();
                         });
        QObject::connect(worker->signals_(), &sunvexa::WorkerSignals::finished, &view, [&] {
            finished = true;
            maybeQuit();
        });
        bool timedOut = false;
        QTimer::singleShot(kFeedTimeoutMs, &loop, [&] {
            timedOut = true;
            loop.quit();
        });

        QThreadPool pool;
        probe.start();
        const auto feedStart = Clock::now();
        pool.start(worker);
        loop.exec();
        feedSeconds = std::chrono::duration<double>(Clock::now() - feedStart).count();
        cancel.store(true);
        probe.stop();
        pool.waitForDone(5000);
        // The moves still queued belong to the feed too.
        QElapsedTimer drain;
        drain.start();
        while (probe.outstanding() && drain.elapsed() < 2000) QCoreApplication::processEvents();

        if (timedOut) {
            state.SkipWithError("the feed did not reach the plot in time");
            break;
        }
        inputMs.insert(inputMs.end(), probe.latenciesMs.begin(), probe.latenciesMs.end());
        dataLagMs.insert(dataLagMs.end(), lags.begin(), lags.end());
        replotMs.insert(replotMs.end(), replotDurations.begin(), replotDurations.end());
        replots = int(replotDurations.size());
        benchmark::DoNotOptimize(plot->active_curve->dataCount());
    }
    state.counters["input_latency_max_ms"] = maximum(inputMs);
    state.counters["input_latency_p99_ms"] = percentile(inputMs, 0.99);
    state.counters["input_latency_p50_ms"] = percentile(inputMs, 0.50);
    state.counters["probes"] = double(inputMs.size());
    state.counters["data_lag_max_ms"] = maximum(dataLagMs);
    state.counters["data_lag_p99_ms"] = percentile(dataLagMs, 0.99);
    state.counters["replots"] = replots;
    state.counters["replot_max_ms"] = maximum(replotMs);
    state.counters["replot_p99_ms"] = percentile(replotMs, 0.99);
    state.counters["points_per_s"] = feedSeconds > 0 ? kPoints / feedSeconds : 0;
}
BENCHMARK(BM_JVViewInputLatencyDuringFeed)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runQtBenchmarks(argc, argv); }
