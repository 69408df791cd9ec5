// The Max Power Point tracking cycle over loopback TCP against the simulated instrument's
// network face, on the real clock. A short run (one coarse sweep, then a few tracking
// cycles of pixel 1 on an Automated system) is timed cycle by cycle: a cycle runs from one
// tracking point to the next (the first from the start of tracking), and its wall time is
// set against the floor it contains:
//  - every wait the engine asks the clock for (setting waits, the output-on wait, the
//    riser board's waits, the 1 ms pause before each command);
//  - each settle loop at its nominal length (the tracking settle before every reading and
//    the sweep settle inside it), not the sum of its 1 ms steps;
//  - 70 ms of closing silence per exchange (a reply ends after 70 ms without bytes).
// Counters: mean and worst cycle over the floor in %, the cycle and floor in s, exchanges
// and connections per cycle, and where the rest goes per cycle (sleeps overshooting what
// was asked, connection set-up, replies beyond the silence, the rest: the engine's own
// work and the callbacks), with the 1-minute load average before and after.
// The run tracks SUNVEXA_BENCH_MPPT_CYCLES cycles (default 3).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "kestrune/Connection.h"
#include "kestrune/Device.h"
#include "loopback_sim.h"
#include "models/MaxPowerPointModel.h"
#include "sim/Instrument.h"
#include "support/mppt_fakes.h"

using namespace sunvexa;

namespace {

constexpr double kSilence = 0.070;    // closing silence of every exchange, s
constexpr double kPause = 0.001;      // pause before each command, s
constexpr double kTrackSettle = 0.1;  // tracking settle before each reading, s
constexpr double kJVSettle = 0.02;    // sweep settle inside each reading, s

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int cycleCount() {
    const char* text = std::getenv("SUNVEXA_BENCH_MPPT_CYCLES");
    const int n = text ? std::atoi(text) : 3;
    return n >= 1 && n <= 100 ? n : 3;
}

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return -1.0;
    return file.readAll().split(' ').value(0).toDouble();
}

// Everything the engine spends its time on, summed since the start.
struct Tally {
    double asked = 0.0;  // clock waits asked for, except the 1 ms settle-loop steps
    double slept = 0.0;  // wall time inside clock waits (all of them)
    int oneMsWaits = 0;  // pauses and settle-loop steps (both 1 ms)
    int exchanges = 0;   // commands written (each one read after)
    int oneshots = 0;    // "oneshot" exchanges: two per reading (see floor())
    int connections = 0;
    double connecting = 0.0;  // wall time opening connections
    double writing = 0.0;
    double readingBeyondSilence = 0.0;  // wall time of reads less the 70 ms silence

    // A tracking reading on a fixed range is a oneshot at the voltage, the sweep settle
    // and the measuring oneshot, and the tracking settle comes before each.
    int readings() const { return oneshots / 2; }
    // The nominal length of the settle loops this tally contains.
    double settles() const { return readings() * (kTrackSettle + kJVSettle); }
    // The waits, pauses, nominal settles and silences this tally contains.
    double floor() const {
        const int pauses = exchanges;
        return asked + pauses * kPause + settles() + exchanges * kSilence;
    }
};

Tally operator-(const Tally& a, const Tally& b) {
    Tally d;
    d.asked = a.asked - b.asked;
    d.slept = a.slept - b.slept;
    d.oneMsWaits = a.oneMsWaits - b.oneMsWaits;
    d.exchanges = a.exchanges - b.exchanges;
    d.oneshots = a.oneshots - b.oneshots;
    d.connections = a.connections - b.connections;
    d.connecting = a.connecting - b.connecting;
    d.writing = a.writing - b.writing;
    d.readingBeyondSilence = a.readingBeyondSilence - b.readingBeyondSilence;
    return d;
}

// The real clock, tallying each wait. The only 1 ms waits of a tracking cycle are the
// command pauses and the settle-loop steps; the pauses are counted from the exchanges.
class TallyClock final : public Clock {
public:
    explicit TallyClock(Tally& tally) : m_tally(tally) {}
    double now() const override { return systemClock().now(); }
    double wallTime() const override { return systemClock().wallTime(); }
    void sleep(double seconds) override {
        const double begin = steadyNow();
        systemClock().sleep(seconds);
        m_tally.slept += steadyNow() - begin;
        if (seconds == 0.001)
            ++m_tally.oneMsWaits;
        else
            m_tally.asked += seconds;
    }

private:
    Tally& m_tally;
};

class TallyConnection final : public kestrune::Connection {
public:
    TallyConnection(std::unique_ptr<kestrune::Connection> inner, Tally& tally)
        : m_inner(std::move(inner)), m_tally(tally) {}
    QString read(bool wait) override {
        const double begin = steadyNow();
        QString reply = m_inner->read(wait);
        m_tally.readingBeyondSilence += steadyNow() - begin - kSilence;
        return reply;
    }
    void write(const QString& cmd) override {
        ++m_tally.exchanges;
        if (cmd.contains(QLatin1String(" oneshot "))) ++m_tally.oneshots;
        const double begin = steadyNow();
        m_inner->write(cmd);
        m_tally.writing += steadyNow() - begin;
    }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<kestrune::Connection> m_inner;
    Tally& m_tally;
};

SettingsRecord cycleRecord() {
    SettingsRecord r = testsupport::mpptRecord();
    r.section("SYSTEM").set("address", QString("127.0.0.1"));
    auto& dev = r.section("DEVICE");
    dev.set("pixel", 1LL);
    dev.set("measurement_targets", QStringList{"Pixel 1"});
    dev.set("pixel_area", 0.0256);
    auto& jv = r.section("JV");
    jv.set("start_v", -0.2);
    jv.set("end_v", 1.2);
    jv.set("inc_v", 0.2);
    jv.set("settle_time", kJVSettle);
    auto& mppt = r.section("MPPT");
    mppt.set("duration", 1.0);  // h; the bench stops after its cycles
    mppt.set("interval", 0LL);
    mppt.set("settle_time", kTrackSettle);
    mppt.set("min_v", 0.0);
    mppt.set("max_v", 1.5);
    mppt.set("perturb_v", 10.0);
    mppt.set("threshold", 0.01);
    return r;
}

void BM_MaxPowerPointCycleOverTcp(benchmark::State& state) {
    const int cycles = cycleCount();
    const double loadBefore = loadAverage();
    std::vector<Tally> tallies;  // at the start of tracking and at each tracking point
    std::vector<double> stamps;
    for (auto _ : state) {
        bench::LoopbackSim server;
        if (!server.start(state)) return;
        Tally tally;
        const int port = server.port();
        kestrune::ConnectionOpener opener = [port, &tally](const QString& address, int) {
            const double begin = steadyNow();
            auto inner = kestrune::openRealConnection(address, port);
            tally.connecting += steadyNow() - begin;
            ++tally.connections;
            return std::make_unique<TallyConnection>(std::move(inner), tally);
        };
        TallyClock clock(tally);
        models::MaxPowerPointModel model(kestrune::InstrumentContext{opener, &clock});
        Callbacks cb;
        cb.message_callback = [&](const QString& m) {
            if (m == QLatin1String("Starting MPPT measurement.")) {
                tallies.push_back(tally);
                stamps.push_back(steadyNow());
            }
        };
        cb.tracking_callback = [&](const TrackingPoint&) {
            tallies.push_back(tally);
            stamps.push_back(steadyNow());
            if (int(stamps.size()) > cycles) model.setStop();
        };
        const double begin = steadyNow();
        model.measurement(cycleRecord(), cb);
        state.SetIterationTime(steadyNow() - begin);
        server.stop();
        if (int(stamps.size()) <= cycles) {
            state.SkipWithError(("run ended early: " + model.outcome().message).toStdString().c_str());
            return;
        }
    }
    double sumPct = 0.0, worstPct = -1e9, sumWall = 0.0, sumFloor = 0.0;
    Tally total = tallies.back() - tallies.front();
    double overshoot = 0.0;
    for (std::size_t k = 1; k < stamps.size(); ++k) {
        const Tally d = tallies[k] - tallies[k - 1];
        const double wall = stamps[k] - stamps[k - 1];
        const double pct = 100.0 * (wall - d.floor()) / d.floor();
        sumPct += pct;
        worstPct = std::max(worstPct, pct);
        sumWall += wall;
        sumFloor += d.floor();
    }
    const double n = double(stamps.size() - 1);
    const double wallAll = stamps.back() - stamps.front();
    // Sleep overshoot: wall time in waits less the waits asked for (loops at their nominal).
    const double pausesAndSteps = total.slept;
    overshoot = pausesAndSteps - (total.asked + total.exchanges * kPause + total.settles());
    const double rest = wallAll - total.slept - total.exchanges * kSilence - total.connecting -
                        total.writing - total.readingBeyondSilence;
    state.counters["cycles"] = n;
    state.counters["cycle_s"] = sumWall / n;
    state.counters["floor_s"] = sumFloor / n;
    state.counters["over_floor_pct"] = sumPct / n;
    state.counters["worst_over_floor_pct"] = worstPct;
    state.counters["exchanges_per_cycle"] = total.exchanges / n;
    state.counters["connections_per_cycle"] = total.connections / n;
    state.counters["readings_per_cycle"] = total.readings() / n;
    // Settle-loop steps against their nominal count (the loops run on time, not on steps).
    state.counters["settle_steps_per_cycle"] = (total.oneMsWaits - total.exchanges) / n;
    state.counters["settle_steps_nominal"] = 1000.0 * total.settles() / n;
    state.counters["sleep_overshoot_ms"] = 1000.0 * overshoot / n;
    state.counters["connect_ms"] = 1000.0 * total.connecting / n;
    state.counters["write_ms"] = 1000.0 * total.writing / n;
    state.counters["reply_beyond_silence_ms"] = 1000.0 * total.readingBeyondSilence / n;
    state.counters["rest_ms"] = 1000.0 * rest / n;
    state.counters["load1_before"] = loadBefore;
    state.counters["load1_after"] = loadAverage();
}

}  // namespace

BENCHMARK(BM_MaxPowerPointCycleOverTcp)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the sockets and the simulator's thread want one
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
