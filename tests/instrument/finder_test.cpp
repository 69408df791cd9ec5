/*
 * Checks how instruments are found on serial ports and on the network and gathered into a map from
 * board number to address. findSMUs takes its port list, broadcast address, port numbers and
 * connection opener from a FinderContext, so most tests replace the hardware with scripted
 * connections or in-process simulators while the UDP search runs over loopback. The recorded
 * commands and opened addresses show which device was asked what, and in which order. The riser
 * lookup is tested through the same kind of opener. The last test sets no opener and goes through
 * real sockets and a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <QMap>

#include "base/Clock.h"
#include "base/Errors.h"
#include "instrument/FindDevices.h"
#include "instrument/TavrinDeviceFinder.h"
#include "sim/Instrument.h"
#include "support/kestrune_fakes.h"
#include "support/udp_support.h"

using namespace TavrinDeviceFinder;
using testing_support::FakeConnection;
using testing_support::FakeLog;
using testing_support::UdpResponder;

namespace {

// Packs a serial number the way the simulated devices report it: the board in the low 16 bits, the
// year from bit 22, fixed values in the other fields. serialHex(18, 24) gives "140C60A0012" and a
// line feed. The board must stay below 65536 and the year below 256, or they spill into the next
// field.
QString serialHex(int board, int year) {
    const quint64 v = quint64(board) | (quint64(10) << 16) | (quint64(year) << 22) | (quint64(3) << 30) |
                      (quint64(5) << 38);
    return QString::number(v, 16).toUpper() + QLatin1Char('\n');
}

// Scripted instruments by address: what each answers to "serial" and "product id";
// an address that is not scripted cannot be opened.
struct Lab {
    struct Script {
        QString serial;
        // The default is a product id that passes the probe, so a script that gives just a serial
        // number describes a port that is accepted.
        QByteArray product = "Q-770\n";
    };
    QMap<QString, Script> scripts;
    // One log per address, shared by all connections opened there, so commands add up over
    // repeated openings.
    QMap<QString, std::shared_ptr<FakeLog>> logs;
    QMap<QString, std::shared_ptr<sim::Instrument>> sims;  // network instruments
    sunvexa::VirtualClock clock;
    QVector<SerialPortEntry> ports;
    // Every attempt as "address:port", noted before the opener can throw, so failed openings are
    // listed too.
    QStringList opened;

    // The callbacks hold a pointer to this Lab, so it must outlive the context and must not be
    // moved. Ports, scripts and simulators are looked up when a callback runs, so they may be
    // filled in after the context was made.
    FinderContext context(int udpPort) {
        FinderContext ctx;
        ctx.ports = [this] { return ports; };
        ctx.broadcastAddress = QStringLiteral("127.255.255.255");
        ctx.udpPort = static_cast<quint16>(udpPort);
        ctx.instruments.clock = &clock;
        ctx.instruments.opener = [this](const QString& a, int port) -> std::unique_ptr<kestrune::Connection> {
            opened << QStringLiteral("%1:%2").arg(a).arg(port);
            // A simulator takes precedence over a script for the same address.
            if (sims.contains(a)) return sim::inProcessOpener(sims[a])(a, port);
            if (!scripts.contains(a))
                throw sunvexa::CommunicationError(QStringLiteral("could not open port ") + a);
            if (!logs.contains(a)) logs[a] = std::make_shared<FakeLog>();
            auto c = std::make_unique<FakeConnection>(logs[a]);
            // The connection keeps its own copy of the script, so a later change to the map
            // reaches new connections only.
            const Script s = scripts[a];
            c->responder = [s](const QString& cmd) {
                if (cmd == "serial") return s.serial;
                if (cmd == "product id") return QString::fromUtf8(s.product);
                // Any other command gets an empty answer, as from a device that stays silent.
                return QString();
            };
            return c;
        };
        return ctx;
    }
};

constexpr quint16 kVid = 0x1FC9;

std::shared_ptr<sim::Instrument> simulated(int board, int year) {
    sim::SimConfig cfg;
    cfg.board_number = board;
    cfg.year = year;
    return std::make_shared<sim::Instrument>(cfg);
}

}  // namespace

TEST(Finder, UsbIdsProbeAndSerialNumbers) {
    Lab lab;
    lab.ports = {
        {"/dev/ttyS0", {}, {}},            // no USB ids: probed, answers
        {"/dev/ttyACM1", kVid, 0x8260},    // potentiostat ids, year 67
        {"/dev/ttyACM0", kVid, 0x8250},    // source-measure unit ids
        {"/dev/ttyS1", {}, {}},            // answers "Q-77"
        {"/dev/ttyS2", {}, {}},            // cannot be opened
        {"/dev/ttyS3", {}, {}},            // answers bytes that are not UTF-8
        {"/dev/ttyUSB0", 0x0403, 0x8250},  // another maker: probed, silent
    };
    lab.scripts["/dev/ttyACM0"] = {serialHex(18, 24)};
    lab.scripts["/dev/ttyACM1"] = {serialHex(19, 67)};
    lab.scripts["/dev/ttyS0"] = {serialHex(7, 24)};
    // A prefix of the right product id is not enough: "Q-77" is turned down although "Q-770" is
    // accepted.
    lab.scripts["/dev/ttyS1"] = {serialHex(8, 24), "Q-77"};
    lab.scripts["/dev/ttyS3"] = {serialHex(9, 24), "Q-7\xff\xfe"};
    lab.scripts["/dev/ttyUSB0"] = {serialHex(10, 24), ""};
    // Nothing answers on this free port, so the network part of the search adds no entries.
    const FinderContext ctx = lab.context(testing_support::freeUdpPort());

    EXPECT_EQ(searchTavrinUsbIds({0x8250, 0x8251}, ctx), QStringList({"/dev/ttyACM0"}));
    const QMap<int, QString> found = findSMUs(ctx);
    EXPECT_EQ(found, (QMap<int, QString>{{18, "/dev/ttyACM0"}, {7, "/dev/ttyS0"}}));

    // Ports found by USB id are not probed; probed ones get exactly "product id".
    EXPECT_EQ(lab.logs["/dev/ttyACM0"]->writes, QStringList({"serial", "serial"}));
    // The port with year 67 is asked as well; it is missing from the result although its serial
    // number was read.
    EXPECT_EQ(lab.logs["/dev/ttyACM1"]->writes, QStringList({"serial", "serial"}));
    EXPECT_EQ(lab.logs["/dev/ttyS0"]->writes, QStringList({"product id", "serial", "serial"}));
    // A port that fails the probe is not asked for its serial number, and its connection is closed
    // again.
    EXPECT_EQ(lab.logs["/dev/ttyS1"]->writes, QStringList({"product id"}));
    EXPECT_EQ(lab.logs["/dev/ttyS1"]->closes, 1);
    // Serial ports are opened with port number 0, which tells them apart from network addresses in
    // the record.
    for (const QString& a : lab.opened) EXPECT_TRUE(a.endsWith(":0")) << qPrintable(a);
}

TEST(Finder, NothingToFindGivesAnEmptyMap) {
    Lab lab;
    EXPECT_TRUE(findSMUs(lab.context(testing_support::freeUdpPort())).isEmpty());
}

TEST(Finder, UnreadableSerialNumberLeavesTheDeviceOut) {
    Lab lab;
    lab.ports = {{"/dev/ttyACM0", kVid, 0x8250}, {"/dev/ttyACM1", kVid, 0x8251}};
    // This text cannot be read as a hexadecimal number. The device is dropped without an error,
    // and the search goes on to the next one.
    lab.scripts["/dev/ttyACM0"] = {"not hex\n"};
    lab.scripts["/dev/ttyACM1"] = {serialHex(3, 24)};
    EXPECT_EQ(findSMUs(lab.context(testing_support::freeUdpPort())),
              (QMap<int, QString>{{3, "/dev/ttyACM1"}}));
}

TEST(Finder, NetworkSearchOverLoopback) {
    const int port = testing_support::freeUdpPort();
    // Separate loopback addresses let the three responders share one UDP port number, as real
    // instruments on a network do.
    UdpResponder a("127.0.0.2", port, 2);  // answers twice: queried twice, listed once
    UdpResponder b("127.0.0.3", port);
    UdpResponder c("127.0.0.4", port);  // a potentiostat board
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());

    Lab lab;
    lab.sims["127.0.0.2"] = simulated(21, 24);
    lab.sims["127.0.0.3"] = simulated(22, 24);
    lab.sims["127.0.0.4"] = simulated(23, 75);
    // The same board over USB: the network entry comes later and wins.
    lab.ports = {{"/dev/ttyACM0", kVid, 0x8250}};
    lab.scripts["/dev/ttyACM0"] = {serialHex(21, 24)};
    const FinderContext ctx = lab.context(port);

    QStringList answered = searchSmuNetwork(ctx);
    // The search itself keeps duplicates: one entry per answer received. They collapse only in the
    // map, where the board number is the key.
    EXPECT_EQ(answered.count("127.0.0.2"), 2);
    EXPECT_EQ(answered.count("127.0.0.3"), 1);
    EXPECT_EQ(answered.count("127.0.0.4"), 1);

    // Clears the record so that the count below covers findSMUs alone.
    lab.opened.clear();
    const QMap<int, QString> found = findSMUs(ctx);
    // Board 21 was also seen at /dev/ttyACM0, but its network address replaces that one. Board 23
    // is left out because of its year, 75.
    EXPECT_EQ(found, (QMap<int, QString>{{21, "127.0.0.2"}, {22, "127.0.0.3"}}));
    // One opening for each of the two answers, on port 8888, as the context sets no other TCP
    // port.
    EXPECT_EQ(lab.opened.count("127.0.0.2:8888"), 2);
    // Network instruments are asked for the product id after the serial number, while probed
    // serial ports are asked for it first.
    EXPECT_EQ(lab.sims["127.0.0.3"]->commands(), QStringList({"serial", "serial", "product id"}));
}

TEST(FindDevices, RiserIdOrZero) {
    sunvexa::VirtualClock clock;
    sim::SimConfig cfg;
    cfg.riser_id = 70;
    auto instrument = std::make_shared<sim::Instrument>(cfg, &clock);
    kestrune::InstrumentContext ctx;
    ctx.clock = &clock;
    QStringList opened;
    ctx.opener = [&](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        opened << QStringLiteral("%1:%2").arg(a).arg(p);
        // This name is opened on port 8888 like the IP address, and the network failure must come
        // back as 0 instead of an exception.
        if (a == "unreachable")
            throw sunvexa::CommunicationError("refused", sunvexa::CommunicationError::Transport::Network);
        return sim::inProcessOpener(instrument)(a, p);
    };
    EXPECT_EQ(FindDevices::getSmartRiserID("COM3", ctx), 70);
    EXPECT_EQ(FindDevices::getSmartRiserID("192.168.1.20", ctx), 70);
    EXPECT_EQ(FindDevices::getSmartRiserID("unreachable", ctx), 0);
    EXPECT_EQ(opened, QStringList({"COM3:0", "192.168.1.20:8888", "unreachable:8888"}));

    // Real transports: a serial port that does not exist.
    kestrune::InstrumentContext real;
    real.clock = &clock;
    EXPECT_EQ(FindDevices::getSmartRiserID("/dev/nonexistent-COM9", real), 0);
}

#include <QTemporaryDir>

#include "sim/SimServer.h"

// The whole search against simulated instruments on their real faces: two on the
// network (UDP search, TCP queries) and one behind a pseudo-terminal (product-id probe
// and serial-number reads over the serial transport).
TEST(Finder, SimulatedInstrumentsOnLoopbackAndPseudoTerminal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int udpPort = testing_support::freeUdpPort();
    const int tcpPort = testing_support::freeUdpPort();  // a port number free on loopback

    // Starts one instrument with either network faces or a serial one. A serial instrument gets -1
    // for both port numbers and a link in the temporary folder instead.
    auto start = [&](const QString& address, int board, bool network) {
        auto instrument = simulated(board, 24);
        sim::ServerOptions opts;
        opts.address = address;
        opts.tcpPort = network ? tcpPort : -1;
        opts.udpPort = network ? udpPort : -1;
        opts.broadcastAddress = QStringLiteral("127.255.255.255");
        if (!network) opts.ptyLink = dir.filePath(QStringLiteral("ttySIM"));
        auto server = std::make_unique<sim::SimServer>(instrument, opts);
        QString error;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a lambda
        // with a result does not allow.
        EXPECT_TRUE(server->start(&error)) << qPrintable(error);
        return server;
    };
    // The servers must live until the search is over, so they stay in local variables. They are
    // destroyed before the folder that holds the terminal link.
    auto a = start("127.0.0.2", 31, true);
    auto b = start("127.0.0.3", 32, true);
    auto serial = start("127.0.0.1", 33, false);

    FinderContext ctx;
    // No USB ids are given for this port, so it has to pass the product-id probe.
    ctx.ports = [&] { return QVector<SerialPortEntry>{{serial->ptyPath(), {}, {}}}; };
    ctx.broadcastAddress = QStringLiteral("127.255.255.255");
    ctx.udpPort = static_cast<quint16>(udpPort);
    // Both network instruments listen on this number, so it replaces the 8888 of the other tests.
    ctx.tcpPort = static_cast<quint16>(tcpPort);
    const QMap<int, QString> found = findSMUs(ctx);
    EXPECT_EQ(found, (QMap<int, QString>{{31, "127.0.0.2"}, {32, "127.0.0.3"}, {33, serial->ptyPath()}}));
}
