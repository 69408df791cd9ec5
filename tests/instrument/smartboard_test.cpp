/*
 * Pins down the exact commands and waits with which the switching board is set up, its pins are
 * driven and its riser is read, and the sequence that takes temperature and light readings. A fake
 * connection logs each command and supplies replies or failures, while a virtual clock records the
 * sleeps, so order and timing can be compared as lists. The board tests call the functions on a
 * ready Device; the reading tests pass an opener and let measureTempLight open and close the
 * connection itself. Serial failures are turned into plain results by the board functions, network
 * failures are passed on as exceptions.
 */
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "instrument/SmartboardV2.h"
#include "instrument/TempLight.h"
#include "kestrune/Device.h"
#include "support/kestrune_fakes.h"

using namespace kestrune;
using testing_support::FakeConnection;
using testing_support::FakeLog;
using Transport = sunvexa::CommunicationError::Transport;

namespace {

struct Board {
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    // Declared before the device, which holds its address, so it is destroyed after it.
    sunvexa::VirtualClock clock;
    // Belongs to dev and is valid only as long as dev lives. Tests use it to set replies and
    // failures after the device has taken over the connection.
    FakeConnection* conn = nullptr;
    std::unique_ptr<Device> dev;
    Board() {
        auto c = std::make_unique<FakeConnection>(log);
        // Taken before the move below, which leaves c empty.
        conn = c.get();
        dev = std::make_unique<Device>(std::move(c), &clock);
    }
};

// Pins are counted from 0, so pixel 1 is pin 0 and pixel 12 is pin 11.
QString pin(int k, const char* v) { return QStringLiteral("smartio set value pin %1 %2").arg(k).arg(v); }

}  // namespace

TEST(SmartboardV2, InitialiseSendsSixteenCommandsEachFollowedBy50ms) {
    Board b;
    EXPECT_TRUE(SmartboardV2::Initialise(*b.dev));
    QStringList expected = {"smartio set direction ppins 0 0", "smartio set direction ppins 1 0"};
    for (int k = 0; k < 12; ++k) expected << pin(k, "False");
    // Pin 13 takes a number, not a truth value, here and in SwitchSMU.
    expected << pin(12, "False") << pin(13, "0");
    EXPECT_EQ(b.log->writes, expected);
    std::vector<double> waits;
    // Each command leaves two sleeps, 1 ms and then 50 ms, so the set-up takes 16 * 0.051 = 0.816
    // s on the virtual clock.
    for (int i = 0; i < 16; ++i) waits.insert(waits.end(), {0.001, 0.05});
    EXPECT_EQ(b.clock.sleeps(), waits);
    // set-commands only: no read waits for a reply
    EXPECT_FALSE(b.log->events.contains("read:1"));
}

TEST(SmartboardV2, PinFunctions) {
    Board b;
    EXPECT_TRUE(SmartboardV2::Pixel(*b.dev, 1, true));
    // Pixels may come as text or as numbers. "3" and 5 become pins 2 and 4; "x" is skipped, sends
    // nothing and does not turn the result into false.
    EXPECT_TRUE(SmartboardV2::PixelMultiple(*b.dev, {QStringLiteral("3"), QStringLiteral("x"), 5}, true));
    EXPECT_TRUE(SmartboardV2::ExternalBNC(*b.dev, true));
    EXPECT_TRUE(SmartboardV2::SwitchSMU(*b.dev, 1));
    // Pin 14 works the other way round: switching the light sensor on writes False, switching it
    // off writes True.
    EXPECT_TRUE(SmartboardV2::LuxSensor(*b.dev, true));
    EXPECT_TRUE(SmartboardV2::LuxSensor(*b.dev, false));
    EXPECT_EQ(b.log->writes, QStringList({pin(0, "True"), pin(2, "True"), pin(4, "True"), pin(12, "True"),
                                          pin(13, "1"), pin(14, "False"), pin(14, "True")}));
}

TEST(SmartboardV2, SerialFailuresGiveFalseOrZeroNetworkFailuresGoToTheCaller) {
    Board b;
    // Any command containing this text now fails, at first as a serial failure.
    b.conn->failOn = "smartio";
    EXPECT_FALSE(SmartboardV2::Initialise(*b.dev));
    EXPECT_EQ(b.log->writes.size(), 1);  // the first failure ends the set-up
    EXPECT_FALSE(SmartboardV2::Pixel(*b.dev, 2, true));
    EXPECT_FALSE(SmartboardV2::PixelMultiple(*b.dev, {1, 2}, true));
    EXPECT_FALSE(SmartboardV2::LuxSensor(*b.dev, true));
    EXPECT_EQ(SmartboardV2::getRiserType(*b.dev), 0);
    // A failed read gives the same verdict as a board that reports no holder, so the caller cannot
    // tell the two apart by it.
    const Reply connected = SmartboardV2::getRiserConnected(*b.dev);
    EXPECT_TRUE(SmartboardV2::noDeviceHolder(connected));

    // The same failure on a network connection must not be swallowed, so that the caller learns
    // that the link is gone.
    b.conn->failTransport = Transport::Network;
    EXPECT_THROW(SmartboardV2::Initialise(*b.dev), sunvexa::CommunicationError);
    EXPECT_THROW(SmartboardV2::ExternalBNC(*b.dev, false), sunvexa::CommunicationError);
    EXPECT_THROW(SmartboardV2::getRiserType(*b.dev), sunvexa::CommunicationError);
    EXPECT_THROW(SmartboardV2::getRiserConnected(*b.dev), sunvexa::CommunicationError);
}

TEST(SmartboardV2, RiserTypeFromReply) {
    // A whole number at the start is taken, with or without a bracket: "[70;3]" gives 70, "7abc"
    // gives 7. Without one the result is 0. The text is not simply cut at the first non-digit,
    // since "1e+99" gives 1 but "1e99" gives 0.
    const std::pair<const char*, int> cases[] = {
        {"[65]\n", 65}, {"[70;3]\n", 70}, {"12\n", 12},  {"7abc\n", 7}, {"abc\n", 0},  {"", 0},
        {"[0]\n", 0},   {"1e+99\n", 1},   {"1e99\n", 0}, {"-5\n", -5},  {"a\nb\n", 0}, {"[1,2]\n", 1},
    };
    for (const auto& [reply, id] : cases) {
        // A new board for each reply, so the log holds one command only.
        Board b;
        b.conn->replies = {QString::fromUtf8(reply)};
        EXPECT_EQ(SmartboardV2::getRiserType(*b.dev), id) << reply;
        EXPECT_EQ(b.log->writes, QStringList({"smartio get rbid"}));
    }
}

TEST(SmartboardV2, RiserConnectedReadsPin15BetweenDirectionChanges) {
    Board b;
    b.conn->responder = [](const QString& cmd) {
        return cmd.contains("get value") ? QString("0\n") : QString();
    };
    const Reply r = SmartboardV2::getRiserConnected(*b.dev);
    EXPECT_TRUE(SmartboardV2::noDeviceHolder(r));
    // Both ports are switched to direction 1 for the reading and put back to 0 afterwards; left at
    // 1 they would not be in the state that Initialise sets.
    EXPECT_EQ(b.log->writes,
              QStringList({"smartio set direction ppins 0 1", "smartio set direction ppins 1 1",
                           "smartio get value pin 15", "smartio set direction ppins 0 0",
                           "smartio set direction ppins 1 0"}));
    // Nine sleeps: two for each of the four direction changes and a single one of 1 ms for the
    // query, which has no 50 ms wait after it.
    EXPECT_EQ(b.clock.sleeps(),
              (std::vector<double>{0.001, 0.05, 0.001, 0.05, 0.001, 0.001, 0.05, 0.001, 0.05}));

    b.conn->responder = [](const QString& cmd) {
        return cmd.contains("get value") ? QString("1\n") : QString();
    };
    EXPECT_FALSE(SmartboardV2::noDeviceHolder(SmartboardV2::getRiserConnected(*b.dev)));
    // An empty reply does not count as a missing holder, unlike "0".
    EXPECT_FALSE(SmartboardV2::noDeviceHolder(Reply(QStringLiteral(""))));
}

namespace {

// Stands in for a board with both sensors. The opener and the responder point back to this object,
// so it must stay in place and outlive the measurement.
struct TempLightRig {
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    sunvexa::VirtualClock clock;
    kestrune::InstrumentContext ctx;
    QString lux = QStringLiteral("1234.5\n");
    QString temp = QStringLiteral("25.5\n");
    QString openedAt;
    TempLightRig() {
        ctx.clock = &clock;
        ctx.opener = [this](const QString& a, int p) -> std::unique_ptr<Connection> {
            openedAt = QStringLiteral("%1:%2").arg(a).arg(p);
            auto c = std::make_unique<FakeConnection>(log);
            // The readings are looked up when a command arrives, so a test may change lux and temp
            // after building the rig.
            c->responder = [this](const QString& cmd) {
                if (cmd == "smartio get lux 0") return lux;
                if (cmd == "smartio get temp") return temp;
                return QStringLiteral("ok\n");
            };
            return c;
        };
    }
};

}  // namespace

TEST(TempLight, ListVariantWithShutter) {
    TempLightRig rig;
    // With shutter, ten readings of each kind, no start time and no stop check. Without a start
    // time the record has no time either.
    const auto rec = sunvexa::measureTempLight(rig.ctx, "COM3", 0, {true, 10, std::nullopt, {}});
    EXPECT_EQ(rig.openedAt, "COM3:0");
    ASSERT_EQ(rec.temp.size(), 10);
    ASSERT_EQ(rec.light.size(), 10);
    EXPECT_EQ(rec.temp.front(), QVariant(25.5));
    EXPECT_EQ(rec.light.back(), QVariant(1234.5));
    EXPECT_FALSE(rec.time.has_value());

    const QStringList w = rig.log->writes;
    // In order: 16 for the board set-up, shutter open, 10 temperatures, three to prepare the light
    // sensor, 10 light readings, sensor off, shutter closed; 42 in all. The indices below follow
    // from this.
    ASSERT_EQ(w.size(), 16 + 1 + 10 + 1 + 1 + 1 + 10 + 1 + 1);
    EXPECT_EQ(w[16], "set shutter 1");
    EXPECT_EQ(w.mid(17, 10), QStringList(QVector<QString>(10, "smartio get temp").toList()));
    EXPECT_EQ(w.mid(27, 3), QStringList({"smartio muxdisable 0", pin(14, "False"), "smartio initlux 0"}));
    EXPECT_EQ(w.mid(30, 10), QStringList(QVector<QString>(10, "smartio get lux 0").toList()));
    EXPECT_EQ(w.mid(40), QStringList({pin(14, "True"), "set shutter 0"}));
    EXPECT_EQ(rig.log->closes, 1);
    // 16 board waits + 1 s after opening + lux on/off waits + 0.5 s after closing
    const auto sleeps = rig.clock.sleeps();
    // Leaves out the 1 ms sleep that goes with each command and sums the deliberate waits: 0.8 +
    // 1.0 + 0.1 + 0.5 = 2.4 s.
    double waited = 0;
    for (double s : sleeps)
        if (s > 0.001) waited += s;
    EXPECT_NEAR(waited, 16 * 0.05 + 1.0 + 2 * 0.05 + 0.5, 1e-9);
    EXPECT_EQ(sleeps.back(), 0.5);
}

// A stop ends the reading where it falls: no reading or shutter wait after it, the light
// sensor switched off again once on, the shutter closed once opened.
TEST(TempLight, AStopEndsTheReadingsAndClosesWhatWasOpened) {
    struct Case {
        int stopAfter;  // writes before the stop
        QStringList tail;
        int temps, luxes;
    };
    const QStringList closing = {pin(14, "True"), "set shutter 0"};
    // The numbers count writes. 17 is the 16 of the set-up plus the shutter, 19 adds two
    // temperatures, 28 is just before the light sensor goes on and 29 just after, so from there on
    // it has to be switched off too. 32 adds the sensor's start and two light readings.
    for (const Case& c : {Case{17, {"set shutter 0"}, 0, 0},  // during the shutter's wait
                          Case{19, {"set shutter 0"}, 2, 0}, Case{28, {"set shutter 0"}, 10, 0},
                          Case{29, closing, 10, 0}, Case{32, closing, 10, 2}}) {
        TempLightRig rig;
        sunvexa::TempLightOptions options{true, 10, std::nullopt, {}};
        // Turns true once the log has reached the given length and stays so, which places the stop
        // right after a chosen command.
        options.stopped = [&] { return rig.log->writes.size() >= c.stopAfter; };
        const auto rec = sunvexa::measureTempLight(rig.ctx, "COM3", 0, options);
        EXPECT_TRUE(rec.interrupted) << c.stopAfter;
        EXPECT_EQ(rec.temp.size(), c.temps) << c.stopAfter;
        EXPECT_EQ(rec.light.size(), c.luxes) << c.stopAfter;
        // What is written after the stop must be the clean-up alone.
        EXPECT_EQ(rig.log->writes.mid(c.stopAfter), c.tail) << c.stopAfter;
        // The shutter's waits are not waited out once stopped.
        const std::vector<double> sleeps = rig.clock.sleeps();
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.5), 0) << c.stopAfter;
        // The 1 s wait after opening the shutter is cut short only when the stop falls into it,
        // which is the case with 17.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1.0), c.stopAfter == 17 ? 0 : 1) << c.stopAfter;
    }
}

TEST(TempLight, SingleReadingVariantWithTime) {
    TempLightRig rig;
    const double start = rig.clock.now() - 100.0;
    const auto rec = sunvexa::measureTempLight(rig.ctx, "127.0.0.2", 8888, {false, 1, start, {}});
    ASSERT_TRUE(rec.time.has_value());
    // The time counts from the given start: 100 s plus 0.816 s for the set-up gives 100.816.
    EXPECT_NEAR(*rec.time, 100.0 + 16 * 0.051, 1e-9);  // taken after the board set-up
    EXPECT_EQ(rec.temp.size(), 1);
    EXPECT_EQ(rec.light.size(), 1);
    EXPECT_FALSE(rig.log->writes.contains("set shutter 1"));
    // Set-up, one temperature, three to prepare the sensor, one light reading, sensor off: 22
    // writes, none for a shutter.
    EXPECT_EQ(rig.log->writes.size(), 16 + 1 + 3 + 1 + 1);
}

TEST(TempLight, ReadingForms) {
    struct Case {
        const char* lux;
        const char* temp;
        QVariant light, tempValue;
    };
    // A light value of 400000000.0 is kept, while anything just above it, like 400000000.1,
    // becomes 0. A temperature reply that is no number is passed on: "err" as text, "[21.5]" as a
    // list.
    const Case cases[] = {
        {"400000000.1\n", "25\n", 0.0, 25.0},
        {"400000000.0\n", "err\n", 400000000.0, QStringLiteral("err")},
        {"1e+05\n", "[21.5]\n", 100000.0, QVariantList{21.5}},
    };
    for (const Case& c : cases) {
        TempLightRig rig;
        rig.lux = c.lux;
        rig.temp = c.temp;
        const auto rec = sunvexa::measureTempLight(rig.ctx, "COM1", 0, {false, 1, std::nullopt, {}});
        EXPECT_EQ(rec.light.front(), c.light) << c.lux;
        EXPECT_EQ(rec.temp.front(), c.tempValue) << c.temp;
    }
}

TEST(TempLight, FailuresReachTheCallerAndTheHandleIsClosed) {
    TempLightRig rig;
    rig.lux = "overflow\n";
    // Text in place of a light value is an error, whereas a temperature may be text. The
    // connection that was opened must still be closed once.
    EXPECT_THROW(sunvexa::measureTempLight(rig.ctx, "COM1", 0, {}), sunvexa::ValueError);
    EXPECT_EQ(rig.log->closes, 1);

    TempLightRig dead;
    // Here opening itself fails, and the error has to reach the caller unchanged in type.
    dead.ctx.opener = [](const QString&, int) -> std::unique_ptr<Connection> {
        throw sunvexa::CommunicationError("could not open port COM9");
    };
    EXPECT_THROW(sunvexa::measureTempLight(dead.ctx, "COM9", 0, {}), sunvexa::CommunicationError);
}
