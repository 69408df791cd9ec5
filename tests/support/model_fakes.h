// A scripted instrument for exact-sequence tests: every command is logged with its
// connection, and a responder decides the reply from the command text.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/SettingsRecord.h"
#include "kestrune/Connection.h"
#include "kestrune/Device.h"
#include "sim/Instrument.h"

namespace testsupport {

// A virtual clock whose waits also take a little real time (300 µs each), so a stop from
// the interface thread lands in the middle of a run.
class PacedClock final : public sunvexa::Clock {
public:
    double now() const override { return m_virtual.now(); }
    void sleep(double seconds) override;
    double wallTime() const override { return m_virtual.wallTime(); }

private:
    sunvexa::VirtualClock m_virtual;
};

struct Scripted {
    struct Entry {
        int connection;
        QString command;
    };
    // Reply text for a command (line feed included); empty for none.
    std::function<QString(const QString&)> respond = [](const QString&) { return QString(); };
    std::vector<Entry> log;
    int opened = 0;

    QStringList commands() const {
        QStringList out;
        for (const auto& e : log) out << e.command;
        return out;
    }
    kestrune::ConnectionOpener opener();
};

// A reading reply "[v,i;]\n".
QString readingReply(double v, double i);
// "true" + NUL + line feed: the instrument's compliance flag.
QString errorTrue();

// Wraps an opener: the opens after the first `okOpens` fail with a CommunicationError.
kestrune::ConnectionOpener failingAfter(kestrune::ConnectionOpener inner, int okOpens);

// A Characterisation record: address "COM3", smu1, fixed range 1, osr 5, -1 V to 1 V by
// 0.1 V, no settle, 100 mW/cm², no hysteresis or shutter, automated switching, pixel 1,
// area 0.1 cm², not inverted.
sunvexa::SettingsRecord jvRecord();
// A Lifetime record: jvRecord() with LIFETIME duration 1 h, interval 10 min, hold mode 1.
sunvexa::SettingsRecord lifetimeRecord();

// An expected command sequence for exact-sequence tests against the simulator: each
// command with the waits that follow it and the operation (connection) it belongs to.
struct ExpectedCommands {
    struct Step {
        QString command;
        std::vector<double> waits;  // after the command
        int op;                     // the operation (connection) it belongs to
    };
    std::vector<Step> steps;
    int op = 0;

    // The following commands belong to a new operation (a new connection).
    void nextOperation() { ++op; }
    void add(const QString& command, std::vector<double> waits = {});
    // The riser board's reset: pins as inputs, every pixel, external connector and
    // channel switch off.
    void boardReset();
    // The device-holder check followed by the board reset.
    void holderCheckAndReset();
    // Asserts (gtest) the log's texts and connections, and the clock's sleeps: the 1 ms
    // pause before every command and the waits listed after it.
    void check(const std::vector<std::pair<int, QString>>& log, const std::vector<double>& sleeps) const;
};

// The expected command log of a run on the riser board, built operation by operation
// (each operation opens its own connection). Every command is preceded by the 1 ms pause
// and followed by its own waits.
struct ExpectedRun {
    struct Step {
        QString command;
        std::vector<double> waits;
        int op;
    };
    std::vector<Step> steps;
    int op = 0;

    void begin() { ++op; }  // the next commands belong to a new operation
    void add(const QString& command, std::vector<double> waits = {});
    // The commands of one board reset (no new operation).
    void boardInitialise();
    // The light and temperature reading with the shutter, ten readings of each kind.
    void lightTemp();
    // Preparing pixel `pixel` in automated switching with the shutter: range, osr code as
    // sent, the voltage text, the holder check, the board and the output.
    void prepare(const QString& channel, int range, int osr, const QString& voltage, int pixel);
    // Switching off with the shutter closed and the board reset.
    void switchOff(const QString& channel);

    // Every command text in order, and a new connection exactly where an operation begins
    // (gtest expectations); the count of connections equals the operations.
    void expectLog(const std::vector<sim::Instrument::LogEntry>& log) const;
    // The waits of steps [from, to): each pause and each wait after a command.
    std::vector<double> sleeps(std::size_t from = 0, std::size_t to = std::size_t(-1)) const;
};

// A Stabilised Current record: address "COM3", smu1, fixed range 1, osr 5, 0.5 V for
// 0.5 minutes every 10 s, no shutter, automated switching, pixel 1, area 0.1 cm², not
// inverted; saving off, folder "/tmp", label "Device 1".
sunvexa::SettingsRecord stabilisedRecord();

}  // namespace testsupport
