// How well the Max Power Point engine tracks, against the simulator's truth. The engine
// runs in-process against the simulated instrument on a virtual clock; every wait it asks
// for moves the clock on, and over each wait the power the channel takes from the pixel
// (the held voltage times the cell's present current) is integrated. The efficiency is
// that energy over the energy the pixel would give at its true maximum power point, over
// the tracking (from "Starting MPPT measurement." to the end of the run):
//  - static: constant irradiance (1 sun);
//  - dynamic: a repeated trapezoid between 0.3 and 1 sun (10 s low, 10 s rise, 10 s high,
//    10 s fall).
// On the fast cell (the current follows the voltage at once) and the slow cell (it
// settles with a time constant of 0.5 s), each with the panel's default tracking
// settings and with the best settings found (below; the slow cell also wants a sweep settle
// of five time constants, or the initial sweep's maximum lies beyond the open circuit). Counters: the
// efficiencies in %, and the readings per second of tracking. Nothing is asserted.
// SUNVEXA_BENCH_TRACKING_SEARCH=1 runs the search over the settings instead and prints
// each combination's figures.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "kestrune/Device.h"
#include "models/MaxPowerPointModel.h"
#include "sim/Instrument.h"
#include "storage/ProfileRestore.h"

using namespace sunvexa;

namespace {

constexpr double kStaticSeconds = 600.0;   // tracking time of the static run
constexpr double kDynamicSeconds = 120.0;  // three trapezoid cycles
constexpr double kSlowTau = 0.5;           // s, the slow cell's time constant
constexpr double kPowerStep = 0.01;        // s, longest step of the power integral
constexpr double kTruthStep = 0.02;        // s, step of the truth's integral under ramps

// The tracking settings a run varies; the rest are the panel's defaults.
struct Tracker {
    double perturb_mv = 0.4;
    long long interval = 0;     // s
    double settle = 0.0;        // s
    double sweep_settle = 0.0;  // s, the initial sweep's settle time
};

// A virtual clock that integrates the power channel 1 delivers over every wait, and keeps
// the energy delivered so far at each step, so the energy between any two moments can be
// read after the run.
class IntegratingClock final : public Clock {
public:
    double now() const override { return m_now; }
    double wallTime() const override { return 1.7e9 + m_now; }
    void sleep(double seconds) override {
        if (!(seconds > 0)) return;
        if (!m_instrument) {
            m_now += seconds;
            return;
        }
        double left = seconds;
        double p0 = m_instrument->deliveredPower(1);
        while (left > 0) {
            const double h = std::min(left, kPowerStep);
            m_now += h;
            left -= h;
            const double p1 = m_instrument->deliveredPower(1);
            m_energy += 0.5 * (p0 + p1) * h;
            p0 = p1;
            m_trace.push_back({m_now, m_energy});
        }
    }
    // From now on the power of `instrument` is integrated.
    void integrate(const sim::Instrument* instrument) {
        if (instrument && !m_instrument) m_trace.push_back({m_now, m_energy});
        m_instrument = instrument;
    }
    // The energy (J) delivered from `from` to `to` (within the integrated time; to within
    // one step).
    double energyBetween(double from, double to) const { return energyAt(to) - energyAt(from); }

private:
    double energyAt(double time) const {
        const auto after =
            std::lower_bound(m_trace.begin(), m_trace.end(), time,
                             [](const std::pair<double, double>& s, double t) { return s.first < t; });
        if (after == m_trace.end()) return m_trace.empty() ? 0.0 : m_trace.back().second;
        return after->second;
    }

    double m_now = 1000.0;
    const sim::Instrument* m_instrument = nullptr;
    double m_energy = 0.0;
    std::vector<std::pair<double, double>> m_trace;  // (time, energy delivered by then)
};

struct Figures {
    double efficiency = 0.0;  // delivered over true maximum energy
    // The same once the tracker has settled: over the second half of the tracking under
    // constant light; under the ramps over the whole trapezoid cycles that end with the run,
    // leaving out the first cycle of the tracking (a window of whole cycles holds every phase
    // of the light once, whichever phase the tracking began in).
    double settled = 0.0;
    double readingsPerSecond = 0.0;
};

sim::SimConfig cellConfig(bool dynamic, bool slow) {
    sim::SimConfig cfg;
    cfg.pixels = sim::demoPixelDesign();  // 1 cm², the panel's default pixel area
    if (dynamic) {
        cfg.irradiance.trapezoid = true;
        cfg.irradiance.low = 0.3;
        cfg.irradiance.high = 1.0;
    }
    cfg.slow_cell_tau = slow ? kSlowTau : 0.0;
    return cfg;
}

// The energy a pixel would give at its true maximum power point from `from` to `to`.
double trueEnergy(const sim::Instrument& instrument, double from, double to, bool varying, double area) {
    if (!varying) return instrument.trueMaximumPowerPoint(1, from).power_density * area * (to - from);
    const int steps = std::max(1, int((to - from) / kTruthStep));
    const double h = (to - from) / steps;
    double sum = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double p = instrument.trueMaximumPowerPoint(1, from + k * h).power_density;
        sum += (k == 0 || k == steps ? 0.5 : 1.0) * p;
    }
    return sum * h * area;
}

Figures track(const Tracker& tracker, bool dynamic, bool slow) {
    IntegratingClock clock;
    const sim::SimConfig cfg = cellConfig(dynamic, slow);
    auto instrument = std::make_shared<sim::Instrument>(cfg, &clock);
    models::MaxPowerPointModel model(kestrune::InstrumentContext{sim::inProcessOpener(instrument), &clock});

    SettingsRecord record = ProfileRestore::defaultMaxPowerPointRecord();
    record.section("SYSTEM").set("address", QStringLiteral("127.0.0.1"));
    auto& mppt = record.section("MPPT");
    mppt.set("duration", (dynamic ? kDynamicSeconds : kStaticSeconds) / 3600.0);
    mppt.set("perturb_v", tracker.perturb_mv);
    mppt.set("interval", tracker.interval);
    mppt.set("settle_time", tracker.settle);
    record.section("JV").set("settle_time", tracker.sweep_settle);

    double start = -1.0;
    int readings = 0;
    Callbacks cb;
    cb.message_callback = [&](const QString& m) {
        if (m == QLatin1String("Starting MPPT measurement.")) {
            start = clock.now();
            clock.integrate(instrument.get());
        } else if (start >= 0 && m.contains(QLatin1String(" power: "))) {
            ++readings;
        }
    };
    model.measurement(record, cb);
    const double end = clock.now();
    clock.integrate(nullptr);
    if (start < 0 || !(end > start)) return {};
    const double area = cfg.pixels.area;
    Figures f;
    f.efficiency = clock.energyBetween(start, end) / trueEnergy(*instrument, start, end, dynamic, area);
    double from = 0.5 * (start + end);
    if (dynamic) {
        const double period = cfg.irradiance.period();
        const int cycles = int((end - start - period) / period);
        from = cycles >= 1 ? end - cycles * period : start;
    }
    f.settled = clock.energyBetween(from, end) / trueEnergy(*instrument, from, end, dynamic, area);
    f.readingsPerSecond = readings / (end - start);
    return f;
}

// The best settings the search found (SUNVEXA_BENCH_TRACKING_SEARCH=1) for each cell.
Tracker bestFor(bool slow) {
    Tracker t;
    t.perturb_mv = slow ? 5.0 : 2.0;
    t.settle = slow ? 1.5 : 0.0;
    t.sweep_settle = slow ? 2.5 : 0.0;
    return t;
}

void BM_TrackingEfficiency(benchmark::State& state, bool slow, bool best) {
    const Tracker tracker = best ? bestFor(slow) : Tracker{};
    Figures still, moving;
    for (auto _ : state) {
        still = track(tracker, false, slow);
        moving = track(tracker, true, slow);
    }
    state.counters["static_pct"] = 100.0 * still.efficiency;
    state.counters["static_settled_pct"] = 100.0 * still.settled;
    state.counters["dynamic_pct"] = 100.0 * moving.efficiency;
    state.counters["dynamic_settled_pct"] = 100.0 * moving.settled;
    state.counters["readings_per_s"] = still.readingsPerSecond;
    state.counters["perturb_mV"] = tracker.perturb_mv;
    state.counters["settle_s"] = tracker.settle;
    state.counters["interval_s"] = double(tracker.interval);
    state.counters["sweep_settle_s"] = tracker.sweep_settle;
}

// Every combination of the settings on both cells, printed.
void search() {
    for (const bool slow : {false, true})
        for (const double perturb : {0.4, 2.0, 5.0, 10.0})
            for (const double settle : {0.0, 1.5}) {
                const Tracker t{perturb, 0, settle, slow ? 2.5 : 0.0};
                const Figures a = track(t, false, slow);
                const Figures b = track(t, true, slow);
                std::printf(
                    "%s perturb %5.1f mV settle %4.1f s sweep settle %3.1f s: static %7.3f %% (settled %7.3f "
                    "%%) "
                    "dynamic %7.3f %%\n",
                    slow ? "slow" : "fast", perturb, settle, t.sweep_settle, 100.0 * a.efficiency,
                    100.0 * a.settled, 100.0 * b.efficiency);
                std::fflush(stdout);
            }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (std::getenv("SUNVEXA_BENCH_TRACKING_SEARCH")) {
        search();
        return 0;
    }
    for (const bool slow : {false, true})
        for (const bool best : {false, true}) {
            const std::string name = std::string("BM_TrackingEfficiency/") + (slow ? "slow" : "fast") +
                                     "_cell/" + (best ? "best" : "default");
            benchmark::RegisterBenchmark(name.c_str(), BM_TrackingEfficiency, slow, best)
                ->Unit(benchmark::kSecond)
                ->Iterations(1);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
