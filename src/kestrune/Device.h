// Device: a handle over one transport. Select words, invoke with arguments; the handle
// joins them with single blanks, sends the text after a 1 ms pause, and formats the reply.
// Scoped: the destructor closes every transport.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kestrune/Connection.h"
#include "kestrune/Reply.h"

namespace sunvexa {
class Clock;
}

namespace kestrune {

// A command word or argument; its text form goes into the command.
class Arg {
public:
    Arg(const QString& v) : m_value(v) {}
    Arg(const char* v) : m_value(QString::fromUtf8(v)) {}
    Arg(int v) : m_value(static_cast<long long>(v)) {}
    Arg(long v) : m_value(static_cast<long long>(v)) {}
    Arg(long long v) : m_value(v) {}
    Arg(double v) : m_value(v) {}
    Arg(bool v) : m_value(v) {}
    QString toText() const;

private:
    std::variant<QString, long long, double, bool> m_value;
};

struct InvokeOptions {
    bool response = true;
    QString format = QStringLiteral("auto");
    std::optional<double> sleep_time = 0.001;  // pause before sending; nullopt: none
};

struct SerialFields {
    int board_number = 0;
    int week = 0;
    int year = 0;
    int model = 0;
    int product = 0;
};

class Device {
public:
    // A handle with one transport (or none, when connection is null). The clock takes
    // the pause before each command; null means the system clock.
    explicit Device(std::unique_ptr<Connection> connection, sunvexa::Clock* clock = nullptr);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    Device(Device&&) noexcept;
    Device& operator=(Device&&) noexcept;

    // Appends a word to the pending selection; chains.
    Device& select(const Arg& word);
    Device& operator[](const Arg& word) { return select(word); }

    // Appends the arguments, joins, empties the selection, sends and formats the reply.
    Reply invoke(const std::vector<Arg>& args = {}, const InvokeOptions& options = {});
    // Shorthand: dev({"smu1", "set", "voltage", 0.5}, {false}) selects nothing more and
    // invokes with the given arguments.
    Reply operator()(const std::vector<Arg>& args = {}, const InvokeOptions& options = {}) {
        return invoke(args, options);
    }

    // Low-level exchange; nullopt when there is no transport.
    std::optional<QString> command(const QString& cmd, bool returns = false,
                                   std::optional<double> sleep_time = 0.001);

    void close();
    Connection* connection() const;
    void add_connection(std::unique_ptr<Connection> connection);
    SerialFields serial();

    const std::vector<QString>& current_selection() const { return m_selection; }
    // The clock that takes this handle's pauses (and the riser board's 50 ms waits).
    sunvexa::Clock& clock() const;

private:
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<QString> m_selection;
    sunvexa::Clock* m_clock;
};

// Applies a named formatter ("auto", "strip", "array", "matrix", "number", "none") to a
// raw reply. An empty name or an unknown one returns the raw text (unknown: logs
// "Formatter not found"). Conversion failures throw sunvexa::ValueError holding the text.
Reply formatReply(const std::optional<QString>& raw, const QString& format);

// Splits a 48-bit serial number into its fields.
SerialFields serialFields(std::uint64_t value);

// Opens the transport for an address and port: port 0 opens the serial port named by
// the address, any other port a TCP connection. Production uses the real transports;
// tests install the simulated instrument or a scripted fake. Failures to open throw
// sunvexa::CommunicationError.
using ConnectionOpener = std::function<std::unique_ptr<Connection>(const QString& address, int port)>;

// Everything an operation needs to reach an instrument: how to open, and the clock.
struct InstrumentContext {
    ConnectionOpener opener;          // empty: real transports
    sunvexa::Clock* clock = nullptr;  // null: the system clock

    sunvexa::Clock& clockRef() const;
    // Opens a handle on address:port (serial time-outs 1 s read, 1 s write).
    Device open(const QString& address, int port) const;
};

// The real transports: serial when port is 0, TCP otherwise.
std::unique_ptr<Connection> openRealConnection(const QString& address, int port);

// 0 for a serial address (contains "COM" in any case, or starts with "/"), else 8888.
int portForAddress(const QString& address);

// The least time one command takes on the real transport to `address`, beyond the pause
// before it: a network reply is read until the socket has been silent for a while, so
// every command there takes that long; a serial reply ends with its line.
double transportSeconds(const QString& address);

}  // namespace kestrune
