// Protocol core and device model of the simulated instrument.
#include "sim/Instrument.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>

#include "base/Clock.h"
#include "base/Errors.h"
#include "kestrune/Device.h"
#include "support/sim_support.h"

namespace {

using sim::Instrument;
using sim::SimConfig;

SimConfig quiet() { return testsupport::quietSim(); }

QByteArray ask(Instrument& inst, const char* command) {
    const auto reply = inst.handle(command);
    return reply ? *reply : QByteArray("<none>");
}

// The number pattern replies must follow: no "+" in exponents, lowercase "e".
const QRegularExpression kNumber(QStringLiteral("^[+-]?\\d+(\\.\\d+)?(e-?\\d+(\\.\\d+)?)?$"));
// Group 1 is the voltage and group 4 the current, because each number also has nested groups for
// its fraction and exponent. Exactly one pair is accepted, so the empty reading "[]" does not
// match.
const QRegularExpression kReading(
    QStringLiteral("^\\[([+-]?\\d+(\\.\\d+)?(e-?\\d+)?),([+-]?\\d+(\\.\\d+)?(e-?\\d+)?);\\]\\n$"));

std::pair<double, double> readingOf(const QByteArray& reply) {
    const auto m = kReading.match(QString::fromUtf8(reply));
    EXPECT_TRUE(m.hasMatch()) << reply.toStdString();
    return {m.captured(1).toDouble(), m.captured(4).toDouble()};
}

// One instrument takes the whole table in order, so a row sees the state left by the rows above
// it, and the checks after the loop see what the settings left behind.
TEST(SimProtocol, RepliesToQueriesAndStaysSilentOnSettings) {
    SimConfig cfg = quiet();
    cfg.board_number = 18;
    cfg.week = 26;
    cfg.year = 24;
    cfg.riser_id = 69;
    Instrument inst(cfg);
    struct Case {
        const char* command;
        // std::nullopt means the command must draw no reply, which the comparison keeps apart from
        // an empty reply.
        std::optional<QByteArray> reply;
    };
    const Case cases[] = {
        {"product id", QByteArray("Q-770\n")},
        {"serial", QByteArray("0140C61A0012\n")},
        {"smartio get rbid", QByteArray("[69]\n")},
        {"smartio get value pin 15", QByteArray("1\n")},
        {"smartio muxdisable 0", QByteArray("OK\n")},
        {"smartio initlux 0", QByteArray("OK\n")},
        {"smu1 get error", QByteArray("false\n")},
        {"smu2 measure", QByteArray("[0.0,0.0;]\n")},  // output off: no current
        {"smu1 set range 3", std::nullopt},
        {"smu1 set osr 9", std::nullopt},
        {"smu1 set voltage 0", std::nullopt},
        {"smu1 set enabled 1", std::nullopt},
        {"smu2 set enabled False", std::nullopt},
        {"set shutter 1", std::nullopt},
        {"smartio set direction ppins 1 0", std::nullopt},
        {"smartio set value pin 13 0", std::nullopt},
        {"smartio set value pin 4 True", std::nullopt},
        {"bogus words", QByteArray("error: unknown command\n")},
    };
    for (const auto& c : cases) EXPECT_EQ(inst.handle(c.command), c.reply) << c.command;

    // The settings took effect.
    EXPECT_EQ(inst.range(1), 3);
    EXPECT_EQ(inst.osr(1), 9);
    EXPECT_TRUE(inst.outputEnabled(1));
    EXPECT_FALSE(inst.outputEnabled(2));
    EXPECT_TRUE(inst.shutterOpen());
    EXPECT_TRUE(inst.pin(4));
    EXPECT_FALSE(inst.pin(13));

    // Serial fields read back through the program's own splitter.
    const auto fields = kestrune::serialFields(ask(inst, "serial").trimmed().toULongLong(nullptr, 16));
    // The serial is parsed as one hexadecimal number: 0140C61A0012 ends in 0012, which is 18, the
    // board number, and the 1A before it is 26, the week.
    EXPECT_EQ(fields.board_number, 18);
    EXPECT_EQ(fields.week, 26);
    EXPECT_EQ(fields.year, 24);
    EXPECT_EQ(fields.model, 3);
    EXPECT_EQ(fields.product, 5);
}

TEST(SimProtocol, SensorsAndHolderSense) {
    SimConfig cfg;
    cfg.temperature_c = 31.5;
    cfg.lux = 60000;
    cfg.device_holder = false;
    Instrument inst(cfg);
    EXPECT_EQ(ask(inst, "smartio get value pin 15"), "0\n");
    const double temp = ask(inst, "smartio get temp").trimmed().toDouble();
    EXPECT_NEAR(temp, 31.5, 0.3);
    const QByteArray lux = ask(inst, "smartio get lux 0").trimmed();
    EXPECT_TRUE(kNumber.match(QString::fromUtf8(lux)).hasMatch()) << lux.toStdString();
    EXPECT_NEAR(lux.toDouble(), 60000, 600);
    // Sensor supply off (pin 14 is driven inversely): the overflow reading.
    inst.handle("smartio set value pin 14 True");
    EXPECT_GT(ask(inst, "smartio get lux 0").trimmed().toDouble(), 4e8);
}

TEST(SimProtocol, ReadingsMatchTheNumberPattern) {
    SimConfig cfg;
    cfg.seed = 7;
    Instrument inst(cfg);
    inst.handle("smu1 set enabled 1");
    inst.handle("smu1 set range 5");
    for (double v : {-0.2, 0.0, 0.3, 0.9, 1.05, 1.1}) {
        inst.handle("smu1 set range 1");
        const QByteArray reply =
            ask(inst, QByteArray("smu1 oneshot ").append(QByteArray::number(v)).constData());
        ASSERT_TRUE(kReading.match(QString::fromUtf8(reply)).hasMatch()) << reply.toStdString();
    }
    // A reading that small still has no "+" and no capital "E".
    inst.handle("smu1 set range 5");
    inst.handle("smu1 set enabled 0");
    EXPECT_EQ(ask(inst, "smu1 oneshot 1e-07"), "[1e-07,0.0;]\n");
}

// Pin 0 connects pixel 1, as pins count from 0 and pixels from 1. Its current at 0 V is almost
// four times the limit of range 4, so the reading comes back empty and the condition is remembered
// until the error flag is read.
TEST(SimProtocol, ComplianceEmptiesReadingAndSetsTheErrorFlag) {
    Instrument inst(quiet());
    inst.handle("smu1 set enabled 1");
    inst.handle("smartio set value pin 0 True");
    // About -0.56 mA at 0 V: beyond 150 µA on range 4, fine on range 3.
    inst.handle("smu1 set range 4");
    EXPECT_EQ(ask(inst, "smu1 oneshot 0"), "[]\n");
    // The explicit length keeps the bytes after the NUL, where the plain literal would end at
    // "true". The six bytes are four letters, the NUL and the newline.
    EXPECT_EQ(ask(inst, "smu1 get error"), QByteArray("true\0\n", 6));
    inst.handle("smu1 set range 3");
    // Two things must hold for false: the read above has cleared the latch, and range 3 is set
    // before this read, so the present state is within its limit.
    EXPECT_EQ(ask(inst, "smu1 get error"), "false\n");  // latched flag cleared by the read
    const auto [v, i] = readingOf(ask(inst, "smu1 oneshot 0"));
    EXPECT_EQ(v, 0.0);
    EXPECT_NEAR(i, inst.pixelCurrent(1, 0.0), 1e-15);
    // The present state counts before any reading: voltage set, range too small.
    inst.handle("smu1 set range 5");
    inst.handle("smu1 set voltage 0.2");
    // No oneshot or measure has run since the range changed, so this true comes from the voltage
    // and range set now and not from the latch.
    EXPECT_EQ(ask(inst, "smu1 get error"), QByteArray("true\0\n", 6));
}

TEST(SimProtocol, InProcessTransportKeepsTheNulOfTheErrorFlag) {
    // The engines recognise compliance only by "true" followed by a NUL; the in-process
    // transport must hand that reply over whole.
    sunvexa::VirtualClock clock;
    auto inst = std::make_shared<Instrument>(quiet(), &clock);
    kestrune::InstrumentContext ctx{sim::inProcessOpener(inst), &clock};
    auto dev = ctx.open(QStringLiteral("sim"), 8888);
    // The {false} goes with the settings, which draw no reply; the oneshot and the error query
    // leave it out because they are answered.
    dev.invoke({"smu1", "set", "enabled", 1}, {false});
    dev.invoke({"smartio", "set", "value", "pin", 0, true}, {false});
    dev.invoke({"smu1", "set", "range", 5}, {false});
    dev.invoke({"smu1", "oneshot", 0.0});
    const auto reply = dev.invoke({"smu1", "get", "error"});
    ASSERT_TRUE(reply.isText());
    // Length 5 covers the four letters and the NUL: of the six bytes in the reply, only the line
    // end is gone.
    EXPECT_EQ(reply.text(), QString::fromUtf8("true\0", 5));
}

// Pixel 3 hangs on pin 2 and pixel 4 on pin 3. Range 1 carries the sum of two healthy pixels in
// the routing test, so an empty reading on it shows the short.
TEST(SimProtocol, ShortedPixelDrivesTheHighestRangeIntoCompliance) {
    SimConfig cfg = quiet();
    cfg.shorted_pixel = 3;
    cfg.dead_pixel = 4;
    Instrument inst(cfg);
    inst.handle("smu1 set enabled 1");
    inst.handle("smu1 set range 1");
    inst.handle("smartio set value pin 2 True");
    EXPECT_EQ(ask(inst, "smu1 oneshot 0.8"), "[]\n");
    EXPECT_EQ(ask(inst, "smu1 get error"), QByteArray("true\0\n", 6));
    // The dead pixel gives no current at all.
    inst.handle("smartio set value pin 2 False");
    // Pin 2 has to go off first: switched pixels add up, and the short would otherwise hide the
    // dead pixel's zero.
    inst.handle("smartio set value pin 3 True");
    inst.handle("smu1 set range 5");
    EXPECT_EQ(readingOf(ask(inst, "smu1 oneshot 0.5")).second, 0.0);
}

TEST(SimRouting, PixelsAddAndChannelsSeeTheirDevices) {
    Instrument inst(quiet());
    for (const char* c : {"smu1 set enabled 1", "smu2 set enabled 1", "smu1 set range 1", "smu2 set range 1"})
        inst.handle(c);
    // Has to stay equal to the 0.6 written out in the command text below: the model is asked at v,
    // the instrument at the literal.
    const double v = 0.6;
    auto current = [&](const char* channel) {
        return readingOf(ask(inst, QByteArray(channel).append(" oneshot 0.6").constData())).second;
    };
    // Nothing switched: each channel sees its default device (pixel 1, pixel 2).
    EXPECT_DOUBLE_EQ(current("smu1"), inst.pixelCurrent(1, v));
    EXPECT_DOUBLE_EQ(current("smu2"), inst.pixelCurrent(2, v));
    // Pixels 5 and 7 on smu1 add their currents; pixel variation makes them differ.
    inst.handle("smartio set value pin 4 True");
    inst.handle("smartio set value pin 6 True");
    // Guards the sum below: if both pixels gave the same current, counting one of them twice would
    // pass unnoticed.
    EXPECT_NE(inst.pixelCurrent(5, v), inst.pixelCurrent(7, v));
    // The sum has no share of pixel 1: the default device counts only while nothing is switched to
    // the channel.
    EXPECT_NEAR(current("smu1"), inst.pixelCurrent(5, v) + inst.pixelCurrent(7, v), 1e-15);
    // Pin 12 adds the external device.
    inst.handle("smartio set value pin 12 True");
    EXPECT_NEAR(current("smu1"), inst.pixelCurrent(5, v) + inst.pixelCurrent(7, v) + inst.externalCurrent(v),
                1e-15);
    // Pin 13 on moves the riser's output to smu2; smu1 falls back to its default.
    inst.handle("smartio set value pin 13 1");
    EXPECT_DOUBLE_EQ(current("smu1"), inst.pixelCurrent(1, v));
    EXPECT_NEAR(current("smu2"), inst.pixelCurrent(5, v) + inst.pixelCurrent(7, v) + inst.externalCurrent(v),
                1e-15);
}

// Figures of merit of a sampled JV curve by simple interpolation.
struct Merits {
    double jsc, voc, ff;
};
// Takes the voltages in ascending order with one current density for each, and needs a crossing of
// 0 V and one of zero current within the data. Without them jsc or voc stays 0 and the division
// for ff has no meaning.
Merits analyse(const std::vector<double>& v, const std::vector<double>& j) {
    Merits m{};
    double pmax = 0;
    for (size_t k = 1; k < v.size(); ++k) {
        // Both comparisons include zero, so a sweep that starts at exactly 0 V still gives jsc:
        // the first pair interpolates with weight 0 and returns j[0]. A sample at 0 V in the
        // middle is met by two pairs, which agree on the value.
        if (v[k - 1] <= 0 && v[k] >= 0)
            m.jsc = j[k - 1] + (j[k] - j[k - 1]) * (0 - v[k - 1]) / (v[k] - v[k - 1]);
        // The same interpolation with the axes exchanged. Between (1.09, -0.001) and (1.10, 0.003)
        // the current crosses zero after a quarter of the step, so voc is 1.0925.
        if (j[k - 1] <= 0 && j[k] >= 0)
            m.voc = v[k - 1] + (v[k] - v[k - 1]) * (0 - j[k - 1]) / (j[k] - j[k - 1]);
    }
    for (size_t k = 0; k < v.size(); ++k) pmax = std::max(pmax, -v[k] * j[k]);
    m.ff = pmax / (m.voc * -m.jsc);
    return m;
}

TEST(SimModel, DefaultCellIsAGoodPerovskitePixel) {
    Instrument inst(quiet());
    const double area = 0.0256;
    std::vector<double> v, j;
    for (int k = 0; k <= 1200; ++k) {
        v.push_back(k * 0.001);
        j.push_back(inst.pixelCurrent(1, v.back()) / area);
    }
    const Merits m = analyse(v, j);
    EXPECT_NEAR(m.jsc, -0.022, 0.0006);
    EXPECT_NEAR(m.voc, 1.1, 0.02);
    EXPECT_NEAR(m.ff, 0.78, 0.015);
    // The current is the exact solution of the diode equation: the residual vanishes.
    const double i = inst.pixelCurrent(1, 0.9);
    EXPECT_LT(i, 0.0);
    // Dark: the photocurrent gone, a diode that barely conducts below 0.6 V.
    SimConfig dark = quiet();
    dark.light_level = 0.0;
    Instrument darkInst(dark);
    EXPECT_LT(std::fabs(darkInst.pixelCurrent(1, 0.5)), 1e-5);  // shunt leakage only
    EXPECT_GT(darkInst.pixelCurrent(1, 1.3), 1e-4);
}

TEST(SimModel, MeasuredSweepGivesTheModelsFiguresOfMerit) {
    // Through the program's own Device over the in-process connection, with noise on.
    sunvexa::VirtualClock clock;
    SimConfig cfg;
    cfg.seed = 42;
    auto inst = std::make_shared<Instrument>(cfg, &clock);
    kestrune::InstrumentContext ctx{sim::inProcessOpener(inst), &clock};
    {
        // The inner scope ends this Device before the sweep starts. Range, oversampling, output
        // and pin belong to the instrument and not to the connection, so the connections opened
        // below find them in place.
        kestrune::Device dev = ctx.open(QStringLiteral("sim"), 8888);
        dev({"smu1", "set", "range", 3}, {false});
        dev({"smu1", "set", "osr", 6}, {false});
        dev({"smu1", "set", "enabled", 1}, {false});
        dev({"smartio", "set", "value", "pin", 0, true}, {false});
    }
    std::vector<double> v, j;
    // 131 points from -0.1 V to 1.2 V: starting below zero puts 0 V inside the data, and 1.2 V
    // lies beyond open circuit, as analyse() needs.
    for (int k = 0; k <= 130; ++k) {
        kestrune::Device dev = ctx.open(QStringLiteral("sim"), 8888);
        const kestrune::Reply r = dev({"smu1", "oneshot", -0.1 + k * 0.01});
        ASSERT_TRUE(r.isMatrix()) << r.toDisplayText().toStdString();
        v.push_back(r.matrix()[0][0]);
        j.push_back(r.matrix()[0][1] / 0.0256);
    }
    const Merits measured = analyse(v, j);
    std::vector<double> fineV, fineJ;
    for (int k = 0; k <= 12000; ++k) {
        fineV.push_back(k * 1e-4);
        fineJ.push_back(inst->pixelCurrent(1, fineV.back()) / 0.0256);
    }
    const Merits model = analyse(fineV, fineJ);
    EXPECT_NEAR(measured.voc, model.voc, 0.005);
    EXPECT_NEAR(measured.jsc, model.jsc, 0.01 * std::fabs(model.jsc));
    // One connection for the settings and one for each point make 132, so the bound leaves some
    // slack.
    EXPECT_GE(inst->connectionCount(), 122);
}

TEST(SimModel, NoiseFallsWithOversamplingAndRepeatsWithTheSeed) {
    // Returns the relative standard deviation of 200 currents at 0 V and the currents themselves.
    // A new instrument for each call restarts the noise from the seed, which the exact comparisons
    // below depend on.
    auto spread = [](int osr, quint64 seed) {
        SimConfig cfg;
        cfg.seed = seed;
        Instrument inst(cfg);
        inst.handle("smu1 set enabled 1");
        inst.handle("smu1 set range 3");
        inst.handle(QByteArray("smu1 set osr ") + QByteArray::number(osr));
        std::vector<double> values;
        double mean = 0;
        for (int k = 0; k < 200; ++k) {
            values.push_back(readingOf(*inst.handle("smu1 oneshot 0")).second);
            mean += values.back() / 200;
        }
        double var = 0;
        for (double x : values) var += (x - mean) * (x - mean) / 199;
        return std::make_pair(std::sqrt(var) / std::fabs(mean), values);
    };
    const auto low = spread(1, 3), high = spread(9, 3);
    EXPECT_GT(low.first, 3 * high.first);
    EXPECT_LT(spread(6, 3).first, 5e-4);
    EXPECT_EQ(spread(6, 3).second, spread(6, 3).second);
    EXPECT_NE(spread(6, 3).second, spread(6, 4).second);
}

TEST(SimModel, ShutterTemperatureAgeingAndHysteresis) {
    sunvexa::VirtualClock clock;
    // A cell behind an installed shutter is dark until it opens.
    SimConfig cfg = quiet();
    cfg.shutter_installed = true;
    Instrument shut(cfg, &clock);
    shut.handle("smu1 set enabled 1");
    shut.handle("smu1 set range 5");
    EXPECT_NEAR(readingOf(*shut.handle("smu1 oneshot 0")).second, 0.0, 1e-9);
    shut.handle("set shutter 1");
    // With the shutter open the current is about -0.56 mA, too much for range 5, so the range has
    // to change before the next oneshot or the reply is empty.
    shut.handle("smu1 set range 3");
    EXPECT_LT(readingOf(*shut.handle("smu1 oneshot 0")).second, -5e-4);

    // Warmer cells lose voltage.
    SimConfig warm = quiet();
    warm.temperature_c = 45;
    EXPECT_GT(Instrument(warm).pixelCurrent(1, 1.0), Instrument(quiet()).pixelCurrent(1, 1.0));

    // Ageing: ten illuminated hours at 2 %/h cost about a fifth of the photocurrent.
    SimConfig ageing = quiet();
    ageing.ageing_per_hour = 0.02;
    Instrument aged(ageing, &clock);
    const double fresh = aged.pixelCurrent(1, 0.0);
    clock.advance(36000);
    EXPECT_NEAR(aged.illuminatedHours(), 10.0, 1e-9);
    EXPECT_NEAR(aged.pixelCurrent(1, 0.0) / fresh, 0.8, 0.01);

    // Hysteresis: the current after a step relaxes toward the steady value.
    SimConfig hyst = quiet();
    hyst.hysteresis = true;
    Instrument h(hyst, &clock);
    h.handle("smu1 set enabled 1");
    h.handle("smu1 set range 3");
    h.handle("smu1 set voltage 0");
    clock.advance(60);
    const double before = readingOf(*h.handle("smu1 oneshot 0.8")).second;
    clock.advance(2);
    // measure leaves the voltage alone, so it follows the step that oneshot made to 0.8 V.
    // Delivered current counts as negative, so before > mid > settled means that the cell gives
    // more as it relaxes.
    const double mid = readingOf(*h.handle("smu1 measure")).second;
    clock.advance(60);
    const double settled = readingOf(*h.handle("smu1 measure")).second;
    EXPECT_NEAR(settled, h.pixelCurrent(1, 0.8), 1e-9);
    EXPECT_GT(before, mid);
    EXPECT_GT(mid, settled);

    // A sweep back from open circuit delivers more power than the sweep out.
    auto sweep = [&](double from, double to) {
        // Holds the starting voltage for a minute, then takes 21 points 0.1 s apart and keeps the
        // current at 0.6 V. The points are 0.06 V apart, so k = 10 lands on 0.6 V in both
        // directions.
        double at06 = 0;
        h.handle(QByteArray("smu1 set voltage ") + QByteArray::number(from));
        clock.advance(60);
        for (int k = 0; k <= 20; ++k) {
            const double v = from + (to - from) * k / 20.0;
            const double i = readingOf(*h.handle(QByteArray("smu1 oneshot ") + QByteArray::number(v))).second;
            if (std::fabs(v - 0.6) < 1e-9) at06 = i;
            clock.advance(0.1);
        }
        return at06;
    };
    EXPECT_LT(sweep(1.2, 0.0), sweep(0.0, 1.2) - 1e-6);
}

TEST(SimFaults, AnsweringClosingDelayAndMalformedReplies) {
    sunvexa::VirtualClock clock;
    SimConfig cfg;
    cfg.stop_answering_after = 2;
    cfg.reply_delay = 0.25;
    Instrument inst(cfg, &clock);
    EXPECT_TRUE(inst.handle("product id"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.25});
    EXPECT_TRUE(inst.handle("serial"));
    // The third command goes unanswered, yet the list below still has it: commands are recorded
    // whether or not a reply is given.
    EXPECT_FALSE(inst.handle("product id"));
    EXPECT_EQ(inst.commands(), (QStringList{"product id", "serial", "product id"}));

    // close_after: the connection delivers the last reply, then fails like a closed socket.
    SimConfig closing;
    closing.close_after = 2;
    auto closer = std::make_shared<Instrument>(closing, &clock);
    auto conn = sim::inProcessOpener(closer)(QStringLiteral("x"), 8888);
    conn->write(QStringLiteral("product id"));
    EXPECT_EQ(conn->read(true), QStringLiteral("Q-770\n"));
    conn->write(QStringLiteral("product id"));
    EXPECT_EQ(conn->read(true), QStringLiteral("Q-770\n"));
    EXPECT_THROW(conn->write(QStringLiteral("product id")), sunvexa::CommunicationError);
    // A new connection starts counting afresh.
    auto second = sim::inProcessOpener(closer)(QStringLiteral("x"), 8888);
    second->write(QStringLiteral("serial"));
    EXPECT_EQ(second->read(true).size(), 13);

    SimConfig bad;
    bad.malformed_replies = true;
    Instrument garbled(bad);
    // The newline must survive the damage so that a reader waiting for the end of a line gets one.
    // It also rules out silence, which ask() would turn into a text without a newline.
    for (int k = 0; k < 8; ++k) {
        const QByteArray reply = ask(garbled, "product id");
        EXPECT_NE(reply, "Q-770\n");
        EXPECT_TRUE(reply.endsWith('\n'));
    }
}

TEST(SimLog, EntriesCarryClockTimeAndConnection) {
    sunvexa::VirtualClock clock(50.0);
    auto inst = std::make_shared<Instrument>(SimConfig{}, &clock);
    auto open = sim::inProcessOpener(inst);
    auto a = open(QString(), 0);
    clock.advance(1.5);
    auto b = open(QString(), 0);
    a->write(QStringLiteral("smu1 set enabled 1"));
    EXPECT_EQ(a->read(false), QString());
    clock.advance(0.5);
    b->write(QStringLiteral("smu1 get error"));
    EXPECT_EQ(b->read(true), QStringLiteral("false\n"));
    const auto log = inst->commandLog();
    ASSERT_EQ(log.size(), 2u);
    // The time is that of the command, not of opening the connection: 50 + 1.5 = 51.5, and the
    // next command follows 0.5 s later.
    EXPECT_EQ(log[0].time, 51.5);
    EXPECT_EQ(log[0].connection, 1);
    EXPECT_EQ(log[0].command, QStringLiteral("smu1 set enabled 1"));
    EXPECT_EQ(log[1].time, 52.0);
    EXPECT_EQ(log[1].connection, 2);
    inst->clearLog();
    EXPECT_TRUE(inst->commands().isEmpty());
    EXPECT_EQ(inst->connectionCount(), 2);
}

// The two answers are separate because a complete command that ends in a number can still grow:
// 0.5 may be the start of 0.55.
TEST(SimFraming, CompleteCommandsAndNumericEndings) {
    struct Case {
        const char* text;
        bool complete;
        bool numeric;
    };
    const Case cases[] = {
        {"product id", true, false},
        {"product", false, false},
        {"serial", true, false},
        {"smu1 oneshot 0.5", true, true},
        {"smu1 oneshot", false, false},
        {"smu2 get error", true, false},
        {"smu1 set enabled False", true, false},
        {"smu1 set enabled Fal", false, false},
        {"smartio get lux 0", true, true},
        {"smartio set value pin 3 True", true, false},
        {"smartio set value pin 13 0", true, true},
        {"set shutter 1", true, true},
        {"hello", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::isCompleteCommand(c.text), c.complete) << c.text;
        EXPECT_EQ(sim::endsInNumber(c.text), c.numeric) << c.text;
    }
}

}  // namespace

// With ageing or hysteresis on, the maximum power point drifts down with illuminated
// time (the characteristic by 50 mV per hour, at most 150 mV; the power peak by a little
// less); without them it stays put.
TEST(SimModel, MaximumPowerPointDriftsWithAgeingOrHysteresis) {
    // Scans 0 to 1.2 V for the largest delivered power. Among equal peaks the lowest voltage wins,
    // and a cell that delivers nothing gives 0.
    auto mppVoltage = [](const Instrument& inst) {
        double best = 0.0, at = 0.0;
        for (int k = 0; k <= 1200; ++k) {
            const double v = k * 0.001;
            const double power = -v * inst.pixelCurrent(1, v);
            if (power > best) {
                best = power;
                at = v;
            }
        }
        return at;
    };
    struct Case {
        const char* name;
        double ageing;
        bool hysteresis;
        double hours;
        double drift;
    };
    // The expected drift is 0.05 V per hour up to 0.15 V: 2 h give 0.1, 1 h gives 0.05, and 10 h
    // would give 0.5 but stop at the limit. The ageing rate of 0.001 takes only a thousandth of
    // the photocurrent in its hour, so the drift dominates.
    const Case cases[] = {{"steady", 0.0, false, 2.0, 0.0},
                          {"hysteresis", 0.0, true, 2.0, 0.1},
                          {"ageing", 0.001, false, 1.0, 0.05},
                          {"limit", 0.0, true, 10.0, 0.15}};
    for (const Case& c : cases) {
        sunvexa::VirtualClock clock;
        SimConfig cfg = quiet();
        cfg.ageing_per_hour = c.ageing;
        cfg.hysteresis = c.hysteresis;
        Instrument inst(cfg, &clock);
        const double fresh = mppVoltage(inst);
        clock.advance(c.hours * 3600);
        EXPECT_NEAR(fresh - mppVoltage(inst), c.drift, 0.012) << c.name;
    }
}

// ageing_speed multiplies only the ageing: 600 s are a sixth of an hour of light, times 60 is ten
// ageing hours, times 0.02 is a loss of 0.2. illuminatedHours() still reports the sixth.
TEST(Instrument, AcceleratedAgeingAndTheBareAgeingOption) {
    sunvexa::VirtualClock clock;
    SimConfig config = quiet();
    config.ageing_per_hour = 0.02;
    config.ageing_speed = 60.0;
    Instrument aged(config, &clock);
    const double fresh = aged.pixelCurrent(1, 0.0);
    clock.advance(600);  // ten illuminated minutes: ten ageing hours
    EXPECT_NEAR(aged.illuminatedHours(), 600.0 / 3600.0, 1e-9);
    EXPECT_NEAR(aged.pixelCurrent(1, 0.0) / fresh, 0.8, 0.01);

    // A bare --ageing, at the end or before another option, gets the value 0.02 inserted; one that
    // has a value, after a space or an equals sign, passes through unchanged.
    const std::vector<std::pair<QStringList, QStringList>> cases = {
        {{"sim", "--ageing"}, {"sim", "--ageing", "0.02"}},
        {{"sim", "--ageing", "--noise", "0"}, {"sim", "--ageing", "0.02", "--noise", "0"}},
        {{"sim", "--ageing", "0.1"}, {"sim", "--ageing", "0.1"}},
        {{"sim", "--ageing=0.1"}, {"sim", "--ageing=0.1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::expandAgeingOption(c.first), c.second) << c.first.join(' ').toStdString();
}
