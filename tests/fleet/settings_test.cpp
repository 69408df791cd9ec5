// The station's broker settings from the command line and the window's store, and the
// bounded queue between the reports and the publisher's thread.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "fleet/LabSettings.h"
#include "fleet/Outbox.h"
#include "fleet/Topics.h"

using namespace sunvexa::fleet;

TEST(LabSettings, BrokerAddressesAreReadOrRefused) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
        const char* user;
    };
    const Case cases[] = {
        {"mqtt://127.0.0.1", true, "127.0.0.1", 1883, false, ""},
        {"mqtts://lab-broker.local", true, "lab-broker.local", 8883, true, ""},
        {"mqtts://bench-3@127.0.0.1:9883", true, "127.0.0.1", 9883, true, "bench-3"},
        {"MQTT://127.0.0.1:1884/", true, "127.0.0.1", 1884, false, ""},
        {"mqtt://user:secret@127.0.0.1", false, "", 0, false, ""},  // the password never in an address
        {"http://127.0.0.1", false, "", 0, false, ""},
        {"mqtt://127.0.0.1/sunvexa", false, "", 0, false, ""},
        {"127.0.0.1:1883", false, "", 0, false, ""},
        {"mqtt://", false, "", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        LabSettings s;
        const auto error = applyBrokerUrl(QString::fromUtf8(c.url), s);
        EXPECT_EQ(!error.has_value(), c.ok) << (error ? error->toStdString() : "");
        EXPECT_EQ(s.enabled, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.tls, c.tls);
        EXPECT_EQ(s.username, c.user);
    }
}

TEST(LabSettings, ThePasswordComesFromTheEnvironmentAndIsNeverDescribed) {
    qputenv("SUNVEXA_BROKER", "mqtts://bench-3@127.0.0.1:9883");
    qputenv("SUNVEXA_BROKER_PASSWORD", "hunter2-long");
    qputenv("SUNVEXA_STATION", "bench/3+#");
    LabSettings s;
    EXPECT_FALSE(settingsFromCommandLine(QString(), s).has_value());
    EXPECT_EQ(s.password, "hunter2-long");
    EXPECT_EQ(s.stationName(), "bench_3__");  // a topic level holds no separator or wildcard
    EXPECT_EQ(s.describe(), "mqtts://bench-3@127.0.0.1:9883 as station 'bench_3__'");

    LabSettings off;  // no --broker and no SUNVEXA_BROKER: nothing is published
    qunsetenv("SUNVEXA_BROKER");
    EXPECT_FALSE(settingsFromCommandLine(QString(), off).has_value());
    EXPECT_FALSE(off.enabled);
    qunsetenv("SUNVEXA_BROKER_PASSWORD");
    qunsetenv("SUNVEXA_STATION");
    EXPECT_FALSE(LabSettings{}.stationName().isEmpty()) << "the host name by default";
}

// The command line's alarm bands come from the environment as MIN:MAX, either end open.
TEST(LabSettings, BandsOfTheCommandLineAreReadOrRefused) {
    const struct {
        const char* text;
        bool ok;
        std::optional<double> low, high;
    } cases[] = {
        {"800:1200", true, 800.0, 1200.0},
        {"800:", true, 800.0, std::nullopt},
        {":35.5", true, std::nullopt, 35.5},
        {" 15 : 35 ", true, 15.0, 35.0},
        {"35:15", false, {}, {}},
        {"800", false, {}, {}},
        {"a:b", false, {}, {}},
        {"1:2:3", false, {}, {}},
        {"inf:", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Band band{1.0, 2.0};
        const auto error = parseBand(c.text, band);
        EXPECT_EQ(!error.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(band.low, 1.0);  // a refused text leaves the band as it was
            continue;
        }
        EXPECT_EQ(band.low, c.low);
        EXPECT_EQ(band.high, c.high);
    }
    qputenv("SUNVEXA_BROKER", "mqtt://127.0.0.1:1883");
    qputenv("SUNVEXA_TEMPERATURE_BAND", "15:35");
    LabSettings s;
    EXPECT_FALSE(settingsFromCommandLine(QString(), s).has_value());
    EXPECT_TRUE(s.temperature.contains(25.0) && !s.temperature.contains(36.0));
    EXPECT_FALSE(s.light.isSet());
    qputenv("SUNVEXA_LIGHT_BAND", "lots");
    const auto refused = settingsFromCommandLine(QString(), s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith("SUNVEXA_LIGHT_BAND: ")) << refused->toStdString();
    qunsetenv("SUNVEXA_LIGHT_BAND");
    qunsetenv("SUNVEXA_TEMPERATURE_BAND");
    qunsetenv("SUNVEXA_BROKER");
}

TEST(LabSettings, TheWindowsStoreKeepsEveryFieldButThePasswordAndEmptyBandsStayOpen) {
    QTemporaryDir dir;
    QSettings store(dir.filePath("lab.ini"), QSettings::IniFormat);
    QFile passwordFile(dir.filePath("broker-password"));
    ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.write("from-the-file\n");
    passwordFile.close();
    passwordFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    LabSettings s;
    s.enabled = true;
    s.host = "10.0.0.2";
    s.port = 8883;
    s.tls = true;
    s.caFile = "/etc/lab/ca.crt";
    s.username = "bench-3";
    s.password = "pw";  // typed, never kept: the settings keep the password file's path
    s.passwordFile = passwordFile.fileName();
    s.station = "bench-3";
    s.light = Band{900.0, std::nullopt};
    s.temperature = Band{20.0, 30.0};
    saveLabSettings(store, s);
    const LabSettings back = loadLabSettings(store);
    EXPECT_EQ(back.host, s.host);
    EXPECT_EQ(back.port, 8883);
    EXPECT_TRUE(back.tls && back.enabled);
    EXPECT_EQ(back.caFile, s.caFile);
    EXPECT_EQ(back.username + back.password + back.station, "bench-3from-the-filebench-3");
    store.sync();
    QFile stored(store.fileName());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("pw\n"));
    EXPECT_TRUE(store.value("Lab/password").isNull());
    EXPECT_EQ(back.light.low, 900.0);
    EXPECT_FALSE(back.light.high.has_value());
    EXPECT_TRUE(back.temperature.contains(25.0));
    EXPECT_FALSE(back.temperature.contains(30.5));
}

// A password file others may read, or one that is not there, gives no password and says why.
TEST(LabSettings, APasswordFileOthersCanReadIsNotUsed) {
    QTemporaryDir dir;
    QFile file(dir.filePath("broker-password"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret\r\n");
    file.close();
    QString why;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readPasswordFile(file.fileName(), &why), "secret");
    EXPECT_TRUE(why.isEmpty());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_EQ(readPasswordFile(file.fileName(), &why), "");
    EXPECT_TRUE(why.contains("chmod 600")) << why.toStdString();
    why.clear();
    EXPECT_EQ(readPasswordFile(dir.filePath("none"), &why), "");
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(why.contains("secret"));
}

TEST(Outbox, PointsOverTheBoundDropTheOldestAndCountThem) {
    Outbox box(3, 2);
    for (int i = 0; i < 5; ++i) box.addPoint(LivePoint{"1", QJsonObject{{"i", i}}});
    const auto points = box.takePoints();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.front().point["i"], 2);
    EXPECT_EQ(box.pointsDropped(), 2u);

    // Events not confirmed before a lost connection go out again first, in their order.
    box.addEvent(Message{"a", "1", 1, false, 0});
    box.addEvent(Message{"b", "2", 1, false, 0});
    auto sent = box.takeEvents();
    box.addEvent(Message{"c", "3", 1, false, 0});
    std::swap(sent[0], sent[1]);
    box.returnEvents(sent);
    box.addEvent(Message{"d", "4", 1, false, 0});  // over the bound of 2: the oldest goes, counted
    const auto events = box.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].topic, "c");
    EXPECT_EQ(events[1].topic, "d");
    EXPECT_EQ(box.eventsDropped(), 2u);

    // Every change of state is kept; an update replaces the update before it, and the
    // oldest changes go beyond 16. Figures are sent whole once changed.
    box.setStatus(Message{"s", "idle", 1, true, 0});
    box.setStatus(Message{"s", "running 1 %", 1, true, 0});
    box.setStatus(Message{"s", "running 2 %", 1, true, 0}, false);
    box.setStatus(Message{"s", "running 3 %", 1, true, 0}, false);
    box.setStatus(Message{"s", "idle", 1, true, 0});
    QStringList statuses;
    for (const Message& m : box.takeStatuses()) statuses << QString::fromUtf8(m.payload);
    EXPECT_EQ(statuses, (QStringList{"idle", "running 1 %", "running 3 %", "idle"}));
    EXPECT_TRUE(box.takeStatuses().empty());
    for (int i = 0; i < 20; ++i) box.setStatus(Message{"s", QByteArray::number(i), 1, true, 0});
    const auto kept = box.takeStatuses();
    ASSERT_EQ(kept.size(), 16u);
    EXPECT_EQ(kept.front().payload, "4");
    box.setFigures("1", QJsonObject{{"pce", 1.0}});
    box.setFigures("2", QJsonObject{{"pce", 2.0}});
    EXPECT_EQ(box.takeFigures()->size(), 2u);
    EXPECT_FALSE(box.takeFigures().has_value());
}

TEST(Topics, TheTreeIsBuiltAndReadBack) {
    const Topics t{"bench-1"};
    EXPECT_EQ(t.status(), "sunvexa/v1/bench-1/status");
    EXPECT_EQ(t.points("3 Reverse"), "sunvexa/v1/bench-1/points/3 Reverse");
    TopicParts parts;
    ASSERT_TRUE(splitTopic(t.points("Pixel 3"), parts));
    EXPECT_EQ(parts.station + "|" + parts.kind + "|" + parts.label, "bench-1|points|Pixel 3");
    EXPECT_FALSE(splitTopic("sunvexa/v2/bench-1/status", parts));
    EXPECT_FALSE(splitTopic("sunvexa/v1/bench-1/status/extra", parts));
}
