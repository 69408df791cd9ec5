// The Characterisation run under every fault of the simulated instrument, one row each:
// the fault begins at a chosen command of a run with the riser board (pixels 1 and 2,
// three points each), and the command line's run must keep every point measured before
// it in the J-V data file, keep the light and temperature readings taken, leave the
// output off wherever the instrument still carries out commands, say why, and exit 1.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>

#include "kestrune/Connection.h"
#include "sim/SimServer.h"
#include "support/cli_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

const QString kCommLater = "Error communicating with system, check the connection and try again.";

// Changes the instrument's faults just before the n-th command holding `match` reaches it.
kestrune::ConnectionOpener faultAt(kestrune::ConnectionOpener inner, std::shared_ptr<sim::Instrument> inst,
                                   QString match, int n, std::function<void(sim::SimConfig&, int)> fault) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    struct Watching : kestrune::Connection {
        std::unique_ptr<kestrune::Connection> c;
        std::function<void(const QString&)> before;
        QString read(bool wait) override { return c->read(wait); }
        void write(const QString& cmd) override {
            before(cmd);
            c->write(cmd);
        }
        void close() override { c->close(); }
    };
    return [=](const QString& address, int port) -> std::unique_ptr<kestrune::Connection> {
        auto w = std::make_unique<Watching>();
        w->c = inner(address, port);
        w->before = [=](const QString& cmd) {
            if (!cmd.contains(match) || ++*seen != n) return;
            sim::SimConfig cfg = inst->config();
            fault(cfg, int(inst->commands().size()));  // the commands received so far
            inst->setConfig(cfg);
        };
        return w;
    };
}

// The points in a J-V data file: the voltage cells below the two header lines.
int pointsInDataFile(const QByteArray& data) {
    const QList<QByteArray> lines = data.split('\n');
    int points = 0;
    for (int k = 2; k < lines.size(); ++k) {
        const QList<QByteArray> cells = lines[k].trimmed().split(',');
        for (int c = 0; c < cells.size(); c += 2)
            if (!cells[c].isEmpty()) ++points;
    }
    return points;
}

}  // namespace

TEST(CharacterisationFaults, EveryPointMeasuredIsKeptAndTheOutputEndsOff) {
    using Fault = std::function<void(sim::SimConfig&, int)>;
    const Fault dropNext = [](sim::SimConfig& c, int received) { c.drop_at_command = received + 1; };
    const Fault silent = [](sim::SimConfig& c, int received) {
        c.stop_answering_after = received;
        c.reply_bound = 10.0;
    };
    const Fault malformed = [](sim::SimConfig& c, int) { c.malformed_replies = true; };
    const Fault slow = [](sim::SimConfig& c, int) {
        c.reply_delay = 12.0;
        c.reply_bound = 10.0;
    };
    struct Row {
        const char* name;
        bool holder;
        QString match;  // the fault begins at the n-th command holding this
        int n;
        Fault fault;
        int points;    // measured before the fault
        int readings;  // light readings taken
        QString message;
        bool outputOff;
    };
    // Each point is two readings ("oneshot"); each light and temperature record is ten
    // lux readings.
    const std::vector<Row> rows = {
        {"no fault", true, "", 0, {}, 6, 20, "", true},
        {"closed, first light reading", true, "get lux", 4, dropNext, 0, 0,
         "Error communicating with system.", true},
        {"closed, pixel 1 second point", true, "oneshot", 3, dropNext, 1, 10, kCommLater, true},
        {"closed, pixel 2 second point's second reading", true, "oneshot", 10, dropNext, 4, 10, kCommLater,
         true},
        {"closed, closing light reading", true, "get lux", 13, dropNext, 6, 10, kCommLater, true},
        {"silent from pixel 2", true, "oneshot", 8, silent, 3, 10, kCommLater, false},
        {"malformed from pixel 2", true, "oneshot", 8, malformed, 3, 10, kCommLater, true},
        {"slow from pixel 2", true, "oneshot", 8, slow, 3, 10, kCommLater, true},
        {"no device holder", false, "", 0, {}, 0, 10, "No device holder detected.", true},
    };
    QStandardPaths::setTestModeEnabled(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sunvexa::cli::clearAbort();
        QTemporaryDir dir;
        sim::SimConfig cfg;
        cfg.device_holder = row.holder;
        SimBench sim(cfg);
        kestrune::InstrumentContext ctx = sim.context;
        if (row.fault) ctx.opener = faultAt(ctx.opener, sim.instrument, row.match, row.n, row.fault);
        const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), [](TextRecord& t) {
            t.section("JV").set("start_v", "0.0");
            t.section("JV").set("end_v", "0.2");
            t.section("JV").set("inc_v", "0.1");
            t.section("DEVICE").set("switching", "0");
            t.section("DEVICE").set("pixel_list", "[1, 2]");
            t.section("SYSTEM").set("i_range", "1");
        });
        const Outcome o =
            run({"run", "characterisation", "--profile", profile, "--address", "127.0.0.1", "--yes"}, ctx);

        EXPECT_EQ(o.status, row.message.isEmpty() ? 0 : 1) << o.err.toStdString();
        if (!row.message.isEmpty()) {
            EXPECT_TRUE(o.err.contains(row.message)) << o.err.toStdString();
        }
        EXPECT_EQ(pointsInDataFile(readAll(dir.filePath("Cell J-V Data.csv"))), row.points);
        const QByteArray lightTemp = readAll(dir.filePath("Cell Light Temperature Data.csv"));
        EXPECT_EQ(row.readings ? lightTemp.count("\r\n") - 1 : 0, row.readings);
        EXPECT_EQ(sim.instrument->outputEnabled(1), !row.outputOff);
        // Nothing is lost unsaid: a run with points saved says so.
        if (row.points) {
            EXPECT_TRUE(o.out.contains("Data saved to ")) << o.out.toStdString();
        }
    }
    sunvexa::cli::clearAbort();
}

// An instrument that falls silent on the serial port (no bytes at all, the link open):
// every reading is a real one. The read time-out is a communication failure, never an
// empty reply taken for "no reading", so the J-V file holds the points measured before
// the silence and no point at a voltage the instrument never answered.
TEST(CharacterisationFaults, SilenceOnTheSerialPortIsAFailureNotAPoint) {
    ensureCoreApplication();
    QStandardPaths::setTestModeEnabled(true);
    sunvexa::cli::clearAbort();
    QTemporaryDir dir;
    const auto setSweep = [](TextRecord& t) {
        t.section("JV").set("start_v", "0.0");
        t.section("JV").set("end_v", "0.4");
        t.section("JV").set("inc_v", "0.1");
        t.section("JV").set("settle_time", "0.0");
        t.section("DEVICE").set("pixel_list", "[1]");
        t.section("SYSTEM").set("i_range", "1");
    };
    const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), setSweep);

    // Where the third point's first reading falls in the command sequence, from the same
    // run on the in-process instrument.
    int silentFrom = -1;
    {
        SimBench bench;
        const QStringList args{"run",       "characterisation", "--profile", profile,
                               "--address", "127.0.0.1",        "--yes"};
        ASSERT_EQ(run(args, bench.context).status, 0);
        int oneshots = 0;
        const auto commands = bench.instrument->commands();
        for (int k = 0; k < int(commands.size()) && silentFrom < 0; ++k)
            if (commands[k].contains("oneshot") && ++oneshots == 5) silentFrom = k;
        ASSERT_GT(silentFrom, 0);
        QFile::remove(dir.filePath("Cell J-V Data.csv"));
    }

    sim::SimConfig config;
    config.stop_answering_after = silentFrom;
    auto instrument = std::make_shared<sim::Instrument>(config);
    sim::ServerOptions options;
    options.tcpPort = -1;
    options.udpPort = -1;
    options.ptyLink = dir.filePath("tty");
    sim::SimServer server(instrument, options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    const Outcome o =
        run({"run", "characterisation", "--profile", profile, "--address", options.ptyLink, "--yes"},
            kestrune::InstrumentContext{});
    EXPECT_EQ(o.status, 1) << o.out.toStdString();
    EXPECT_TRUE(o.err.contains(kCommLater)) << o.err.toStdString();
    // Two points (0.0 and 0.1 V); the third, at 0.2 V, was never answered.
    const QByteArray data = readAll(dir.filePath("Cell J-V Data.csv"));
    EXPECT_EQ(pointsInDataFile(data), 2) << data.toStdString();
    sunvexa::cli::clearAbort();
}
