// A station publishing to a broker of the test's own (mosquitto on a free loopback port):
// command-line runs in process against the simulated instrument on a virtual clock, a
// broker killed in the middle of a run, refused credentials and an untrusted certificate.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>

#include "base/Clock.h"
#include "fleet/FleetStation.h"
#include "models/MeasurementEngine.h"
#include "support/broker_support.h"
#include "support/cli_support.h"
#include "support/reporting_engine.h"
#include "support/sim_support.h"

using namespace testsupport;
using sunvexa::fleet::LabSettings;

namespace {

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        sunvexa::cli::clearAbort();
        clitest::ensureCoreApplication();
        qputenv("SUNVEXA_STATION", "bench-1");
        qunsetenv("SUNVEXA_BROKER");
        qunsetenv("SUNVEXA_BROKER_PASSWORD");
        qunsetenv("SUNVEXA_BROKER_CA_FILE");
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { qunsetenv("SUNVEXA_STATION"); }

    // "run characterisation" of the panels' initial settings (four pixels on the riser
    // board, saved after the run) into `folder`.
    QStringList args(const QString& folder, const QStringList& extra = {}) {
        const QString profile = clitest::writeProfile(folder + "/p.ini", folder);
        return QStringList{"run", "characterisation", "--profile", profile, "--address", "127.0.0.1"} + extra;
    }
    static QString url(const Broker& broker) {
        return QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port());
    }

    QTemporaryDir dir;
};

bool hasEnd(const std::vector<Collector::Heard>& heard) {
    for (const QJsonObject& e : ofKind(heard, "run"))
        if (e["event"] == "end") return true;
    return false;
}

// How many live points each label's batches held.
std::map<QString, int> pointsPerLabel(const std::vector<Collector::Heard>& heard) {
    std::map<QString, int> points;
    for (const auto& h : heard) {
        sunvexa::fleet::TopicParts parts;
        if (sunvexa::fleet::splitTopic(h.topic, parts) && parts.kind == "points")
            points[parts.label] += h.payload["points"].toArray().size();
    }
    return points;
}

// The run is over for a viewer: its end event, the station's offline status and every
// pixel's figures have come.
bool allArrived(const std::vector<Collector::Heard>& heard) {
    const auto figures = ofKind(heard, "figures");
    return hasEnd(heard) && !figures.empty() && figures.back()["labels"].toObject().size() == 4 &&
           !ofKind(heard, "status").empty() && ofKind(heard, "status").back()["state"] == "offline";
}

bool lastStatusIs(const std::vector<Collector::Heard>& heard, const QString& state) {
    const auto statuses = ofKind(heard, "status");
    return !statuses.empty() && statuses.back()["state"] == state;
}

QStringList statesOf(const std::vector<QJsonObject>& statuses) {
    QStringList states;
    for (const QJsonObject& s : statuses)
        if (states.isEmpty() || states.back() != s["state"].toString()) states << s["state"].toString();
    return states;
}

}  // namespace

// A whole command-line run: its status from running to idle and then offline as the
// program ends, one start and one end event (the settings, the run record), the live
// points of each pixel and each pixel's figures; a viewer that comes later is given the
// retained status and figures.
TEST_F(StationTest, ACommandLineRunPublishesItsStatusEventsPointsAndFigures) {
    Broker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    Collector collector(broker.settings());
    ASSERT_TRUE(collector.waitSubscribed());

    clitest::SimBench sim(quietSim());
    const clitest::Outcome o = clitest::run(args(dir.path(), {"--broker", url(broker)}), sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Publishing to the lab: mqtt://127.0.0.1")) << o.out.toStdString();
    const int perSweep = clitest::readAll(dir.filePath("Cell J-V Data.csv")).count("\r\n") - 2;
    ASSERT_TRUE(collector.waitFor([perSweep](const auto& h) {
        const auto points = pointsPerLabel(h);
        return allArrived(h) && points.size() == 4 &&
               std::all_of(points.begin(), points.end(),
                           [perSweep](auto& p) { return p.second >= perSweep; });
    }));

    const auto statuses = collector.of("status");
    EXPECT_EQ(statesOf(statuses), (QStringList{"idle", "running", "idle", "offline"}));
    const auto running =
        std::find_if(statuses.begin(), statuses.end(), [](auto& s) { return s["state"] == "running"; });
    ASSERT_NE(running, statuses.end());
    EXPECT_EQ((*running)["mode"], "characterisation");
    EXPECT_EQ((*running)["label"], "Cell");
    EXPECT_TRUE((*running)["started"].toString().contains(
        QRegularExpression("T\\d\\d:\\d\\d:\\d\\d.*[+-]\\d\\d:\\d\\d$")));

    const auto events = collector.of("run");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "start");
    EXPECT_EQ(events[0]["record"].toObject()["SAVE"].toObject()["device"], "Cell");
    EXPECT_EQ(events[1]["event"], "end");
    EXPECT_EQ(events[1]["ending"], "completed");
    EXPECT_EQ(events[1]["record"].toObject()["mode"], "characterisation");
    EXPECT_LT(events[0]["seq"].toDouble(), events[1]["seq"].toDouble());

    // Every pixel's points, each one once, and its efficiency.
    for (const auto& [label, count] : pointsPerLabel(collector.heard()))
        EXPECT_EQ(count, perSweep) << label.toStdString();
    const auto figures = collector.of("figures");
    ASSERT_FALSE(figures.empty());
    const QJsonObject labels = figures.back()["labels"].toObject();
    EXPECT_EQ(labels.keys(), (QStringList{"1", "2", "3", "4"}));
    EXPECT_TRUE(labels["1"].toObject()["pce"].isDouble());
    EXPECT_GT(labels["1"].toObject()["p_max"].toDouble(), 0.0);

    Collector late(broker.settings());
    ASSERT_TRUE(late.waitFor(
        [](const auto& h) { return lastStatusIs(h, "offline") && !ofKind(h, "figures").empty(); }));
    EXPECT_TRUE(late.of("run").empty()) << "run events are not retained";
}

// The broker is killed after a few readings and started again later in the run: the run
// and its files are what they are without a broker, and the station's status, the end
// event and what waited while the broker was away arrive once it is back.
TEST_F(StationTest, ABrokerKilledMidRunLeavesTheRunAloneAndGetsTheRestWhenItIsBack) {
    QTemporaryDir alone;
    {
        clitest::SimBench sim(quietSim());
        ASSERT_EQ(clitest::run(args(alone.path()), sim.context).status, 0);
    }

    BrokerOptions options;
    options.persistence = true;  // the viewer's session outlives the kill
    Broker broker(options);
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    Collector collector(broker.settings(), "sunvexa/v1/#", "viewer-of-the-test");
    ASSERT_TRUE(collector.waitSubscribed());
    ASSERT_TRUE(broker.waitSaved("viewer-of-the-test"));

    clitest::SimBench sim(quietSim());
    std::atomic<bool> restarted{false};
    sim.context.opener = clitest::onCommand(
        sim.context.opener, [](const QString& c) { return c.contains("oneshot"); },
        [&](int n) {
            if (n == 5) {
                // Once the station is known to be connected: the viewer has its running status.
                collector.waitFor([](const auto& h) { return lastStatusIs(h, "running"); });
                broker.kill();
            }
            if (n == 40) restarted = broker.start();
        });
    const clitest::Outcome o = clitest::run(args(dir.path(), {"--broker", url(broker)}), sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    ASSERT_TRUE(restarted) << broker.log().toStdString();
    EXPECT_TRUE(o.err.contains("is unreachable")) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("Publishing to the lab again")) << o.out.toStdString();
    for (const char* file : {"Cell J-V Data.csv", "Cell Metrics.csv", "Cell Light Temperature Data.csv"})
        EXPECT_EQ(clitest::readAll(dir.filePath(file)), clitest::readAll(alone.filePath(file))) << file;

    ASSERT_TRUE(collector.waitFor(allArrived)) << broker.log().toStdString();
    const auto events = collector.of("run");
    EXPECT_EQ(events.back()["ending"], "completed");
    EXPECT_EQ(collector.of("figures").back()["labels"].toObject().keys(), (QStringList{"1", "2", "3", "4"}));
}

// What a broker refuses or cannot prove is said once, clearly and without the password,
// and the run goes on and saves as it would without publishing.
TEST_F(StationTest, RefusedCredentialsAndAnUntrustedCertificateAreSaidAndTheRunGoesOn) {
    struct Case {
        const char* name;
        BrokerOptions options;
        QString user, password, caFile;
        const char* said;  // empty: publishing works
    };
    BrokerOptions passwords;
    passwords.passwords = true;
    BrokerOptions tls;
    tls.tls = true;
    const std::vector<Case> cases{
        {"wrong password",
         passwords,
         "station",
         "not-the-password",
         {},
         "refused the station's user name or password"},
        {"right password", passwords, "station", STATION_PASSWORD, {}, ""},
        {"untrusted certificate", tls, {}, {}, Broker::otherCaFile(), "could not be trusted"},
        {"trusted certificate", tls, {}, {}, Broker::caFile(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(c.options);
        QString error;
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        QTemporaryDir folder;
        const QString scheme = c.options.tls ? "mqtts" : "mqtt";
        const QString user = c.user.isEmpty() ? QString() : c.user + "@";
        qputenv("SUNVEXA_BROKER_PASSWORD", c.password.toUtf8());
        qputenv("SUNVEXA_BROKER_CA_FILE", c.caFile.toUtf8());
        clitest::SimBench sim(quietSim());
        const QStringList broker_ = {"--broker",
                                     scheme + "://" + user + QString("127.0.0.1:%1").arg(broker.port())};
        const clitest::Outcome o = clitest::run(args(folder.path(), broker_), sim.context);
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
        EXPECT_FALSE(clitest::readAll(folder.filePath("Cell J-V Data.csv")).isEmpty());
        if (*c.said) {
            EXPECT_TRUE(o.err.contains(c.said)) << o.err.toStdString();
            EXPECT_TRUE(o.err.contains("not publishing to the lab; the run goes on")) << o.err.toStdString();
            EXPECT_EQ(o.err.count(c.said), 1) << "said once";
        } else {
            EXPECT_TRUE(o.out.contains("Publishing to the lab:"))
                << o.out.toStdString() << o.err.toStdString();
        }
        if (!c.password.isEmpty()) {
            EXPECT_FALSE((o.out + o.err).contains(c.password));
        }
    }
    qunsetenv("SUNVEXA_BROKER_PASSWORD");
    qunsetenv("SUNVEXA_BROKER_CA_FILE");
}

namespace {

// An engine that reports what raises each alarm: a sweep of zero current, a sweep without
// a reading, a tracking point whose light and temperature are outside the bands, and then
// ends by a fault after which the output could not be switched off.
class AlarmingEngine final : public testsupport::ReportingEngine {
public:
    AlarmingEngine() : ReportingEngine([this](const sunvexa::Callbacks& sink) { report(sink); }) {
        channels = QStringList{"smu1"};
    }

private:
    void report(const sunvexa::Callbacks& sink) {
        using namespace sunvexa;
        SweepRecord dead;
        dead.label = SweepLabel::forward("2");
        dead.voltage = makeSeries({0.0, 0.5, 1.0});
        dead.current_density = makeSeries({0.0, 0.0, 0.0});
        sink.sweepEnded(dead);
        SweepRecord unread = dead;
        unread.label = SweepLabel::forward("3");
        unread.unread = {0, 1, 2};
        sink.sweepEnded(unread);
        TrackingPoint point;
        point.target = "Pixel 1";
        point.stats = TempLightRecord{{QVariant(500.0)}, {QVariant(41.5)}, 0.0, false};
        sink.tracked(point);
        ending = models::RunOutcome::fault("Error communicating with system.");
        ending.outputMayBeOn = true;  // and the switch-off after it failed too
    }
};

}  // namespace

// Each alarm goes out once, saying what raised it.
TEST_F(StationTest, AlarmsSayWhatNeedsAttention) {
    Broker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    Collector collector(broker.settings());
    ASSERT_TRUE(collector.waitSubscribed());
    LabSettings settings = broker.settings();
    settings.light = sunvexa::fleet::Band{800.0, std::nullopt};
    settings.temperature = sunvexa::fleet::Band{15.0, 35.0};
    AlarmingEngine engine;
    sunvexa::run::RunSession session(&engine, sunvexa::systemClock());
    sunvexa::fleet::FleetStation station(settings);
    station.watch(session, "max-power-point");
    station.start();
    sunvexa::SettingsRecord record;
    record.section("SAVE").set("device", QStringLiteral("Cell"));
    record.section("SAVE").set("directory", dir.path());
    session.begin(record, nullptr);
    session.measure(record, {});
    session.finish();
    station.shutDown();

    ASSERT_TRUE(
        collector.waitFor([](const auto& h) { return ofKind(h, "alarms").size() >= 6 && hasEnd(h); }));
    std::map<QString, QString> alarms;
    for (const QJsonObject& a : collector.of("alarms"))
        alarms[a["alarm"].toString() + " " + a["label"].toString()] = a["message"].toString();
    EXPECT_EQ(alarms.size(), 6u);
    EXPECT_TRUE(alarms["output-on "].contains("may still be on")) << alarms["output-on "].toStdString();
    EXPECT_EQ(alarms["pixel 2"], "current zero in the whole sweep");
    EXPECT_TRUE(alarms["pixel 3"].contains("no reading")) << alarms["pixel 3"].toStdString();
    EXPECT_TRUE(alarms["light "].contains("500")) << alarms["light "].toStdString();
    EXPECT_TRUE(alarms["temperature "].contains("41.5"));
    EXPECT_TRUE(alarms["ended-early "].contains("Error communicating with system."))
        << alarms["ended-early "].toStdString();
    EXPECT_EQ(collector.of("run").back()["ending"], "fault");
}

// The example broker's access list (docs/broker-example/acl): a station writes only the
// tree of its own user name, and a viewer reads every station's but writes nothing.
TEST_F(StationTest, TheExampleAccessListKeepsEachStationToItsOwnTree) {
    BrokerOptions options;
    options.passwords = true;
    options.aclFile = QStringLiteral(SUNVEXA_FIXTURES "/../../docs/broker-example/acl");
    ASSERT_TRUE(QFile::exists(options.aclFile));
    Broker broker(options);
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    Collector viewer(broker.settings("viewer", VIEWER_PASSWORD));
    ASSERT_TRUE(viewer.waitSubscribed());

    // The viewer posing as a station, the user "station" as station "bench-1" (not its own
    // tree), and last the user "station" as itself: each leaves once the broker has taken
    // what it sent, so the viewer hears in this order whatever was let through.
    const std::vector<std::pair<QString, QString>> tries{
        {"viewer", VIEWER_PASSWORD}, {"station", STATION_PASSWORD}, {"station", STATION_PASSWORD}};
    const QStringList names{"bench-1", "bench-1", "station"};
    for (std::size_t i = 0; i < tries.size(); ++i) {
        LabSettings settings = broker.settings(tries[i].first, tries[i].second);
        settings.station = names[int(i)];
        sunvexa::fleet::FleetStation station(settings);
        station.start();
        station.shutDown();
    }
    ASSERT_TRUE(viewer.waitFor([](const auto& h) { return lastStatusIs(h, "offline"); }));
    QStringList stations;
    for (const auto& h : viewer.heard()) {
        sunvexa::fleet::TopicParts parts;
        if (sunvexa::fleet::splitTopic(h.topic, parts)) stations << parts.station;
    }
    stations.removeDuplicates();
    EXPECT_EQ(stations, QStringList{"station"});
}

// A Lifetime run's figures carry each label's stability figures, as its run record holds them.
TEST_F(StationTest, ALifetimeRunPublishesTheStabilityFiguresOfEachLabel) {
    Broker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    Collector collector(broker.settings());
    ASSERT_TRUE(collector.waitSubscribed());
    const QString profile =
        clitest::writeProfile(dir.filePath("p.ini"), dir.path(), [](sunvexa::TextRecord& t) {
            t.section("JV").set("start_v", "0.0");
            t.section("JV").set("end_v", "1.2");
            t.section("DEVICE").set("pixel_list", "[1]");
            t.section("LIFETIME").set("duration", "0.34");  // three passes, 10 minutes apart
            t.section("LIFETIME").set("interval", "10.0");
            t.section("LIFETIME").set("hold_v", "1");
        });
    clitest::SimBench sim(quietSim());
    const clitest::Outcome o = clitest::run(
        {"run", "lifetime", "--profile", profile, "--address", "127.0.0.1", "--broker", url(broker)},
        sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    ASSERT_TRUE(collector.waitFor([](const auto& h) {
        const auto figures = ofKind(h, "figures");
        return hasEnd(h) && !figures.empty() &&
               figures.back()["labels"].toObject()["1"].toObject().contains("stability");
    }));
    const QJsonObject one = collector.of("figures").back()["labels"].toObject()["1"].toObject();
    EXPECT_EQ(one["stability"].toObject()["readings"], 3);
    EXPECT_GT(one["stability"].toObject()["e0"].toDouble(), 0.0);
    EXPECT_TRUE(one["pce"].isDouble()) << "the sweep's own figures stay beside them";
}
