// The byte-stream faces of the simulated instrument: command framing, TCP, the serial
// pseudo-terminal and the UDP discovery responder. Loopback addresses only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include "kestrune/Device.h"
#include "sim/CommandFramer.h"
#include "sim/SimServer.h"

namespace {

using sim::Instrument;
using sim::ServerOptions;
using sim::SimConfig;
using sim::SimServer;

const QRegularExpression kReading(
    QStringLiteral("^\\[-?\\d+(\\.\\d+)?(e-\\d+)?,-?\\d+(\\.\\d+)?(e-\\d+)?;\\]\\n$"));

class SimFaces : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_sim";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
};

// Reads until a line feed arrives or the connection closes (at most 5 s).
QByteArray readReply(QTcpSocket& s) {
    QByteArray data;
    QElapsedTimer t;
    t.start();
    while (!data.contains('\n') && t.elapsed() < 5000) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(100) &&
            s.state() != QAbstractSocket::ConnectedState)
            break;
        data += s.readAll();
    }
    return data;
}

// One command on its own connection, as the program makes them, and its reply. A
// set-command has none: "product id" follows it on the same connection, and whatever
// arrives before that reply is what the set-command answered.
QByteArray exchange(quint16 port, const QByteArray& command, bool answered = true) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(s.waitForConnected(2000));
    s.write(command);
    s.flush();
    if (answered) return readReply(s);
    s.waitForBytesWritten(2000);
    s.write("product id");
    s.flush();
    QByteArray data = readReply(s);
    EXPECT_TRUE(data.endsWith("Q-770\n")) << data.toStdString();
    data.chop(6);
    return data;
}

// The TCP face alone, on a free port, ending a command still open to more bytes after a
// pause of `silence` seconds.
ServerOptions tcpOnly(double silence) {
    ServerOptions opt;
    opt.tcpPort = 0;
    opt.udpPort = -1;
    opt.silence = silence;
    return opt;
}

// A client of the server's TCP face whose every write goes out at once, uncoalesced.
bool connectTo(QTcpSocket& s, SimServer& server) {
    s.connectToHost(QStringLiteral("127.0.0.1"), server.tcpPort());
    if (!s.waitForConnected(2000)) return false;
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

TEST(SimFraming, BytewiseDeliveryEqualsBulk) {
    const QByteArray stream = "smu1 oneshot 0.55";
    sim::CommandFramer bulk;
    EXPECT_EQ(bulk.feed(stream), QList<QByteArray>{stream});  // one write: at once
    EXPECT_FALSE(bulk.hasPending());

    sim::CommandFramer bytes;
    QList<QByteArray> got;
    for (char c : stream) got += bytes.feed(QByteArray(1, c));
    EXPECT_TRUE(got.isEmpty());  // "smu1 oneshot 0" must not end the command early
    EXPECT_TRUE(bytes.hasPending());
    EXPECT_EQ(bytes.flush(), QList<QByteArray>{stream});

    // A command ending in a word ends the moment its last byte arrives.
    sim::CommandFramer words;
    got.clear();
    for (char c : QByteArray("product id")) got += words.feed(QByteArray(1, c));
    EXPECT_EQ(got, QList<QByteArray>{"product id"});

    // Terminators typed by hand split commands; blank lines vanish.
    sim::CommandFramer typed;
    EXPECT_EQ(typed.feed("serial\r\n\nsmu1 set range 2\nsmu"),
              (QList<QByteArray>{"serial", "smu1 set range 2"}));
    EXPECT_EQ(typed.feed("1 measure"), QList<QByteArray>{"smu1 measure"});

    // Commands that reach the face in one piece with nothing between them.
    sim::CommandFramer joined;
    EXPECT_EQ(joined.feed("smu2 set enabled 1smu2 oneshot 0.25"),
              (QList<QByteArray>{"smu2 set enabled 1", "smu2 oneshot 0.25"}));
    EXPECT_EQ(joined.feed("smartio set value pin 3 Trueset shutter 1serial"),
              (QList<QByteArray>{"smartio set value pin 3 True", "set shutter 1", "serial"}));
    EXPECT_EQ(joined.feed("smu1 set voltage 0.5smu1 onesh"), QList<QByteArray>{"smu1 set voltage 0.5"});
    EXPECT_EQ(joined.feed("ot 0.5"), QList<QByteArray>{});
    EXPECT_EQ(joined.flush(), QList<QByteArray>{"smu1 oneshot 0.5"});

    // A run of bytes that never forms a command is cut at the cap.
    sim::CommandFramer junk;
    EXPECT_EQ(junk.feed(QByteArray(sim::CommandFramer::kMaxCommand + 1, 'x')).size(), 1);
}

TEST_F(SimFaces, TcpAnswersAsTheProgramExpects) {
    auto inst = std::make_shared<Instrument>();
    ServerOptions opt;
    opt.tcpPort = 0;
    opt.udpPort = -1;
    SimServer server(inst, opt);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    const quint16 port = server.tcpPort();
    ASSERT_NE(port, 0);

    EXPECT_EQ(exchange(port, "product id"), "Q-770\n");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{12}\\n$"))
                    .match(QString::fromLatin1(exchange(port, "serial")))
                    .hasMatch());
    // Set-commands get no reply at all.
    EXPECT_EQ(exchange(port, "smu1 set enabled 1", false), "");
    EXPECT_EQ(exchange(port, "smartio set value pin 0 True", false), "");
    EXPECT_TRUE(kReading.match(QString::fromLatin1(exchange(port, "smu1 oneshot 0.5"))).hasMatch());
    EXPECT_EQ(exchange(port, "smu1 set range 5", false), "");
    EXPECT_EQ(exchange(port, "smu1 oneshot 0"), "[]\n");
    EXPECT_EQ(exchange(port, "smu1 get error"), QByteArray("true\0\n", 6));

    // One connection per operation, all logged under their own ids (three set-commands
    // followed by their "product id").
    const auto log = inst->commandLog();
    ASSERT_EQ(log.size(), 11u);
    EXPECT_EQ(log.front().connection, 1);
    EXPECT_EQ(log.back().connection, 8);
    server.stop();
}

TEST_F(SimFaces, TcpBytewiseCommandAndServerSideClose) {
    SimConfig cfg;
    cfg.close_after = 2;
    auto inst = std::make_shared<Instrument>(cfg);
    // No pause of a loaded machine ends a command early: the line feed ends it.
    SimServer server(inst, tcpOnly(600.0));
    ASSERT_TRUE(server.start());
    QTcpSocket s;
    ASSERT_TRUE(connectTo(s, server));
    // A slow sender: a short pause after each byte makes each arrive as its own piece. The
    // whole command on the way ("smu2 oneshot 0" already is one) waits for its end, since
    // its last word is a number.
    for (char c : QByteArray("smu2 oneshot 0.25\n")) {
        s.write(&c, 1);
        s.flush();
        QThread::usleep(500);
    }
    const QByteArray reply = readReply(s);
    EXPECT_TRUE(kReading.match(QString::fromLatin1(reply)).hasMatch()) << reply.toStdString();
    EXPECT_EQ(inst->commands(), QStringList{QStringLiteral("smu2 oneshot 0.25")});
    EXPECT_DOUBLE_EQ(inst->outputVoltage(2), 0.25);

    // The second command is answered, then the instrument hangs up.
    s.write("product id");
    EXPECT_EQ(readReply(s), "Q-770\n");
    EXPECT_TRUE(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(2000));
    server.stop();
}

TEST_F(SimFaces, TcpPauseEndsWhatWaits) {
    auto inst = std::make_shared<Instrument>();
    SimServer server(inst, tcpOnly(0.02));
    ASSERT_TRUE(server.start());
    QTcpSocket s;
    ASSERT_TRUE(connectTo(s, server));
    // One piece that is no whole command waits; nothing follows it, so the pause ends it,
    // and the connection goes on with the next command.
    s.write("smu2 onesh");
    EXPECT_EQ(readReply(s), "error: unknown command\n");
    s.write("product id");
    EXPECT_EQ(readReply(s), "Q-770\n");
    EXPECT_EQ(inst->commands(), (QStringList{QStringLiteral("smu2 onesh"), QStringLiteral("product id")}));
    server.stop();
}

TEST_F(SimFaces, SerialPseudoTerminal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttySIM0"));
    auto inst = std::make_shared<Instrument>();
    ServerOptions opt;
    opt.tcpPort = -1;
    opt.udpPort = -1;
    opt.ptyLink = link;
    opt.silence = 600.0;  // no pause of a loaded machine ends a command early
    SimServer server(inst, opt);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), server.ptyPath());

    auto openClient = [&link] {
        const int fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    };
    int fd = openClient();
    ASSERT_GE(fd, 0);
    auto readUpTo = [&fd](int count, bool line) {
        QByteArray data;
        pollfd p{fd, POLLIN, 0};
        while (data.size() < count && ::poll(&p, 1, 5000) > 0) {
            char c;
            if (::read(fd, &c, 1) != 1) break;
            data += c;
            if (line && c == '\n') break;
        }
        return data;
    };
    auto send = [&fd](const QByteArray& bytes) {
        return ::write(fd, bytes.constData(), size_t(bytes.size()));
    };

    // A probe, closed, then the next client on the same terminal.
    ASSERT_EQ(send("product id"), 10);
    EXPECT_EQ(readUpTo(64, true), "Q-770\n");
    ::close(fd);
    fd = openClient();
    send("serial");
    EXPECT_EQ(readUpTo(64, true).size(), 13);

    // Byte-wise delivery gives the same command as one write (a slow sender: a short
    // pause after each byte makes each arrive as its own piece; the line feed ends it).
    for (char c : QByteArray("smu1 oneshot 0.45\n")) {
        ::write(fd, &c, 1);
        QThread::usleep(500);
    }
    EXPECT_TRUE(kReading.match(QString::fromLatin1(readUpTo(64, true))).hasMatch());
    send("smu1 oneshot 0.45");
    EXPECT_TRUE(kReading.match(QString::fromLatin1(readUpTo(64, true))).hasMatch());
    const QStringList cmds = inst->commands();
    ASSERT_EQ(cmds.size(), 4);
    EXPECT_EQ(cmds[2], cmds[3]);
    ::close(fd);

    server.stop();
    EXPECT_FALSE(QFileInfo(link).isSymLink());  // the link goes with the face
}

TEST_F(SimFaces, RefusesToReplaceARealFileWithTheLink) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("precious"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    ServerOptions opt;
    opt.tcpPort = -1;
    opt.udpPort = -1;
    opt.ptyLink = path;
    SimServer server(std::make_shared<Instrument>(), opt);
    QString error;
    EXPECT_FALSE(server.start(&error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
}

TEST_F(SimFaces, DiscoveryRespondersSideBySide) {
    ServerOptions a;
    a.address = QStringLiteral("127.0.0.2");
    a.tcpPort = -1;
    a.udpPort = 0;
    SimServer first(std::make_shared<Instrument>(), a);
    QString error;
    ASSERT_TRUE(first.start(&error)) << error.toStdString();
    ServerOptions b = a;
    b.address = QStringLiteral("127.0.0.3");
    b.udpPort = first.udpPort();
    SimServer second(std::make_shared<Instrument>(), b);
    ASSERT_TRUE(second.start(&error)) << error.toStdString();

    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    client.writeDatagram("kest", QHostAddress(QStringLiteral("127.255.255.255")), first.udpPort());
    QStringList senders;
    QElapsedTimer t;
    t.start();
    while (senders.size() < 2 && t.elapsed() < 3000) {
        if (!client.waitForReadyRead(200)) continue;
        while (client.hasPendingDatagrams()) senders << client.receiveDatagram().senderAddress().toString();
    }
    senders.sort();
    EXPECT_EQ(senders, (QStringList{"127.0.0.2", "127.0.0.3"}));

    // Anything but the search word is ignored: "ping" then "kest" bring exactly one
    // answer from each responder (an answer to "ping" would come before the one to "kest").
    client.writeDatagram("ping", QHostAddress(QStringLiteral("127.255.255.255")), first.udpPort());
    client.writeDatagram("kest", QHostAddress(QStringLiteral("127.255.255.255")), first.udpPort());
    senders.clear();
    t.restart();
    while (!(senders.contains("127.0.0.2") && senders.contains("127.0.0.3")) && t.elapsed() < 3000) {
        if (!client.waitForReadyRead(200)) continue;
        while (client.hasPendingDatagrams()) senders << client.receiveDatagram().senderAddress().toString();
    }
    senders.sort();
    EXPECT_EQ(senders, (QStringList{"127.0.0.2", "127.0.0.3"}));
}

}  // namespace

namespace {

// The program's own transports against the faces: TCP handle and serial handle.
TEST_F(SimFaces, ProgramTransportsReachTheFaces) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM1"));
    auto inst = std::make_shared<Instrument>();
    ServerOptions opt;
    opt.tcpPort = 0;
    opt.udpPort = -1;
    opt.ptyLink = link;
    SimServer server(inst, opt);
    ASSERT_TRUE(server.start());
    kestrune::InstrumentContext real{};
    {
        kestrune::Device dev = real.open(QStringLiteral("127.0.0.1"), server.tcpPort());
        EXPECT_EQ(dev({"product id"}).text(), QStringLiteral("Q-770"));
        EXPECT_EQ(dev.serial().board_number, 1);
    }
    {
        kestrune::Device dev = real.open(link, 0);
        dev({"smu2", "set", "enabled", 1}, {false});
        const kestrune::Reply r = dev({"smu2", "oneshot", 0.25});
        ASSERT_TRUE(r.isMatrix()) << r.toDisplayText().toStdString();
        EXPECT_NEAR(r.matrix()[0][0], 0.25, 1e-3);
        EXPECT_EQ(dev({"smartio", "get", "rbid"}).vector(), kestrune::Vector{65});
    }
    server.stop();
}

}  // namespace
