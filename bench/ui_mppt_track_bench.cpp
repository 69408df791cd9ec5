// Per-point cost of a long Max Power Point run in the tab: up to 200 000 tracking points
// (a seven-day run at one point every 3 s) handed to the presenter as the worker delivers
// them, each drawn in the three time plots and appended to the tracking and light files,
// with the event loop run after every point so the coalescing replots happen as in the
// application (offscreen, 1600 x 900). Counters: mean time per point over the first and
// the last 10 % and their ratio (flat when near 1), and the growth of the resident memory
// per point over the run (the plotted points themselves cost about 3 x 2 doubles each).
// Responsiveness: before each point a synthetic key press is posted to the window (and a
// zero-time timer started) unless the previous one is still waiting; the delay from
// posting to handling is what an operator's input waits while points arrive (the point's
// delivery, drawing and appending, and any replot due). Counters: largest and 99th
// percentile delay of each, in ms (the window must answer within 50 ms). Where the time
// goes: the mean time per point inside handleMetricsData (delivery, curves, files) and in
// the event loop after it (the coalesced replots), in µs.
//
//   build/dev/bench/ui_mppt_track_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "models/MaxPowerPointModel.h"
#include "presenters/MaxPowerPointPresenter.h"
#include "qt_bench_main.h"
#include "sim/Instrument.h"
#include "views/MaxPowerPointView.h"

namespace {

double residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 : 0;
}

// Times posted probes from posting to handling. Key presses of a key no keyboard has are
// taken by an event filter on the window, so nothing in the tab acts on them.
class InputProbe : public QObject {
public:
    explicit InputProbe(QWidget* window) : m_window(window) {
        m_clock.start();
        window->installEventFilter(this);
    }
    // Posts a key press and starts a zero-time timer, each unless its last one still waits.
    void post() {
        if (m_keyPostedNs < 0) {
            m_keyPostedNs = m_clock.nsecsElapsed();
            QCoreApplication::postEvent(m_window,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_F35, Qt::NoModifier));
        }
        if (m_timerPostedNs < 0) {
            m_timerPostedNs = m_clock.nsecsElapsed();
            QTimer::singleShot(0, this, [this] {
                timerDelays.push_back(double(m_clock.nsecsElapsed() - m_timerPostedNs) / 1e6);
                m_timerPostedNs = -1;
            });
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F35) {
            keyDelays.push_back(double(m_clock.nsecsElapsed() - m_keyPostedNs) / 1e6);
            m_keyPostedNs = -1;
            return true;
        }
        return false;
    }
    std::vector<double> keyDelays, timerDelays;  // ms

private:
    QWidget* m_window;
    QElapsedTimer m_clock;
    qint64 m_keyPostedNs = -1;
    qint64 m_timerPostedNs = -1;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The argument is the number of points: 200 000 is the seven-day run (slow when fed at
// full speed, since every coalesced replot draws every point); smaller runs show the trend.
void BM_MaxPowerPointLongRun(benchmark::State& state) {
    const int kPoints = int(state.range(0));
    const int kWindow = kPoints / 10;
    double firstNs = 0, lastNs = 0, bytesPerPoint = 0;
    std::vector<double> keyDelays, timerDelays;
    double handleNs = 0, eventsNs = 0;  // in handleMetricsData, in the event loop (replots)
    for (auto _ : state) {
        QTemporaryDir appData, saveDir;
        qputenv("LOCALAPPDATA", appData.path().toUtf8());
        sunvexa::VirtualClock clock;
        auto inst = std::make_shared<sim::Instrument>(sim::SimConfig{}, &clock);
        sunvexa::models::MaxPowerPointModel model(
            kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock});
        QThreadPool pool;
        sunvexa::MaxPowerPointView view;
        sunvexa::MaxPowerPointPresenter presenter(&view, &model, &pool);
        view.resize(1600, 900);
        view.show();
        view.mppt_save->direct_line->setText(saveDir.path());
        view.mppt_device->pixel_checks[2]->setChecked(true);
        const sunvexa::SettingsRecord record = view.getSettings();
        const QStringList targets{QStringLiteral("Pixel 3")};
        view.createPlotItems(targets);
        view.resetPlot(targets);
        if (!presenter.files.createDataFiles(record)) state.SkipWithError("files not created");
        QCoreApplication::processEvents();
        InputProbe probe(&view);

        const double memoryStart = residentBytes();
        QElapsedTimer timer;
        timer.start();
        qint64 windowStart = 0;
        handleNs = eventsNs = 0;
        for (int i = 0; i < kPoints; ++i) {
            const double t = 3.0 * i;
            sunvexa::TempLightRecord stats;
            stats.time = t;
            stats.light = {50000.0};
            stats.temp = {25.0};
            const sunvexa::TrackingPoint point{QStringLiteral("Pixel 3"), t,       0.019 - 1e-9 * i,
                                               0.94 - 1e-7 * i,           -0.0202, stats};
            probe.post();
            const qint64 before = timer.nsecsElapsed();
            presenter.handleMetricsData(point);
            const qint64 handled = timer.nsecsElapsed();
            QCoreApplication::processEvents();
            handleNs += double(handled - before);
            eventsNs += double(timer.nsecsElapsed() - handled);
            if (i + 1 == kWindow) firstNs = double(timer.nsecsElapsed()) / kWindow;
            if (i + 1 == kPoints - kWindow) windowStart = timer.nsecsElapsed();
        }
        lastNs = double(timer.nsecsElapsed() - windowStart) / kWindow;
        bytesPerPoint = (residentBytes() - memoryStart) / kPoints;
        QCoreApplication::processEvents();  // the last probes
        keyDelays = probe.keyDelays;
        timerDelays = probe.timerDelays;
        benchmark::DoNotOptimize(view.mppt_plot->graph_mppt->graph(0)->dataCount());
    }
    state.counters["first10pct_us_per_point"] = firstNs / 1000.0;
    state.counters["last10pct_us_per_point"] = lastNs / 1000.0;
    state.counters["last_over_first"] = firstNs > 0 ? lastNs / firstNs : 0;
    state.counters["rss_bytes_per_point"] = bytesPerPoint;
    state.counters["handle_us_per_point"] = handleNs / kPoints / 1000.0;
    state.counters["events_us_per_point"] = eventsNs / kPoints / 1000.0;
    state.counters["key_max_ms"] = largest(keyDelays);
    state.counters["key_p99_ms"] = percentile(keyDelays, 0.99);
    state.counters["timer_max_ms"] = largest(timerDelays);
    state.counters["timer_p99_ms"] = percentile(timerDelays, 0.99);
    state.counters["probes"] = double(keyDelays.size());
}
BENCHMARK(BM_MaxPowerPointLongRun)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return runQtBenchmarks(argc, argv); }
