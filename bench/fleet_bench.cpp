// The lab's fleet: 50 stations in this process publishing as a station does (each with its
// own run session, FleetStation and broker connection; the engine a load generator that
// reports four tracking targets at 10 points a second each) to one local mosquitto, and a
// viewer in a process of its own (mosquitto_sub, stamping each message's arrival).
//  - status: the delay from a station's status change to the viewer (largest, p99);
//  - points: the delay from a point being queued to the viewer (p50, p99);
//  - events: the run start and end events the viewer missed (deduplicated by sequence);
//  - CPU: the process's CPU time with publishing minus the same runs without, per
//    station, in % of one core.
// The runs last SUNVEXA_FLEET_BENCH_SECONDS (default 10 s).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "fleet/FleetStation.h"
#include "models/MeasurementEngine.h"
#include "qt_bench_main.h"
#include "run/RunSession.h"
#include "support/broker_support.h"

using namespace sunvexa;

namespace {

constexpr int kStations = 50;
constexpr int kTargets = 4;
constexpr double kPointsPerSecond = 10.0;  // per target

double runSeconds() {
    const char* text = std::getenv("SUNVEXA_FLEET_BENCH_SECONDS");
    const double s = text ? std::atof(text) : 10.0;
    return s >= 1.0 ? s : 10.0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Reports tracking points of four targets in real time for the run's length.
class LoadEngine final : public models::MeasurementEngine {
public:
    explicit LoadEngine(double seconds) : m_seconds(seconds) {}
    MeasuredRun run(const SettingsRecord&, const Callbacks& sink) override {
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(1.0 / kPointsPerSecond);
        for (int cycle = 0; !m_stop; ++cycle) {
            const auto due =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * cycle);
            std::this_thread::sleep_until(due);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (t >= m_seconds) break;
            for (int target = 1; target <= kTargets; ++target) {
                TrackingPoint p;
                p.target = QStringLiteral("Pixel %1").arg(target);
                p.time = t;
                p.p_max = 0.018;
                p.p_max_v = 0.84;
                p.p_max_j = 0.0214;
                sink.tracked(p);
            }
            sink.unitDone();
        }
        return {};
    }
    void updateSettings(const SettingsRecord&) override {}
    void setStop() override { m_stop = true; }
    void resetStop() override { m_stop = false; }
    bool stopped() const override { return m_stop; }
    void setSwitchClicked() override {}
    const models::RunOutcome& outcome() const override { return m_outcome; }
    Clock& clock() const override { return systemClock(); }
    QStringList outputChannels() const override { return {QStringLiteral("smu1")}; }
    bool switchOffQuietly(const QString&) noexcept override { return true; }

private:
    double m_seconds;
    std::atomic<bool> m_stop{false};
    models::RunOutcome m_outcome;
};

// Every station's run at once; with `broker`, each publishes. Returns the process's CPU
// seconds over the runs.
double runFleet(const testsupport::Broker* broker, double seconds) {
    std::vector<std::unique_ptr<LoadEngine>> engines;
    std::vector<std::unique_ptr<run::RunSession>> sessions;
    std::vector<std::unique_ptr<fleet::FleetStation>> stations;
    for (int i = 0; i < kStations; ++i) {
        engines.push_back(std::make_unique<LoadEngine>(seconds));
        sessions.push_back(std::make_unique<run::RunSession>(engines.back().get(), systemClock()));
        if (!broker) continue;
        fleet::LabSettings settings = broker->settings();
        settings.station = QStringLiteral("bench-%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        stations.push_back(std::make_unique<fleet::FleetStation>(settings));
        stations.back()->watch(*sessions.back(), QStringLiteral("max-power-point"));
        stations.back()->start();
    }
    const double cpu = cpuSeconds();
    std::vector<std::thread> threads;
    SettingsRecord record;
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("device"), QStringLiteral("Cell"));
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("directory"), QDir::tempPath());
    for (auto& session : sessions) {
        session->begin(record, nullptr);
        threads.emplace_back([&session, &record] { session->measure(record, Callbacks()); });
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        sessions[i]->finish();
    }
    for (auto& station : stations) station->shutDown(10000);
    return cpuSeconds() - cpu;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return -1.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

struct Seen {
    std::vector<double> statusDelays, pointDelays;  // ms
    int events = 0;
};

// The viewer's lines: "<arrival unix time> <topic> <payload>".
Seen readViewer(const QString& path) {
    Seen seen;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return seen;
    QSet<QString> events;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Topics may hold spaces ("points/Pixel 1"); the payload is the JSON object at the end.
        const int a = line.indexOf(' '), b = line.indexOf(" {", a);
        if (a < 0 || b < 0) continue;
        const double arrivedMs = line.left(a).toDouble() * 1000.0;
        const QString topic = QString::fromUtf8(line.mid(a + 1, b - a - 1));
        const QJsonObject p = QJsonDocument::fromJson(line.mid(b + 1)).object();
        const auto at = [](const QJsonValue& v) {
            return double(QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        };
        if (topic.endsWith(QLatin1String("/status")) && p.contains(QStringLiteral("updated"))) {
            seen.statusDelays.push_back(arrivedMs - at(p[QStringLiteral("updated")]));
        } else if (topic.contains(QLatin1String("/points/"))) {
            for (const QJsonValue& point : p[QStringLiteral("points")].toArray())
                seen.pointDelays.push_back(arrivedMs - at(point.toObject()[QStringLiteral("t")]));
        } else if (topic.endsWith(QLatin1String("/run"))) {
            events.insert(p[QStringLiteral("station")].toString() + QLatin1Char('#') +
                          QString::number(p[QStringLiteral("seq")].toDouble()));
        }
    }
    seen.events = int(events.size());
    return seen;
}

void BM_FleetOfFiftyStations(benchmark::State& state) {
    const double seconds = runSeconds();
    testsupport::Broker broker;
    QString error;
    if (!broker.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QTemporaryDir dir;
    QProcess viewer;
    viewer.setStandardOutputFile(dir.filePath("viewer.txt"));
    viewer.start(QStringLiteral("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()),
                                                   "-q", "1", "-t", "sunvexa/v1/#", "-F", "%U %t %p"});
    testsupport::Collector ready(broker.settings());
    if (!viewer.waitForStarted(5000) || !ready.waitSubscribed()) {
        state.SkipWithError("the viewer did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the viewer's subscription
    for (auto _ : state) {
        const double alone = runFleet(nullptr, seconds);
        const double publishing = runFleet(&broker, seconds);
        state.counters["cpu_per_station_pct"] = (publishing - alone) / kStations / seconds * 100.0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the last messages to the viewer
    ::kill(pid_t(viewer.processId()), SIGTERM);
    viewer.waitForFinished(5000);
    const Seen seen = readViewer(dir.filePath("viewer.txt"));
    state.counters["status_max_ms"] = percentile(seen.statusDelays, 1.0);
    state.counters["status_p99_ms"] = percentile(seen.statusDelays, 0.99);
    state.counters["point_p50_ms"] = percentile(seen.pointDelays, 0.5);
    state.counters["point_p99_ms"] = percentile(seen.pointDelays, 0.99);
    state.counters["points_seen"] = double(seen.pointDelays.size());
    state.counters["points_sent"] = kStations * kTargets * kPointsPerSecond * seconds;
    state.counters["events_lost"] = double(2 * kStations - seen.events);
}

}  // namespace

BENCHMARK(BM_FleetOfFiftyStations)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) { return runQtBenchmarks(argc, argv); }
