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

namespace testsupport {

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

}  // namespace testsupport
