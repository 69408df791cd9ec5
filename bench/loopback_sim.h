// The simulated instrument's network face for the benchmarks that go over real TCP: one
// instrument on the real clock, served on 127.0.0.1 at a free port, without the UDP search.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "sim/Instrument.h"
#include "sim/SimServer.h"

namespace sunvexa::bench {

class LoopbackSim {
public:
    // Starts the server; when it cannot, the benchmark is skipped with the reason and
    // false returned.
    bool start(benchmark::State& state) {
        sim::ServerOptions options;
        options.address = QStringLiteral("127.0.0.1");
        options.tcpPort = 0;
        options.udpPort = -1;
        m_server.emplace(instrument, options);
        QString why;
        if (m_server->start(&why)) return true;
        state.SkipWithError(("simulator did not start: " + why.toStdString()).c_str());
        return false;
    }
    int port() const { return m_server->tcpPort(); }
    void stop() { m_server->stop(); }

    std::shared_ptr<sim::Instrument> instrument = std::make_shared<sim::Instrument>();  // real clock

private:
    std::optional<sim::SimServer> m_server;
};

}  // namespace sunvexa::bench
