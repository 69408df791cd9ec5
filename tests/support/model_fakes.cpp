/*
 * Supplies scripted connections, ready-made settings records and expected command lists for tests
 * of measurement runs. A test builds the expected list step by step in the order the run should
 * send it, then compares it with the recorded log. Commands must match as exact text, while
 * connections are compared by where they change and how many there are, not by their numbers.
 * ExpectedRun reads the simulated instrument's log and hands out its pauses through sleeps();
 * ExpectedCommands takes a log of id and command pairs and checks the pauses itself.
 */
#include "support/model_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/TextForms.h"

namespace testsupport {

namespace {
class ScriptedConnection final : public kestrune::Connection {
public:
    ScriptedConnection(Scripted* s, int id) : m_s(s), m_id(id) {}
    QString read(bool wait) override {
        // A read that does not wait leaves the pending reply in place for the next waiting read.
        if (!wait) return QString();
        QString r = m_pending;
        // A reply is handed out once; a second waiting read without a new write gets an empty
        // string.
        m_pending.clear();
        return r;
    }
    void write(const QString& cmd) override {
        m_s->log.push_back({m_id, cmd});
        // The reply is worked out at write time and replaces one that was not read. The command is
        // already in the log when respond() runs.
        m_pending = m_s->respond(cmd);
    }
    void close() override {}

private:
    Scripted* m_s;
    int m_id;
    QString m_pending;
};
}  // namespace

// The opener and its connections hold a plain pointer to this object, so it must outlive them.
// Each open raises `opened` and uses the new value as the connection's id in the log.
kestrune::ConnectionOpener Scripted::opener() {
    return [this](const QString&, int) -> std::unique_ptr<kestrune::Connection> {
        return std::make_unique<ScriptedConnection>(this, ++opened);
    };
}

QString readingReply(double v, double i) {
    return "[" + sunvexa::text::formatDouble(v) + "," + sunvexa::text::formatDouble(i) + ";]\n";
}

// The NUL is appended as a QChar because a string literal would end at it.
QString errorTrue() { return QString("true") + QChar(0) + "\n"; }

kestrune::ConnectionOpener failingAfter(kestrune::ConnectionOpener inner, int okOpens) {
    // Copies of the opener share this count. With okOpens = 2 the first two opens go through, and
    // the third and later ones throw.
    auto count = std::make_shared<int>(0);
    return [inner, okOpens, count](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        if (++*count > okOpens) throw sunvexa::CommunicationError("could not open " + a);
        return inner(a, p);
    };
}

// The base record that stabilisedRecord() and lifetimeRecord() build on, so a change here reaches
// tests of those too. The LL suffixes and QString wrappers pick the type handed to set().
sunvexa::SettingsRecord jvRecord() {
    sunvexa::SettingsRecord r;
    auto& sys = r.section("SYSTEM");
    sys.set("address", QString("COM3"));
    sys.set("smu_no", 0LL);
    sys.set("i_range", 1LL);
    sys.set("osr", 5LL);
    auto& jv = r.section("JV");
    jv.set("start_v", -1.0);
    jv.set("end_v", 1.0);
    jv.set("inc_v", 0.1);
    jv.set("settle_time", 0.0);
    jv.set("illumination", 100.0);
    jv.set("hysteresis", 0LL);
    jv.set("shutter", 0LL);
    auto& dev = r.section("DEVICE");
    dev.set("switching", 0LL);
    dev.set("pixel_list", std::vector<long long>{1});
    dev.set("pixel_area", 0.1);
    dev.set("inverted", 0LL);
    auto& save = r.section("SAVE");
    save.set("auto_save", 0LL);
    save.set("directory", QString("/tmp"));
    save.set("device", QString("Device 1"));
    return r;
}

void PacedClock::sleep(double seconds) {
    m_virtual.sleep(seconds);
    // The short real pause gives other threads a chance to run, while a virtual second still costs
    // well under a millisecond of intended sleep.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

void ExpectedRun::add(const QString& command, std::vector<double> waits) {
    // The step keeps the current `op`, so steps added under the same value are expected on one
    // connection.
    steps.push_back({command, std::move(waits), op});
}

// Adds 16 steps: two directions, pins 0 to 11, then pins 12 and 13. It does not call begin(), so
// they belong to the caller's operation.
void ExpectedRun::boardInitialise() {
    add("smartio set direction ppins 0 0", {0.05});
    add("smartio set direction ppins 1 0", {0.05});
    for (int k = 0; k < 12; ++k) add(QString("smartio set value pin %1 False").arg(k), {0.05});
    add("smartio set value pin 12 False", {0.05});
    add("smartio set value pin 13 0", {0.05});
}

void ExpectedRun::lightTemp() {
    begin();
    boardInitialise();
    add("set shutter 1", {1.0});
    for (int i = 0; i < 10; ++i) add("smartio get temp");
    add("smartio muxdisable 0");
    add("smartio set value pin 14 False", {0.05});
    add("smartio initlux 0");
    for (int i = 0; i < 10; ++i) add("smartio get lux 0");
    add("smartio set value pin 14 True", {0.05});
    add("set shutter 0", {0.5});
}

void ExpectedRun::prepare(const QString& channel, int range, int osr, const QString& voltage, int pixel) {
    begin();
    add(QString("%1 set range %2").arg(channel).arg(range), {0.05});
    add(QString("%1 set osr %2").arg(channel).arg(osr), {0.05});
    // The voltage is passed as text because the log is compared character by character.
    add(QString("%1 set voltage %2").arg(channel, voltage), {0.05});
    add("smartio set direction ppins 0 1", {0.05});
    add("smartio set direction ppins 1 1", {0.05});
    add("smartio get value pin 15");
    add("smartio set direction ppins 0 0", {0.05});
    add("smartio set direction ppins 1 0", {0.05});
    boardInitialise();
    // Pixels count from 1 and pins from 0, so pixel 1 expects pin 0. This follows the board steps,
    // which set pins 0 to 11 to False.
    add(QString("smartio set value pin %1 True").arg(pixel - 1), {0.05});
    add(channel + " set enabled 1", {0.05});
    add("set shutter 1", {1.0});
}

void ExpectedRun::switchOff(const QString& channel) {
    begin();
    add(channel + " set voltage 0", {0.05});
    add(channel + " set enabled False", {0.05});
    add("set shutter 0", {0.05});
    boardInitialise();
}

void ExpectedRun::expectLog(const std::vector<sim::Instrument::LogEntry>& log) const {
    // A length mismatch ends this function here, which keeps the indexing below within both lists.
    ASSERT_EQ(log.size(), steps.size());
    std::set<int> connections;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(log[i].command, steps[i].command) << i;
        if (i > 0) {
            // Ids 4, 4, 7 fit operations 1, 1, 2, because just the points of change are compared.
            EXPECT_EQ(log[i].connection == log[i - 1].connection, steps[i].op == steps[i - 1].op) << i;
        }
        connections.insert(log[i].connection);
    }
    // Catches a reused connection: ids 4, 7, 4 pass the pairwise test for operations 1, 2, 3 but
    // give two distinct ids, not three.
    EXPECT_EQ(int(connections.size()), op);
}

// Covers steps from `from` up to but not including `to`, cut off at the end of the list. A step
// with a wait of 0.05 yields 0.001 and then 0.05.
std::vector<double> ExpectedRun::sleeps(std::size_t from, std::size_t to) const {
    std::vector<double> out;
    for (std::size_t i = from; i < std::min(to, steps.size()); ++i) {
        out.push_back(0.001);
        for (double w : steps[i].waits) out.push_back(w);
    }
    return out;
}

sunvexa::SettingsRecord stabilisedRecord() {
    // SYSTEM, DEVICE and SAVE are copied from here; the JV section is left out.
    const sunvexa::SettingsRecord jv = jvRecord();
    sunvexa::SettingsRecord r;
    r.setSection("SYSTEM", jv.section("SYSTEM"));
    auto& stab = r.section("STABILISED");
    stab.set("voltage", 0.5);
    stab.set("duration", 0.5);
    stab.set("interval", 10.0);
    stab.set("shutter", 0LL);
    r.setSection("DEVICE", jv.section("DEVICE"));
    r.setSection("SAVE", jv.section("SAVE"));
    return r;
}

void ExpectedCommands::add(const QString& command, std::vector<double> waits) {
    steps.push_back({command, std::move(waits), op});
}

void ExpectedCommands::boardReset() {
    add("smartio set direction ppins 0 0", {0.05});
    add("smartio set direction ppins 1 0", {0.05});
    for (int k = 0; k < 12; ++k) add(QString("smartio set value pin %1 False").arg(k), {0.05});
    add("smartio set value pin 12 False", {0.05});
    add("smartio set value pin 13 0", {0.05});
}

// Expects 21 steps: five around the read of pin 15, then the 16 of boardReset().
void ExpectedCommands::holderCheckAndReset() {
    add("smartio set direction ppins 0 1", {0.05});
    add("smartio set direction ppins 1 1", {0.05});
    add("smartio get value pin 15");
    add("smartio set direction ppins 0 0", {0.05});
    add("smartio set direction ppins 1 0", {0.05});
    boardReset();
}

void ExpectedCommands::check(const std::vector<std::pair<int, QString>>& log,
                             const std::vector<double>& sleeps) const {
    ASSERT_EQ(log.size(), steps.size());
    std::vector<double> wantSleeps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(log[i].second, steps[i].command) << i;
        wantSleeps.push_back(0.001);  // the pause before every command
        for (double w : steps[i].waits) wantSleeps.push_back(w);
        if (i > 0) {
            EXPECT_EQ(log[i].first == log[i - 1].first, steps[i].op == steps[i - 1].op) << i;
        }
    }
    std::set<int> connections;
    for (const auto& e : log) connections.insert(e.first);
    EXPECT_EQ(int(connections.size()), op);
    // Compares the whole run's pauses in order and as exact doubles, so an extra pause fails as
    // well as a missing one.
    EXPECT_EQ(sleeps, wantSleeps);
}

sunvexa::SettingsRecord lifetimeRecord() {
    // Unlike stabilisedRecord(), this keeps the JV section.
    sunvexa::SettingsRecord r = jvRecord();
    auto& life = r.section("LIFETIME");
    life.set("duration", 1.0);
    life.set("interval", 10.0);
    life.set("hold_v", 1LL);
    return r;
}

}  // namespace testsupport
