// The real programs: sunvexa-cli publishing a run against a sunvexa-sim process, killed
// with SIGKILL in the middle of it; the broker's last will says the station is offline.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>

#include "support/broker_support.h"
#include "support/cli_support.h"

using namespace testsupport;

TEST(StationProcess, AStationKilledMidRunShowsOfflineThroughItsLastWill) {
    if (!QFile::exists(clitest::kCli) || !QFile::exists(clitest::kSim)) GTEST_SKIP() << "programs not built";
    clitest::ensureCoreApplication();
    QTemporaryDir dir;
    Broker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    Collector collector(broker.settings(), "sunvexa/v1/bench-kill/#");
    ASSERT_TRUE(collector.waitSubscribed());

    clitest::SimProcess sim(dir.filePath("sim.log"));
    ASSERT_TRUE(sim.started);
    const QString profile =
        clitest::writeProfile(dir.filePath("p.ini"), dir.path(), [](sunvexa::TextRecord& t) {
            t.section("JV").set("inc_v", "0.001");      // far longer than the test waits
            t.section("DEVICE").set("switching", "2");  // by hand (--yes): no riser board readings first
            t.section("DEVICE").set("pixel_list", "[1]");
        });
    QProcess cli;
    clitest::useTemporaryFolder(cli, dir.path());
    QProcessEnvironment env = cli.processEnvironment();
    env.insert("SUNVEXA_STATION", "bench-kill");
    env.insert("SUNVEXA_BROKER", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()));
    cli.setProcessEnvironment(env);
    cli.start(clitest::kCli,
              {"run", "characterisation", "--profile", profile, "--address", sim.address, "--yes"});
    ASSERT_TRUE(cli.waitForStarted(5000));

    // Running, and its points arriving: then the station vanishes without a goodbye.
    const bool running = collector.waitFor([](const auto& h) {
        const auto statuses = ofKind(h, "status");
        return !statuses.empty() && statuses.back()["state"] == "running" && !ofKind(h, "points").empty();
    });
    ::kill(pid_t(cli.processId()), SIGKILL);
    cli.waitForFinished(5000);
    ASSERT_TRUE(running) << cli.readAllStandardError().toStdString();

    ASSERT_TRUE(collector.waitFor([](const auto& h) {
        const auto statuses = ofKind(h, "status");
        return statuses.back()["state"] == "offline";
    })) << broker.log().toStdString();
    const QJsonObject will = collector.of("status").back();
    EXPECT_EQ(will["reason"], "connection lost");
    EXPECT_EQ(will["station"], "bench-kill");
    EXPECT_TRUE(collector.of("run").size() == 1 && collector.of("run")[0]["event"] == "start");

    Collector later(broker.settings(), "sunvexa/v1/bench-kill/status");  // retained for every viewer
    EXPECT_TRUE(
        later.waitFor([](const auto& h) { return !h.empty() && h.back().payload["state"] == "offline"; }));
}
