// The simulated instrument: a two-channel source-measure unit with a riser board and
// twelve single-diode solar-cell pixels. The protocol core takes one command text (no
// terminator) and returns the reply text; the faces (in-process, TCP, UDP discovery,
// serial pseudo-terminal) only move bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestrune/Device.h"
#include "sim/DiodeCell.h"
#include "sim/Irradiance.h"

namespace sunvexa {
class Clock;
}

namespace sim {

struct SimConfig {
    quint64 seed = 1;
    int riser_id = 65;
    bool device_holder = true;
    int board_number = 1, week = 10, year = 24, model = 3, product = 5;
    double temperature_c = 25.0;
    double lux = 50000.0;
    double light_level = 1.0;  // suns at the substrate when illuminated
    // The illumination over time, counted on the instrument's clock from its creation:
    // constant at light_level by default, or a trapezoid between two levels of its own.
    IrradianceProfile irradiance;
    // Slow cell: after a voltage step a channel's current settles towards its new value
    // with this time constant (s), a first-order lag, as in cells with slow ionic
    // responses. 0: the current follows the voltage at once.
    double slow_cell_tau = 0.0;
    PixelDesign pixels;  // what the twelve pixels are made from
    bool hysteresis = false;
    double ageing_per_hour = 0.0;  // fractional loss of photocurrent per ageing hour
    // Ageing hours per illuminated hour: above 1 the cells age faster than the clock runs,
    // so a decay shows within minutes of a real-time run.
    double ageing_speed = 1.0;
    int dead_pixel = 0;        // 0: none
    int shorted_pixel = 0;     // 0: none
    double noise_scale = 1.0;  // 0 turns noise off (exact model values)
    // faults
    int stop_answering_after = -1;  // commands; -1 never
    int close_after = -1;           // commands per connection; -1 never
    // The N-th command in all (counting from 1) finds its connection closed: it is logged
    // but neither carried out nor answered, and that connection takes no more commands.
    // Later connections work as before (a dropped link, not a dead instrument). -1 never.
    int drop_at_command = -1;
    // Stretches of the clock ([from, to), seconds) in which the instrument answers nothing
    // and carries nothing out: it drops out and comes back.
    std::vector<std::pair<double, double>> silences;
    bool malformed_replies = false;
    double reply_delay = 0.0;  // seconds, through the clock
    // In-process face only: how long a reader waits for a reply, as the network client
    // does. A query not answered at all, or answered later than this, costs this long on
    // the clock and then fails the read ("No reply within N s"). 0: the read returns at
    // once with what is there (serial-like), and a delay is simply waited out.
    double reply_bound = 0.0;
    // Illumination: the lamp is always on. Without a shutter installed (the default) the
    // cells are lit whatever "set shutter" says (the shutter state is still tracked);
    // with one installed they are lit only while the shutter is open (closed at start).
    bool shutter_installed = false;
};

// A pixel's true maximum power point, from the cell model without noise.
struct TruePowerPoint {
    double power_density = 0.0;  // W/cm², positive when generating
    double voltage = 0.0;        // V
};

class Instrument {  // thread-safe: all public members lock one mutex
public:
    explicit Instrument(SimConfig config = {}, sunvexa::Clock* clock = nullptr);  // null: systemClock()
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // One command (no terminator). Returns the reply including its "\n", or nullopt for
    // set-commands and when not answering.
    // With `pendingDelay`, the reply delay is handed back there instead of being waited
    // out (the in-process face applies its reply bound to it).
    std::optional<QByteArray> handle(const QByteArray& command, int connectionId = 0,
                                     double* pendingDelay = nullptr);
    int openConnection();  // a new connection id (counts connections)
    struct LogEntry {
        double time;
        int connection;
        QString command;
    };
    std::vector<LogEntry> commandLog() const;
    QStringList commands() const;  // just the texts, in order
    void clearLog();
    SimConfig config() const;
    sunvexa::Clock& clock() const;  // the clock the instrument runs on
    void setConfig(const SimConfig& config);
    // Inspection for tests
    bool outputEnabled(int channel) const;  // channel 1 or 2
    double outputVoltage(int channel) const;
    int range(int channel) const;
    int osr(int channel) const;
    bool pin(int k) const;
    bool shutterOpen() const;
    int connectionCount() const;
    // The model's noise-free current in amperes for one pixel (1-12) at a voltage, illuminated.
    double pixelCurrent(int pixel, double voltage) const;
    // The simulator's truth: a pixel's (1-12) maximum power point, illuminated, under the
    // irradiance at `time` on the instrument's clock (now when none) and the present
    // conditions otherwise (temperature, ageing).
    TruePowerPoint trueMaximumPowerPoint(int pixel, std::optional<double> time = std::nullopt) const;
    // The power (W, positive when generating) the channel (1 or 2) takes now from what is
    // routed to it: its output voltage times its noise-free present current, the slow
    // cell's lag and the hysteresis included; 0 while the output is off.
    double deliveredPower(int channel) const;

    // True once the connection has seen close_after commands (the face should drop it
    // after delivering the reply to the last one), or carried the dropped command.
    bool shouldClose(int connectionId) const;
    int pinDirection(int port) const;  // port 0 or 1
    bool illuminated() const;          // the cells see light now
    double illuminatedHours() const;   // illuminated time so far (drives ageing)
    // The device on the external connector (pin 12), noise-free, illuminated.
    double externalCurrent(double voltage) const;
    // Called (under the instrument's lock) for every received command, e.g. to write a log file.
    void setLogSink(std::function<void(const LogEntry&)> sink);

private:
    struct State;
    std::unique_ptr<State> d;
};

// In-process transport: each opened connection gets a new connection id; write() hands the
// command to the instrument, read(true) returns the pending reply text (empty if none),
// read(false) returns empty text at once (serial-like).
// Command framing helpers for the byte-stream faces: whether a text is one whole command
// of the instrument's language, and whether its last word is a number (which more bytes
// could still extend).
bool isCompleteCommand(const QByteArray& command);
bool endsInNumber(const QByteArray& command);
QList<QByteArray> splitWords(const QByteArray& command);

kestrune::ConnectionOpener inProcessOpener(std::shared_ptr<Instrument> instrument);

// The ageing given on the command line without a rate: "--ageing" followed by nothing or
// by another option gets DEFAULT_AGEING_RATE, so the option reads as a switch.
inline constexpr double DEFAULT_AGEING_RATE = 0.02;  // 2 % of the photocurrent per hour
QStringList expandAgeingOption(QStringList arguments);

}  // namespace sim
