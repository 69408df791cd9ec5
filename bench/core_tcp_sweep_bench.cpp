// Wall time of a short JV sweep over loopback TCP against the simulated instrument's
// network face, compared with the time the protocol itself demands: every pause the
// engine and the handles take (the 1 ms before each command, the 50 ms settling waits,
// the 1 s after the output goes on), recorded by a forwarding clock, plus the 70 ms of
// silence that ends every TCP exchange, set-commands included. The difference is the
// cost of the transport, the simulator and the engine; it should stay within a few
// percent of the demanded time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/Clock.h"
#include "base/LiveSeries.h"
#include "kestrune/Device.h"
#include "loopback_sim.h"
#include "models/JVModel.h"
#include "sim/Instrument.h"

using namespace sunvexa;

namespace {

constexpr double kExchangeSilence = 0.070;  // s of silence that ends a TCP reply
constexpr int kPoints = 11;

// The real clock, summing every pause taken through it.
class RecordingClock final : public Clock {
public:
    double now() const override { return systemClock().now(); }
    void sleep(double seconds) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slept += seconds;
            ++m_sleeps;
        }
        systemClock().sleep(seconds);
    }
    double wallTime() const override { return systemClock().wallTime(); }
    double slept() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slept;
    }
    long sleeps() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    mutable std::mutex m_mutex;
    double m_slept = 0.0;
    long m_sleeps = 0;
};

// A real transport that counts the commands written through it.
class CountingConnection final : public kestrune::Connection {
public:
    CountingConnection(std::unique_ptr<kestrune::Connection> inner, std::atomic<int>* writes)
        : m_inner(std::move(inner)), m_writes(writes) {}
    QString read(bool wait) override { return m_inner->read(wait); }
    void write(const QString& cmd) override {
        ++*m_writes;
        m_inner->write(cmd);
    }
    void close() override { m_inner->close(); }
    QByteArray readUpTo(int maxBytes) override { return m_inner->readUpTo(maxBytes); }

private:
    std::unique_ptr<kestrune::Connection> m_inner;
    std::atomic<int>* m_writes;
};

// One pixel, Manual switching, fixed range, no shutter, no settling: 11 points from
// -0.25 V to 1 V in steps exact in binary.
SettingsRecord sweepRecord() {
    SettingsRecord r;
    auto& sys = r.section("SYSTEM");
    sys.set("address", QString("127.0.0.1"));
    sys.set("smu_no", 0LL);
    sys.set("i_range", 2LL);
    sys.set("osr", 5LL);
    auto& jv = r.section("JV");
    jv.set("start_v", -0.25);
    jv.set("end_v", 1.0);
    jv.set("inc_v", 0.125);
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

void BM_JVSweepOverTcp(benchmark::State& state) {
    bench::LoopbackSim server;
    if (!server.start(state)) return;
    const std::shared_ptr<sim::Instrument>& instrument = server.instrument;
    const int port = server.port();
    const SettingsRecord record = sweepRecord();

    double wall = 0, mandated = 0, slept = 0;
    long exchanges = 0, sleeps = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        RecordingClock clock;
        std::atomic<int> writes{0};
        kestrune::ConnectionOpener opener = [port, &writes](const QString& address, int) {
            return std::make_unique<CountingConnection>(kestrune::openRealConnection(address, port), &writes);
        };
        models::JVModel model(kestrune::InstrumentContext{opener, &clock});
        QString lastMessage;
        Callbacks cb;
        cb.switch_callback = [&](int) { model.setSwitchClicked(); };
        cb.sweep_callback = [&](const SweepRecord& d) { points = d.voltage.size(); };
        cb.message_callback = [&](const QString& m) { lastMessage = m; };
        instrument->clearLog();

        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.measurement(record, cb));
        const auto end = std::chrono::steady_clock::now();

        if (points != std::size_t(kPoints)) {
            state.SkipWithError(("sweep incomplete: " + lastMessage).toStdString().c_str());
            break;
        }
        const long logged = long(instrument->commandLog().size());
        if (logged != writes.load()) {
            state.SkipWithError("simulator logged a different number of commands than were sent");
            break;
        }
        wall = std::chrono::duration<double>(end - begin).count();
        slept = clock.slept();
        sleeps = clock.sleeps();
        exchanges = logged;
        mandated = slept + kExchangeSilence * double(exchanges);
        state.SetIterationTime(wall);
    }
    server.stop();

    state.counters["wall_s"] = wall;
    state.counters["mandated_s"] = mandated;
    state.counters["slept_s"] = slept;
    state.counters["overhead_pct"] = mandated > 0 ? 100.0 * (wall - mandated) / mandated : 0.0;
    state.counters["exchanges"] = double(exchanges);
    state.counters["sleeps"] = double(sleeps);
    state.counters["points"] = double(points);
}

}  // namespace

// About 3 s per sweep; three repetitions keep the program well under a minute.
BENCHMARK(BM_JVSweepOverTcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the sockets and the simulator's thread want one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
