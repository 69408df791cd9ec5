/*
 * Drives Device and InstrumentContext through scripted connections, so the exact bytes sent, the
 * pauses and the closes can be checked without an instrument. A chain of words builds up a
 * selection, and the call joins it with its arguments into one command, pauses on the virtual
 * clock, writes, reads, and hands the text to a formatter. The fakes report into a shared log that
 * outlives the Device owning them, which is how closes are counted after destruction. The last
 * test opens real transports, and only to see them fail.
 */
#include "kestrune/Device.h"

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Errors.h"
#include "support/kestrune_fakes.h"

using namespace kestrune;
using testing_support::FakeConnection;
using testing_support::FakeLog;

namespace {

// The Device owns the fake connection; conn is a borrowed pointer for queueing replies and is
// valid only while dev lives. The clock is declared before dev, so it is destroyed after the
// Device that points to it.
struct Handle {
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    sunvexa::VirtualClock clock;
    FakeConnection* conn = nullptr;
    std::unique_ptr<Device> dev;
    Handle() {
        auto c = std::make_unique<FakeConnection>(log);
        conn = c.get();
        dev = std::make_unique<Device>(std::move(c), &clock);
    }
};

// Only the response flag changes here. The default pause before a command stays in force, so a
// test that wants another pause must set sleep_time itself.
InvokeOptions setCommand() {
    InvokeOptions o;
    o.response = false;
    return o;
}

}  // namespace

// Arguments are rendered as text with fixed spellings: false becomes "False", 0.0 keeps its
// decimal, and 1e-05 keeps a two-digit exponent. A change in number formatting would change what
// goes over the wire.
TEST(Device, ComposesWordsAndArgumentsWithSingleBlanks) {
    Handle h;
    (*h.dev)["smu2"]["get"]["error"]();
    (*h.dev)["smu1"]["set"]["voltage"]({0.5}, setCommand());
    (*h.dev)["smu1"]["set"]["voltage"]({false}, setCommand());
    (*h.dev)["smu1"]["set"]["voltage"]({0.0}, setCommand());
    (*h.dev)["smu1"]["set"]["voltage"]({1e-05}, setCommand());
    // Chained select calls must build the same command as the bracket form.
    h.dev->select("smu1").select("set").select("range")({3}, setCommand());
    (*h.dev)({QStringLiteral("smartio set value pin 0"), true}, setCommand());
    ASSERT_EQ(h.log->writes.size(), 7);
    EXPECT_EQ(h.log->writes[0].toUtf8(), QByteArray("smu2 get error"));
    // The 14 bytes are exactly "smu2 get error" (4 + 1 + 3 + 1 + 5), so no line end is added to
    // the command.
    EXPECT_EQ(h.log->writes[0].toUtf8().size(), 14);
    EXPECT_EQ(h.log->writes[1], "smu1 set voltage 0.5");
    EXPECT_EQ(h.log->writes[2], "smu1 set voltage False");
    EXPECT_EQ(h.log->writes[3], "smu1 set voltage 0.0");
    EXPECT_EQ(h.log->writes[4], "smu1 set voltage 1e-05");
    EXPECT_EQ(h.log->writes[5], "smu1 set range 3");
    EXPECT_EQ(h.log->writes[6], "smartio set value pin 0 True");
    // The call consumes the selected words; if they stayed, they would be put in front of the next
    // command.
    EXPECT_TRUE(h.dev->current_selection().empty());
}

TEST(Device, SetCommandReadsWithoutWaitAndReturnsRawText) {
    Handle h;
    // Queued so that a read that waited by mistake would show up as text in the reply.
    h.conn->replies.push_back("never read\n");
    const Reply r = (*h.dev)["smu1"]["set"]["enabled"]({1}, setCommand());
    ASSERT_TRUE(r.isText());
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(h.log->events, QStringList({"write:smu1 set enabled 1", "read:0"}));
}

TEST(Device, QueryFormatsTheReplyWithTheChosenFormatter) {
    Handle h;
    h.conn->replies = {"[0.5,-0.0012;]\n", "42\n", "42\n"};
    const Reply m = (*h.dev)["smu1"]["measure"]();
    ASSERT_TRUE(m.isMatrix());
    // The ";" before the closing bracket ends the row and does not start an empty second one.
    EXPECT_EQ(m.matrix(), (Matrix{{0.5, -0.0012}}));
    InvokeOptions raw;
    // A null format turns formatting off, so the line end survives and "42" stays text.
    raw.format = QString();
    EXPECT_EQ((*h.dev)({"smartio get temp"}, raw), Reply(QStringLiteral("42\n")));
    InvokeOptions strip;
    strip.format = "strip";
    EXPECT_EQ((*h.dev)({"smartio get temp"}, strip), Reply(QStringLiteral("42")));
}

// Times are in seconds: the default records 0.001, nullopt records no sleep at all, and an
// explicit value replaces the default instead of adding to it.
TEST(Device, PausesOneMillisecondBeforeEachCommandUnlessTold) {
    Handle h;
    (*h.dev)({"a"}, setCommand());
    InvokeOptions noPause = setCommand();
    noPause.sleep_time = std::nullopt;
    (*h.dev)({"b"}, noPause);
    InvokeOptions longPause = setCommand();
    longPause.sleep_time = 0.25;
    (*h.dev)({"c"}, longPause);
    EXPECT_EQ(h.clock.sleeps(), (std::vector<double>{0.001, 0.25}));
}

TEST(Device, FailedExchangeLeavesNoStaleWordsAndTheScopeStillCloses) {
    auto log = std::make_shared<FakeLog>();
    sunvexa::VirtualClock clock;
    {
        auto c = std::make_unique<FakeConnection>(log);
        // Set before the move, because the Device owns the connection afterwards.
        c->failOn = "boom";
        Device dev(std::move(c), &clock);
        EXPECT_THROW(dev["smu1"]["boom"](), sunvexa::CommunicationError);
        EXPECT_TRUE(dev.current_selection().empty());
        dev["smu1"]["measure"]();
        // Had the failed call left its words behind, this command would begin with "smu1 boom".
        EXPECT_EQ(log->writes.last(), "smu1 measure");
    }
    EXPECT_EQ(log->closes, 1);
}

// A Device without a connection is a valid state: calls give an absent reply instead of throwing,
// and command gives an empty optional.
TEST(Device, WithoutTransportReturnsAbsent) {
    sunvexa::VirtualClock clock;
    Device dev(nullptr, &clock);
    EXPECT_TRUE(dev["smu1"]["measure"]().isAbsent());
    EXPECT_FALSE(dev.command("x").has_value());
    EXPECT_EQ(dev.connection(), nullptr);
}

TEST(Device, CommandsGoToTheFirstTransportAndCloseClosesAll) {
    auto first = std::make_shared<FakeLog>();
    auto second = std::make_shared<FakeLog>();
    sunvexa::VirtualClock clock;
    {
        Device dev(std::make_unique<FakeConnection>(first), &clock);
        dev.add_connection(std::make_unique<FakeConnection>(second));
        dev({"x"}, setCommand());
        Device moved(std::move(dev));  // a moved-from handle closes nothing
    }
    EXPECT_EQ(first->writes, QStringList({"x"}));
    EXPECT_TRUE(second->writes.isEmpty());
    // A count of one covers both sides of the move: the new owner closes each transport, and the
    // moved-from Device does not close it again.
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(second->closes, 1);
}

// The reply is one hex number cut from the low end: 16 bits of board number, 6 of week, 8 of year,
// 8 of model and 10 of product. In 140D0DA0012 the low 0x0012 gives board 18, and the six bits
// above it, 011010, give week 26.
TEST(Device, SerialNumberFieldsAreCutFromTheHexReply) {
    Handle h;
    h.conn->replies = {"140D0DA0012\n", "140D0DA0012\n"};
    const SerialFields f = h.dev->serial();
    EXPECT_EQ(f.board_number, 18);
    EXPECT_EQ(f.week, 26);
    EXPECT_EQ(f.year, 67);
    EXPECT_EQ(f.model, 3);
    EXPECT_EQ(f.product, 5);
    h.dev->serial();  // each read asks again
    EXPECT_EQ(h.log->writes, QStringList({"serial", "serial"}));

    // All 48 bits set gives each field its largest value, which pins the widths and shows that no
    // field leaks into its neighbour.
    const SerialFields all = serialFields(0xFFFFFFFFFFFFull);
    EXPECT_EQ(all.board_number, 0xFFFF);
    EXPECT_EQ(all.week, 63);
    EXPECT_EQ(all.year, 255);
    EXPECT_EQ(all.model, 255);
    EXPECT_EQ(all.product, 1023);
}

TEST(Device, SerialNumberThatIsNotHexIsAValueErrorHoldingTheReply) {
    for (const char* bad : {"", "\n", "12G4\n", "0x12\n", "Q-770\n"}) {
        Handle h;
        h.conn->replies = {QString::fromUtf8(bad)};
        try {
            h.dev->serial();
            ADD_FAILURE() << "accepted " << bad;
        } catch (const sunvexa::ValueError& e) {
            // For the two blank replies the trimmed text is empty and contained in any message, so
            // those cases check only that the error is thrown.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(bad).trimmed())) << qPrintable(e.message());
        }
    }
}

// Serial names, with COM in either case, map to port 0, while the IP addresses get 8888. The
// opener receives address and port unchanged.
TEST(Context, AddressKindAndOpener) {
    EXPECT_EQ(portForAddress("COM3"), 0);
    EXPECT_EQ(portForAddress("com12"), 0);
    EXPECT_EQ(portForAddress("/dev/ttyACM0"), 0);
    EXPECT_EQ(portForAddress("192.168.0.5"), 8888);
    EXPECT_EQ(portForAddress("127.0.0.1"), 8888);

    auto log = std::make_shared<FakeLog>();
    sunvexa::VirtualClock clock;
    QString openedAt;
    InstrumentContext ctx;
    ctx.clock = &clock;
    ctx.opener = [&](const QString& a, int p) -> std::unique_ptr<Connection> {
        openedAt = QStringLiteral("%1:%2").arg(a).arg(p);
        return std::make_unique<FakeConnection>(log);
    };
    {
        Device dev = ctx.open("COM4", 0);
        EXPECT_EQ(&dev.clock(), &clock);
    }
    EXPECT_EQ(openedAt, "COM4:0");
    EXPECT_EQ(log->closes, 1);

    // An opener that returns null counts as a failed open, not as a Device without a transport.
    ctx.opener = [](const QString&, int) -> std::unique_ptr<Connection> { return nullptr; };
    EXPECT_THROW(ctx.open("COM4", 0), sunvexa::CommunicationError);
}

// Both failures share one exception type, so isSerialPortError is what tells a caller which kind
// of link failed.
TEST(Context, RealTransportsFailAsCommunicationErrorsOfTheirKind) {
    try {
        openRealConnection("/nonexistent/ttyNone", 0);
        ADD_FAILURE();
    } catch (const sunvexa::CommunicationError& e) {
        EXPECT_TRUE(e.isSerialPortError());
        EXPECT_TRUE(e.message().contains("/nonexistent/ttyNone"));
    }
    try {
        openRealConnection("127.0.0.1", 1);  // nothing listens on port 1
        ADD_FAILURE();
    } catch (const sunvexa::CommunicationError& e) {
        EXPECT_FALSE(e.isSerialPortError());
        EXPECT_TRUE(e.message().contains("127.0.0.1"));
    }
}
