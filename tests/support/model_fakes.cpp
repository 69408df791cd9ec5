#include "support/model_fakes.h"

#include <gtest/gtest.h>

#include <set>

#include "base/TextForms.h"

namespace testsupport {

namespace {
class ScriptedConnection final : public kestrune::Connection {
public:
    ScriptedConnection(Scripted* s, int id) : m_s(s), m_id(id) {}
    QString read(bool wait) override {
        if (!wait) return QString();
        QString r = m_pending;
        m_pending.clear();
        return r;
    }
    void write(const QString& cmd) override {
        m_s->log.push_back({m_id, cmd});
        m_pending = m_s->respond(cmd);
    }
    void close() override {}

private:
    Scripted* m_s;
    int m_id;
    QString m_pending;
};
}  // namespace

kestrune::ConnectionOpener Scripted::opener() {
    return [this](const QString&, int) -> std::unique_ptr<kestrune::Connection> {
        return std::make_unique<ScriptedConnection>(this, ++opened);
    };
}

QString readingReply(double v, double i) {
    return "[" + sunvexa::text::formatDouble(v) + "," + sunvexa::text::formatDouble(i) + ";]\n";
}

QString errorTrue() { return QString("true") + QChar(0) + "\n"; }

kestrune::ConnectionOpener failingAfter(kestrune::ConnectionOpener inner, int okOpens) {
    auto count = std::make_shared<int>(0);
    return [inner, okOpens, count](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        if (++*count > okOpens) throw sunvexa::CommunicationError("could not open " + a);
        return inner(a, p);
    };
}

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
    EXPECT_EQ(sleeps, wantSleeps);
}

sunvexa::SettingsRecord lifetimeRecord() {
    sunvexa::SettingsRecord r = jvRecord();
    auto& life = r.section("LIFETIME");
    life.set("duration", 1.0);
    life.set("interval", 10.0);
    life.set("hold_v", 1LL);
    return r;
}

}  // namespace testsupport
