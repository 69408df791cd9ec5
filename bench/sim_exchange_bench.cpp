// Exchange cost of the simulated instrument: one reading through the in-process
// connection (target under 20 µs), and the time from sending a command over TCP on
// loopback to the reply's arrival (target: the reply leaves within 1 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpSocket>

#include "base/Clock.h"
#include "sim/SimServer.h"

namespace {

void BM_InProcessReading(benchmark::State& state) {
    sunvexa::VirtualClock clock;
    auto inst = std::make_shared<sim::Instrument>(sim::SimConfig{}, &clock);
    auto open = sim::inProcessOpener(inst);
    {
        auto c = open(QString(), 0);
        c->write(QStringLiteral("smu1 set enabled 1"));
        c->write(QStringLiteral("smartio set value pin 0 True"));
    }
    const QString cmd = QStringLiteral("smu1 oneshot 0.5");
    for (auto _ : state) {
        auto c = open(QString(), 0);  // one connection per point, as the engines do
        c->write(cmd);
        benchmark::DoNotOptimize(c->read(true));
        if (state.iterations() % 4096 == 0) inst->clearLog();
    }
}
BENCHMARK(BM_InProcessReading);

void BM_TcpReplyLatency(benchmark::State& state) {
    auto inst = std::make_shared<sim::Instrument>();
    sim::ServerOptions opt;
    opt.tcpPort = 0;
    opt.udpPort = -1;
    sim::SimServer server(inst, opt);
    if (!server.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), server.tcpPort());
    if (!s.waitForConnected(2000)) {
        state.SkipWithError("no connection");
        return;
    }
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s.write("smu1 set enabled 1");
    s.flush();
    const QByteArray cmd = state.range(0) ? QByteArray("smu1 oneshot 0.5") : QByteArray("product id");
    for (auto _ : state) {
        s.write(cmd);
        s.flush();
        QByteArray reply;
        while (!reply.endsWith('\n') && s.waitForReadyRead(1000)) reply += s.readAll();
        if (!reply.endsWith('\n')) {
            state.SkipWithError("no reply");
            break;
        }
        if (state.iterations() % 4096 == 0) inst->clearLog();
    }
    server.stop();
}
BENCHMARK(BM_TcpReplyLatency)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
