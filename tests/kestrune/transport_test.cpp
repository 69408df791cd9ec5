#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/Clock.h"
#include "base/Errors.h"
#include "kestrune/Device.h"
#include "kestrune/SerialConnection.h"
#include "kestrune/SocketConnection.h"
#include "support/kestrune_fakes.h"
#include "support/peers_support.h"

using namespace kestrune;
using testing_support::PtyPeer;
using testing_support::TcpPeer;

namespace {

InvokeOptions setCommand() {
    InvokeOptions o;
    o.response = false;
    return o;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST(SerialConnection, WritesBareBytesAndReadsOneLine) {
    PtyPeer peer;
    ASSERT_FALSE(peer.path().isEmpty());
    peer.responder = [](QByteArray& pending) {
        if (pending != "smu2 get error") return QByteArray();
        pending.clear();
        return QByteArray("true\0\nnext\n", 11);
    };
    sunvexa::VirtualClock clock;
    Device dev(std::make_unique<SerialConnection>(peer.path(), 1.0, 1.0), &clock);
    const Reply r = dev["smu2"]["get"]["error"]();
    EXPECT_EQ(peer.received(), QByteArray("smu2 get error"));
    EXPECT_EQ(r, Reply(QString::fromUtf8("true\0", 5)));
    // The rest stays buffered for the next read.
    EXPECT_EQ(dev.connection()->read(true), "next\n");
}

TEST(SerialConnection, SetCommandReadsNothingAndQueryTimesOutWithWhatArrivedOrFails) {
    PtyPeer peer;
    SerialConnection conn(peer.path(), 0.1, 0.1);
    peer.send("early\n");
    ASSERT_TRUE(peer.waitUnread(6));
    EXPECT_EQ(conn.read(false), "");
    conn.write("smu1 set enabled 1");
    ASSERT_TRUE(peer.waitReceived(18));
    EXPECT_EQ(conn.read(true), "early\n");  // not consumed by the unawaited read

    // No line end within the time-out: whatever arrived. Nothing at all is a failure of
    // the link, never an empty reply.
    peer.send("12.");
    EXPECT_EQ(conn.read(true), "12.");
    try {
        conn.read(true);
        ADD_FAILURE() << "a silent port gave a reply";
    } catch (const sunvexa::CommunicationError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No reply within 0.1 s on ") + peer.path());
    }
}

TEST(SerialConnection, QueryWaitsForTheLineEndAfterPartOfTheReply) {
    PtyPeer peer;
    SerialConnection conn(peer.path(), 5.0, 1.0);
    peer.send("12.");
    ASSERT_TRUE(peer.waitUnread(3));
    // The rest is sent only once the read has taken the first part: a read that returned
    // without its line end would give "12." alone.
    std::thread rest([&peer] {
        if (peer.waitUnread(0, 5000)) peer.send("5\n");
    });
    EXPECT_EQ(conn.read(true), "12.5\n");
    rest.join();
}

TEST(SerialConnection, BytesThatAreNotUtf8AreReplaced) {
    PtyPeer peer;
    SerialConnection conn(peer.path(), 0.2, 0.2);
    peer.send(
        QByteArray("a\xff\xfe"
                   "b\n"));
    const QString text = conn.read(true);
    EXPECT_EQ(text, QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd"
                                      "b\n"));
}

TEST(SerialConnection, ReadBytesStopsAtCountOrTimeout) {
    PtyPeer peer;
    SerialConnection conn(peer.path(), 0.1, 0.1);
    peer.send("Q-770Q-77");
    ASSERT_TRUE(peer.waitUnread(9));
    EXPECT_EQ(conn.readBytes(5), QByteArray("Q-770"));
    EXPECT_EQ(conn.readBytes(5), QByteArray("Q-77"));
    conn.close();
    conn.close();
    EXPECT_THROW(conn.write("x"), sunvexa::CommunicationError);
}

TEST(SocketConnection, ReplyJoinsChunksWithinTheSilence) {
    TcpPeer peer([](int fd, const std::atomic<bool>&) {
        if (TcpPeer::receive(fd, 2000) != "smu1 measure") return;
        // A slow instrument: the reply comes in two pieces with a pause between them, which
        // is what this test is about; the pause is far shorter than the silence below, so
        // a busy machine does not split the reply.
        TcpPeer::sendAll(fd, "12");
        pause(30);
        TcpPeer::sendAll(fd, ".5");
    });
    sunvexa::VirtualClock clock;
    Device dev(std::make_unique<SocketConnection>("127.0.0.1", peer.port(), 1.0), &clock);
    EXPECT_EQ(dev["smu1"]["measure"](), Reply(Reply::Storage(12.5)));
}

TEST(SocketConnection, ReplyEndsAfterSilenceAndJoinsChunks) {
    TcpPeer peer([](int fd, const std::atomic<bool>&) {
        while (true) {
            const QByteArray cmd = TcpPeer::receive(fd, 2000);
            if (cmd.isEmpty()) return;
            if (cmd == "smu1 measure") {
                TcpPeer::sendAll(fd, "12.5");
            } else if (cmd == "big") {
                TcpPeer::sendAll(fd, QByteArray(2000, 'x'));
            } else if (cmd == "smu1 set enabled 1") {
                TcpPeer::sendAll(fd, "junk");
            }
        }
    });
    sunvexa::VirtualClock clock;
    Device dev(std::make_unique<SocketConnection>("127.0.0.1", peer.port()), &clock);
    EXPECT_EQ(dev["smu1"]["measure"](), Reply(Reply::Storage(12.5)));
    EXPECT_EQ(dev({"big"}).text().size(), 2000);
    // A set-command still listens for 70 ms and returns what came, unformatted.
    EXPECT_EQ(dev["smu1"]["set"]["enabled"]({1}, setCommand()), Reply(QStringLiteral("junk")));
    EXPECT_EQ(dev({"smu1 set voltage 0"}, setCommand()), Reply(QStringLiteral("")));
}

TEST(SocketConnection, PeerThatClosesIsACommunicationErrorNamingTheAddress) {
    TcpPeer peer([](int fd, const std::atomic<bool>&) {
        const QByteArray cmd = TcpPeer::receive(fd, 2000);
        if (cmd == "reply then close") TcpPeer::sendAll(fd, "1\n");
    });
    {
        SocketConnection conn("127.0.0.1", peer.port());
        conn.write("reply then close");
        EXPECT_EQ(conn.read(true), "1\n");  // the close ends the reply
    }
    SocketConnection conn("127.0.0.1", peer.port());
    conn.write("close at once");
    try {
        conn.read(true);
        ADD_FAILURE();
    } catch (const sunvexa::CommunicationError& e) {
        EXPECT_FALSE(e.isSerialPortError());
        EXPECT_TRUE(e.message().contains("127.0.0.1")) << qPrintable(e.message());
    }
}

TEST(SocketConnection, ReplyLongerThanOneMebibyteIsRefused) {
    TcpPeer peer([](int fd, const std::atomic<bool>& stop) {
        TcpPeer::receive(fd, 2000);
        const QByteArray block(64 * 1024, '7');
        for (int i = 0; i < 40 && !stop; ++i) TcpPeer::sendAll(fd, block);
    });
    SocketConnection conn("127.0.0.1", peer.port());
    conn.write("flood");
    EXPECT_THROW(conn.read(true), sunvexa::CommunicationError);
}
