// The fleet's rows from the stations' messages, and `sunvexa-cli fleet` reading a broker.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "fleet/FleetModel.h"
#include "fleet/FleetStation.h"
#include "support/broker_support.h"
#include "support/cli_support.h"

using namespace sunvexa::fleet;

namespace {

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QString topic(const char* station, const char* kind) {
    return QStringLiteral("sunvexa/v1/%1/%2").arg(station, kind);
}

}  // namespace

TEST(FleetModel, StationsAreSortedByTheAttentionTheyNeed) {
    FleetModel model;
    const QDateTime at = QDateTime::fromString("2027-01-04T12:00:00.000+01:00", Qt::ISODateWithMs);
    model.take(topic("a-idle", "status"), json({{"state", "idle"}}), at);
    model.take(topic("b-left", "status"), json({{"state", "offline"}}), at);
    model.take(topic("c-running", "status"),
               json({{"state", "running"},
                     {"mode", "lifetime"},
                     {"label", "Cell"},
                     {"progress", 40},
                     {"seconds_left", 3600.0}}),
               at);
    model.take(topic("d-alarmed", "status"),
               json({{"state", "running"}, {"mode", "lifetime"}, {"label", "X"}}), at);
    model.take(topic("d-alarmed", "alarms"), json({{"alarm", "light"}, {"message", "light 120 lx outside"}}),
               at);
    model.take(topic("e-vanished", "status"), json({{"state", "offline"}, {"reason", "connection lost"}}),
               at);
    model.take(topic("f-stopping", "status"), json({{"state", "stopping"}, {"mode", "stabilised"}}), at);
    EXPECT_FALSE(model.take("other/tree/status", json({{"state", "idle"}}), at));
    EXPECT_FALSE(model.take(topic("g", "status"), "not json", at));

    QStringList order;
    for (const StationRow& row : model.rows()) order << row.station;
    EXPECT_EQ(order, (QStringList{"e-vanished", "d-alarmed", "f-stopping", "c-running", "a-idle", "b-left"}));

    const QStringList lines = FleetModel::tableLines(model.rows(), at.addSecs(5));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[0].startsWith("Station"));
    EXPECT_TRUE(lines[1].contains("offline (lost)"));
    EXPECT_TRUE(lines[2].contains("1: light 120 lx outside"));
    EXPECT_TRUE(lines[4].contains("40 %") && lines[4].contains("1:00:00") && lines[4].contains("5 s ago"))
        << lines[4].toStdString();
}

TEST(FleetModel, FiguresGiveTheLatestEfficiencyAndARunStartClearsTheAlarms) {
    FleetModel model;
    model.take(topic("s", "alarms"), json({{"alarm", "pixel"}, {"message", "m"}}));
    model.take(
        topic("s", "figures"),
        json({{"labels", QJsonObject{{"1", QJsonObject{{"pce", 18.5}, {"updated", "2027-01-04T12:00:01"}}},
                                     {"2", QJsonObject{{"pce", 17.0}, {"updated", "2027-01-04T12:00:02"}}},
                                     {"Pixel 3", QJsonObject{{"p_max", 0.01}}}}}}));
    StationRow row = model.rows().front();
    EXPECT_EQ(row.efficiency, 17.0);
    EXPECT_EQ(row.efficiencyLabel, "2");
    EXPECT_EQ(row.alarms, 1);
    model.take(topic("s", "run"), json({{"event", "start"}}));
    EXPECT_EQ(model.rows().front().alarms, 0);

    model.take(topic("s", "points/1"), json({{"points", QJsonArray{QJsonObject{{"v", 0.1}, {"j", -0.02}}}}}));
    model.take(topic("s", "points/Pixel 2"),
               json({{"points", QJsonArray{QJsonObject{{"elapsed", 5.0}, {"v", 0.8}, {"j", -0.01}}}}}));
    const auto points = model.points("s");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.at("1").front().x, 0.1);
    EXPECT_EQ(points.at("Pixel 2").front().x, 5.0);  // a hold's points run over time
}

// The command line's view of a broker with one station: the table for people, JSON for scripts.
TEST(FleetCommand, PrintsTheStationsOfTheBroker) {
    testsupport::Broker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    LabSettings settings = broker.settings();
    settings.station = "bench-7";
    FleetStation station(settings);
    station.start();
    testsupport::Collector seen(broker.settings(), "sunvexa/v1/bench-7/status");
    ASSERT_TRUE(seen.waitFor([](const auto& h) { return !h.empty(); }));

    const QString url = QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port());
    const clitest::Outcome asJson =
        clitest::run({"fleet", "--broker", url, "--json"}, kestrune::InstrumentContext());
    ASSERT_EQ(asJson.status, 0) << asJson.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(asJson.out.toUtf8()).array();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject()["station"], "bench-7");
    EXPECT_EQ(rows[0].toObject()["state"], "idle");

    const clitest::Outcome table =
        clitest::run({"fleet", "--broker", url, "--once"}, kestrune::InstrumentContext());
    EXPECT_EQ(table.status, 0);
    EXPECT_TRUE(table.out.contains(QRegularExpression("\\nbench-7 +idle "))) << table.out.toStdString();

    const int free = testsupport::freeLoopbackPort();
    EXPECT_EQ(clitest::run({"fleet"}, kestrune::InstrumentContext()).status, 2);
    EXPECT_EQ(clitest::run({"fleet", "--broker", QStringLiteral("mqtt://127.0.0.1:%1").arg(free), "--once"},
                           kestrune::InstrumentContext())
                  .status,
              1);
}
