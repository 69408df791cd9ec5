// The real programs over loopback: sunvexa-cli against a sunvexa-sim process (each ended
// by its own process handle and bounded in time), and discovery against a simulator's
// network faces in this process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "sim/SimServer.h"
#include "storage/ProfileRestore.h"
#include "support/cli_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

struct Finished {
    int status = -1;
    QString out, err;
};

Finished runCli(const QStringList& args, const QString& tmp, int timeoutMs) {
    QProcess cli;
    useTemporaryFolder(cli, tmp);
    cli.start(kCli, args);
    Finished f;
    if (!cli.waitForFinished(timeoutMs)) {
        cli.kill();
        cli.waitForFinished(2000);
        return f;
    }
    f.status = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    f.out = QString::fromUtf8(cli.readAllStandardOutput());
    f.err = QString::fromUtf8(cli.readAllStandardError());
    return f;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(kCli) || !QFile::exists(kSim)) GTEST_SKIP() << "programs not built";
        ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

// Starts a long characterisation sweep in `run`, sends `signal` a few points in and checks
// the ending.
void interruptDuringASweep(const QTemporaryDir& dir, int signal) {
    const QString log = dir.filePath("sim.log");
    SimProcess sim(log);
    ASSERT_TRUE(sim.started);
    const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), [](TextRecord& t) {
        t.section("JV").set("inc_v", "0.02");  // 101 points: far longer than the test waits
        t.section("DEVICE").set("switching", "2");
        t.section("DEVICE").set("pixel_list", "[1]");
    });
    QProcess cli;
    useTemporaryFolder(cli, dir.path());
    cli.start(kCli, {"run", "characterisation", "--profile", profile, "--address", sim.address, "--yes"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains("Measuring pixel 1") && timer.elapsed() < 30000 &&
           cli.state() == QProcess::Running) {
        cli.waitForReadyRead(200);
        out += cli.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("Measuring pixel 1")) << out.constData();
    // A few points into the sweep, as the simulator's command log shows.
    const auto oneshots = [&log] {
        return QString::fromUtf8(readAll(log)).count(QStringLiteral(" oneshot "));
    };
    timer.restart();
    while (oneshots() < 5 && timer.elapsed() < 30000 && cli.state() == QProcess::Running)
        cli.waitForFinished(20);
    const int oneshotsAtSignal = oneshots();
    ASSERT_GE(oneshotsAtSignal, 5);
    ASSERT_EQ(::kill(static_cast<pid_t>(cli.processId()), signal), 0);
    const bool ended = cli.waitForFinished(10000);
    if (!ended) {
        cli.kill();
        cli.waitForFinished(2000);
    }
    ASSERT_TRUE(ended) << "the run did not end after signal " << signal;
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130);
    // It stops at the next point, not at the end of the 101-point sweep.
    EXPECT_LE(oneshots(), oneshotsAtSignal + 2);

    const QStringList commands = QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts);
    QString lastEnable;
    for (const QString& line : commands)
        if (line.contains("set enabled")) lastEnable = line.section('\t', 2);
    EXPECT_EQ(lastEnable, "smu1 set enabled False");
    const QByteArray data = readAll(dir.filePath("Cell J-V Data.csv"));
    EXPECT_TRUE(data.startsWith("Pixel 1,\r\nV (V),J (A/cm^2)\r\n"));
    EXPECT_GT(data.count("\r\n"), 2);
    EXPECT_LT(data.count("\r\n"), 2 + 101);
}

}  // namespace

TEST_F(EndToEnd, RunAgainstTheSimulatorThenAnalyseReproducesTheMetrics) {
    SimProcess sim(dir.filePath("sim.log"));
    ASSERT_TRUE(sim.started) << sim.process.readAllStandardError().toStdString();
    const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), [](TextRecord& t) {
        t.section("JV").set("start_v", "-0.2");
        t.section("JV").set("end_v", "1.0");
        t.section("DEVICE").set("pixel_list", "[2]");
    });
    const Finished run = runCli({"run", "characterisation", "--profile", profile, "--address", sim.address},
                                dir.path(), 60000);
    ASSERT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Measuring pixel 2"));
    for (const char* name : {"Cell J-V Data.csv", "Cell Metrics.csv", "Cell Light Temperature Data.csv",
                             "Settings/Cell J-V Settings.csv"})
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name;

    const Finished analysed = runCli({"analyse", dir.filePath("Cell J-V Data.csv")}, dir.path(), 20000);
    EXPECT_EQ(analysed.status, 0) << analysed.err.toStdString();
    EXPECT_EQ(analysed.out.toUtf8(), readAll(dir.filePath("Cell Metrics.csv")));
}

// Ctrl+C in the middle of a sweep: the program ends promptly by itself, the last output
// command switches the channel off, and the partial sweep is saved.
// Ctrl+C, a closed terminal (SIGHUP) and a quit request (SIGQUIT, Ctrl+\\) all stop the run
// at the next point with the output off and what was measured saved.
TEST_F(EndToEnd, InterruptDuringASweepSwitchesOffAndSaves) {
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir run;
        ASSERT_TRUE(run.isValid());
        interruptDuringASweep(run, signal);
    }
}

// A second Ctrl+C while the instrument has stopped answering (the run waits on a reading
// for up to 10 s, so the first cannot take effect): the program quits at once, but first
// sends the switch-off on a connection of its own and saves the points measured.
TEST_F(EndToEnd, SecondSignalQuitsAtOnceAfterTheSwitchOffWithThePointsSaved) {
    const auto settings = [](TextRecord& t) {
        t.section("JV").set("inc_v", "0.02");
        t.section("DEVICE").set("switching", "2");
        t.section("DEVICE").set("pixel_list", "[1]");
        t.section("SYSTEM").set("i_range", "1");  // a fixed range: no range search
    };
    // The commands before the fourth point's first reading, from the same run in-process.
    int answered = -1;
    {
        QTemporaryDir dry;
        SimBench bench;
        const QString dryProfile = writeProfile(dry.filePath("p.ini"), dry.path(), settings);
        ASSERT_EQ(run({"run", "characterisation", "--profile", dryProfile, "--address", "127.0.0.1", "--yes"},
                      bench.context)
                      .status,
                  0);
        int oneshots = 0;
        const QStringList commands = bench.instrument->commands();
        for (int k = 0; k < commands.size() && answered < 0; ++k)
            if (commands[k].contains(" oneshot ") && ++oneshots == 7) answered = k;
        ASSERT_GT(answered, 0);
    }
    const QString log = dir.filePath("sim.log");
    SimProcess sim(log, {"--stop-after", QString::number(answered)});
    ASSERT_TRUE(sim.started);
    const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), settings);
    QProcess cli;
    useTemporaryFolder(cli, dir.path());
    cli.start(kCli, {"run", "characterisation", "--profile", profile, "--address", sim.address, "--yes"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    const auto oneshots = [&log] {
        return QString::fromUtf8(readAll(log)).count(QStringLiteral(" oneshot "));
    };
    QElapsedTimer timer;
    timer.start();
    while (oneshots() < 7 && timer.elapsed() < 30000 && cli.state() == QProcess::Running)
        cli.waitForFinished(20);
    ASSERT_EQ(oneshots(), 7);  // the unanswered reading has been sent
    ASSERT_EQ(::kill(static_cast<pid_t>(cli.processId()), SIGINT), 0);
    QByteArray err;
    timer.restart();
    while (!err.contains("Stopping the measurement") && timer.elapsed() < 5000 &&
           cli.state() == QProcess::Running) {
        cli.waitForReadyRead(20);
        err += cli.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("Stopping the measurement")) << err.constData();
    ASSERT_EQ(::kill(static_cast<pid_t>(cli.processId()), SIGINT), 0);
    // Well before the unanswered reading's own 10 s bound.
    const bool ended = cli.waitForFinished(8000);
    if (!ended) {
        cli.kill();
        cli.waitForFinished(2000);
    }
    ASSERT_TRUE(ended) << "the second signal did not end the program";
    err += cli.readAllStandardError();
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_TRUE(err.contains("Quitting at once")) << err.constData();
    const QByteArray commands = readAll(log);
    EXPECT_GT(commands.lastIndexOf("smu1 set enabled False"), commands.lastIndexOf(" oneshot "));
    // The three points measured before the instrument fell silent.
    const QList<QByteArray> rows = readAll(dir.filePath("Cell J-V Data.csv")).split('\n');
    ASSERT_GE(rows.size(), 5);
    EXPECT_EQ(rows.size() - 3, 3) << readAll(dir.filePath("Cell J-V Data.csv")).constData();
    // And the record of a stopped run, naming that file.
    const QJsonObject record = QJsonDocument::fromJson(readAll(dir.filePath("Cell Run.json"))).object();
    EXPECT_EQ(record["ending"].toObject()["status"].toString(), "stopped");
    EXPECT_TRUE(record["files"].toArray().contains(QJsonValue("Cell J-V Data.csv")))
        << readAll(dir.filePath("Cell Run.json")).constData();
}

TEST_F(EndToEnd, UnreachableAddressExitsOneWithTheCommunicationMessage) {
    const QString profile = writeProfile(dir.filePath("p.ini"), dir.path());
    const Finished f =
        runCli({"run", "characterisation", "--profile", profile, "--address", freeLoopbackAddress()},
               dir.path(), 30000);
    EXPECT_EQ(f.status, 1) << f.err.toStdString();
    EXPECT_TRUE(f.err.contains("Error communicating with system.")) << f.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("Tavrin Sunvexa CLI.log")));
}

// The simulator's help names its units as they are (UTF-8), not as mis-decoded bytes.
TEST(SimHelp, NamesItsUnitsInUtf8) {
    ensureCoreApplication();
    QProcess sim;
    sim.start(kSim, {"--help"});
    ASSERT_TRUE(sim.waitForFinished(10000));
    const QByteArray help = sim.readAllStandardOutput();
    EXPECT_TRUE(help.contains("in cm\xC2\xB2")) << help.toStdString();
    EXPECT_FALSE(help.contains("\xC3\x82")) << help.toStdString();  // "Â"
}

// Discovery through the network search only (no serial ports are listed), against a
// simulator answering on loopback.
TEST(Discover, PrintsBoardAddressAndRiserOfEachInstrument) {
    ensureCoreApplication();
    sim::SimConfig config;
    config.board_number = 4242;
    config.riser_id = 69;
    auto instrument = std::make_shared<sim::Instrument>(config);
    sim::ServerOptions options;
    options.address = freeLoopbackAddress();
    options.broadcastAddress = QStringLiteral("127.255.255.255");
    sim::SimServer server(instrument, options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    sunvexa::cli::CliEnvironment env;  // real transports
    env.ports = [] { return QVector<TavrinDeviceFinder::SerialPortEntry>(); };
    const Outcome o = run({"discover"}, env);
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.split('\n').contains(QStringLiteral("4242\t%1\t69").arg(options.address)))
        << o.out.toStdString();
}

// A Stabilised Current run over loopback TCP: readings in order up to the duration,
// the output off after the last reading, the three files written.
TEST_F(EndToEnd, StabilisedRunHoldsOnScheduleAndSaves) {
    SimProcess sim(dir.filePath("sim.log"));
    ASSERT_TRUE(sim.started);
    const QString profile =
        writeProfile(dir.filePath("s.ini"), dir.path(), sunvexa::ProfileRestore::defaultStabilisedRecord(),
                     [](TextRecord& t) {
                         t.section("STABILISED").set("duration", "0.02");  // 1.2 s
                         t.section("STABILISED").set("interval", "0.4");
                         t.section("DEVICE").set("pixel_list", "[1, 2]");
                     });
    const Finished run =
        runCli({"run", "stabilised", "--profile", profile, "--address", sim.address}, dir.path(), 60000);
    ASSERT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Measuring pixel 2"));
    EXPECT_TRUE(QFile::exists(dir.filePath("Cell Stabilised Light Temperature Data.csv")));
    EXPECT_TRUE(QFile::exists(dir.filePath("Settings/Cell Stabilised Current Settings.csv")));
    // The schedule itself is asserted on the virtual clock (RunStabilised); over the real
    // wire a loaded machine may delay readings, which then follow back to back: at least
    // the first reading and one stamped at or after the duration, in order, the last one
    // the first past it.
    const QList<QByteArray> rows = readAll(dir.filePath("Cell Stabilised Current Data.csv")).split('\n');
    ASSERT_GE(rows.size(), 2 + 2 + 1);
    std::vector<double> stamps;
    for (int i = 2; i + 1 < rows.size(); ++i) stamps.push_back(rows[i].split(',').first().toDouble());
    EXPECT_GE(stamps.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_GE(stamps.back(), 1.2);
    EXPECT_LT(stamps[stamps.size() - 2], 1.2);
    QFile log(dir.filePath("sim.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray commands = log.readAll();
    EXPECT_GT(commands.lastIndexOf("smu1 set enabled False"), commands.lastIndexOf("smu1 measure"));
}
