// The protocol core and instrument behaviour of the simulated source-measure unit.
//
// Routing rule: pin 13 selects which channel the riser board feeds (0: smu1, 1: smu2).
// That channel sees the sum of every connected pixel (pins 0-11) and, with pin 12 on, the
// device on the external connector. A channel with nothing routed to it (the other
// channel, or no pin on, as when pixels are switched by hand) sees its own default
// device: pixel 1's cell for smu1, pixel 2's cell for smu2.
#include "sim/Instrument.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>

#include "base/Clock.h"
#include "base/TextForms.h"
#include "sim/DiodeCell.h"

namespace sim {

namespace {

// Full-scale currents of ranges 1-5 (index 0 unused); beyond them a reading is empty.
constexpr std::array<double, 6> kFullScale = {0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};

// The ions close 1 - 1/e, about 63 %, of the gap to the applied voltage in this time, and about 95
// % in 9 s.
constexpr double kIonicTimeConstant = 3.0;  // s
constexpr double kIonicConductance = 5e-3;  // S/cm², strength of the hysteresis current
// With ageing or hysteresis on, the maximum power point drifts down by this much per
// illuminated hour (real, not sped up by the ageing speed), up to the limit, so a tracker has something to
// follow.
constexpr double kMppDriftPerHour = 0.05;      // V/h
// Reached after 0.15 / 0.05 = 3 illuminated hours.
constexpr double kMppDriftLimit = 0.15;        // V
constexpr double kOverflowLux = 4294967295.0;  // what an unpowered light sensor reads
// The slow cell's current follows a changing irradiance in steps no longer than this.
constexpr double kLagStep = 0.01;  // s
// Bounds the work of one catch-up after a long idle time: 100000 steps of 0.01 s cover 1000 s, and
// a longer gap is cut into longer steps.
constexpr int kMaxLagSteps = 100000;

// Turns the area-specific design into one cell: with 3 Ω cm² on 0.0256 cm² the series resistance
// is about 117 Ω. The random numbers are drawn in the order of the statements, so reordering them
// changes the cells that a seed produces. A spread of 0 gives the design values exactly.
CellParams makeCell(const PixelDesign& design, double area, std::mt19937_64& rng, double spread) {
    std::normal_distribution<double> n(0.0, 1.0);
    auto vary = [&](double sigma) { return std::clamp(1.0 + spread * sigma * n(rng), 0.5, 1.5); };
    CellParams c;
    c.area = area;
    c.jph = design.jph * vary(0.01);
    // The exponential keeps the saturation current positive whatever number is drawn.
    c.i0 = design.j0 * area * std::exp(spread * 0.1 * n(rng));
    c.ideality = design.ideality;
    c.rs = design.rs_area / area * vary(0.05);
    c.rsh = design.rsh_area / area * vary(0.1);
    return c;
}

// Reply numbers must match the instrument's number pattern: no "+" in exponents.
QByteArray numberText(double value) {
    // Infinity and NaN have no form in a reply, so they are sent as 0.
    if (!std::isfinite(value)) value = 0.0;
    QString text = sunvexa::text::formatDouble(value);
    if (text.contains(QLatin1Char('+'))) text = QString::number(value, 'f', 1);
    return text.toLatin1();
}

std::optional<double> parseNumber(const QByteArray& word) {
    bool ok = false;
    const double v = word.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Takes whole numbers only, so "1.0" is refused. The range is left to the caller to check.
std::optional<int> parseIndex(const QByteArray& word) {
    bool ok = false;
    const int v = word.toInt(&ok);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<bool> parseSwitch(const QByteArray& word) {
    const QByteArray w = word.toLower();
    if (w == "1" || w == "true") return true;
    if (w == "0" || w == "false") return false;
    return std::nullopt;
}

bool isNumberWord(const QByteArray& word) { return parseNumber(word).has_value(); }

}  // namespace

QList<QByteArray> splitWords(const QByteArray& command);

// Everything the instrument remembers. The methods here take no lock: the public methods of
// Instrument lock the mutex first, and since it is not recursive, nothing called from here may go
// back through them.
struct Instrument::State {
    SimConfig config;
    sunvexa::Clock* clock;
    mutable std::mutex mutex;
    // Noise and faults draw from separate generators, so turning malformed replies on does not
    // shift the noise sequence of a seed.
    std::mt19937_64 noise;
    std::mt19937_64 faults;

    std::array<CellParams, 13> pixels;  // 1-12
    CellParams external;

    struct Channel {
        bool enabled = false;
        double voltage = 0.0;
        int range = 1;
        int osr = 6;
        // Set by a reading beyond full scale and kept, even if the current falls again, until "get
        // error" reports and clears it.
        bool errorLatched = false;
        double ionic = 0.0;   // slow internal voltage the ions follow
        double lagged = 0.0;  // the slow cell's present current, A
    };
    std::array<Channel, 2> channels;
    // The clock time up to which ionic and lagged have been brought; advance() moves it on.
    double ionicTime = 0.0;
    // Pins 0-11 connect pixels, 12 the external device, 13 selects the channel, and 14 switches
    // the light sensor's supply off when set. Pin 15 can be written, but reading it reports the
    // device holder from the configuration.
    std::array<bool, 16> pins{};
    std::array<int, 2> directions{};
    bool shutter = false;
    double illuminatedSeconds = 0.0;
    double illuminationTime = 0.0;
    double origin = 0.0;  // clock time the irradiance profile starts from

    std::vector<LogEntry> log;
    std::function<void(const LogEntry&)> logSink;
    int connections = 0;
    QHash<int, int> perConnection;
    QSet<int> dropped;  // connections that carried the dropped command
    // Commands over all connections, the count that drop_at_command and stop_answering_after refer
    // to. Clearing the log does not reset it.
    long long total = 0;

    // Builds the cells afresh from the seed, so the same seed and design give the same pixels
    // again, and a dead or shorted pixel recovers once the configuration no longer names it. The
    // XOR keeps this sequence apart from the noise generator, which is seeded with the plain seed.
    void buildCells() {
        std::mt19937_64 rng(config.seed ^ 0x5eed5eedULL);
        for (int p = 1; p <= 12; ++p) pixels[p] = makeCell(config.pixels, config.pixels.area, rng, 1.0);
        external = makeCell(config.pixels, 0.1, rng, 0.0);
        if (config.dead_pixel >= 1 && config.dead_pixel <= 12) pixels[config.dead_pixel].connected = false;
        if (config.shorted_pixel >= 1 && config.shorted_pixel <= 12) {
            // About 1.5 Ω in all: 1 V drives roughly 0.67 A, beyond the 0.22 A of the widest
            // range. If the same pixel is also dead, dead wins, because an unconnected cell
            // carries no current.
            pixels[config.shorted_pixel].rs = 0.5;
            pixels[config.shorted_pixel].rsh = 1.0;
        }
    }

    // Without a shutter the light is always on, and "set shutter" only changes the stored flag.
    bool illuminated() const { return !config.shutter_installed || shutter; }

    // Brings the slow states (ions, the slow cell's currents, illuminated time) up to the
    // clock's present.
    void advance() {
        // Each step below assumes that voltages, pins, shutter and configuration have not changed
        // since the last call. So this has to run before any of them is altered, or the elapsed
        // time would be counted under the new settings.
        const double now = clock->now();
        // A clock that steps back counts as no time passed.
        const double dt = std::max(0.0, now - ionicTime);
        // The exact solution for a constant voltage, whatever the length of the gap: 3 s after a
        // step from 0 V to 1 V, ionic stands at 0.632 V.
        const double k = 1.0 - std::exp(-dt / kIonicTimeConstant);
        for (auto& ch : channels) ch.ionic += (ch.voltage - ch.ionic) * k;
        // Needs the old ionicTime as the start of the interval, so it comes before that is moved
        // on.
        if (config.slow_cell_tau > 0.0) settleCurrents(ionicTime, now);
        ionicTime = now;
        if (illuminated()) illuminatedSeconds += std::max(0.0, now - illuminationTime);
        illuminationTime = now;
    }

    // The slow cell: each channel's current relaxes towards the model's current at its
    // (unchanged) voltage from `from` to `to`. Under a constant irradiance one step is
    // exact; a changing one is followed in short steps.
    void settleCurrents(double from, double to) {
        // Also keeps the step count below from becoming 0, which would divide by zero.
        if (!(to > from)) return;
        int steps = 1;
        if (config.irradiance.trapezoid)
            steps = int(std::min<double>(kMaxLagSteps, std::ceil((to - from) / kLagStep)));
        // For a trapezoid profile a gap of 0.245 s gives 25 steps of 0.0098 s. The last step ends
        // at `to`.
        const double h = (to - from) / steps;
        const double k = 1.0 - std::exp(-h / config.slow_cell_tau);
        for (int n = 1; n <= steps; ++n) {
            const double t = from + n * h;
            for (int c = 1; c <= 2; ++c) {
                Channel& ch = channels[c - 1];
                ch.lagged += (modelCurrent(c, ch.voltage, t) - ch.lagged) * k;
            }
        }
    }

    // The profile runs from the instrument's creation; a new configuration does not restart it.
    double irradianceAt(double time) const { return config.irradiance.at(time - origin, config.light_level); }

    CellConditions conditions(bool lit, double time) const {
        CellConditions c;
        c.suns = lit ? irradianceAt(time) : 0.0;
        c.temperature_c = config.temperature_c;
        // Ageing counts illuminated time multiplied by the ageing speed. At 0.02 per hour, 10 such
        // hours leave 80 % of the photocurrent and raise the series resistance to 1.6 times. The
        // photocurrent stops at 0, while the resistance has no upper limit.
        const double hours = illuminatedSeconds * config.ageing_speed / 3600.0;
        c.photo_factor = std::max(0.0, 1.0 - config.ageing_per_hour * hours);
        c.rs_factor = 1.0 + 3.0 * config.ageing_per_hour * hours;
        // Uses the real illuminated time: 1.5 h shift the curve by 0.075 V.
        if (config.ageing_per_hour > 0.0 || config.hysteresis)
            c.voltage_shift = std::min(kMppDriftLimit, kMppDriftPerHour * illuminatedSeconds / 3600.0);
        return c;
    }

    // The cells a channel drives.
    std::vector<const CellParams*> routed(int channel) const {
        // With pins 0 and 3 on and pin 13 off, channel 1 gets pixels 1 and 4 and channel 2 falls
        // back to pixel 2. The pointers lead into this State's own cells, which buildCells()
        // overwrites, so they are for use under the same lock.
        std::vector<const CellParams*> cells;
        const int fed = pins[13] ? 2 : 1;
        if (channel == fed) {
            for (int k = 0; k < 12; ++k)
                if (pins[k]) cells.push_back(&pixels[k + 1]);
            if (pins[12]) cells.push_back(&external);
        }
        if (cells.empty()) cells.push_back(&pixels[channel == 1 ? 1 : 2]);
        return cells;
    }

    // The routed cells are in parallel: they share the voltage and their currents add up.
    double modelCurrent(int channel, double voltage, double time) const {
        const auto cond = conditions(illuminated(), time);
        double current = 0.0;
        double area = 0.0;
        for (const CellParams* cell : routed(channel)) {
            current += cellCurrent(*cell, cond, voltage);
            // An open pixel holds no ions that could contribute, so its area is left out of the
            // hysteresis term.
            if (cell->connected) area += cell->area;
        }
        // On a rising sweep ionic trails the voltage and the term is positive, on a falling one
        // negative, and at rest it fades. With 1 cm² and a lead of 0.1 V it is 0.5 mA.
        if (config.hysteresis) current += kIonicConductance * area * (voltage - channels[channel - 1].ionic);
        return current;
    }

    // The channel's noise-free current now: the slow cell's lagged current, or the model's.
    double presentCurrent(int channel) const {
        // Relies on advance() having run; otherwise lagged is still the current of the last
        // update.
        const Channel& ch = channels[channel - 1];
        if (config.slow_cell_tau > 0.0) return ch.lagged;
        return modelCurrent(channel, ch.voltage, clock->now());
    }

    // A new distribution for each call holds back no spare value, so the next number depends on
    // the generator's state alone and reseeding is enough to repeat a sequence.
    double gauss() {
        std::normal_distribution<double> n(0.0, 1.0);
        return n(noise);
    }

    // Noise falls as the square root of the number of samples (osr code O: 2^(O+6)).
    double noiseFactor(int channel) const {
        // Code 6 means 4096 samples and factor 1; code 9 means 32768 samples and about 0.35; code
        // 1 means 128 samples and about 5.7. A noise scale of 0 switches the noise off.
        const int code = std::clamp(channels[channel - 1].osr, 1, 9);
        return config.noise_scale * std::sqrt(4096.0 / std::ldexp(1.0, code + 6));
    }

    // One reading at the channel's present voltage; nullopt beyond full scale.
    std::optional<std::pair<double, double>> reading(int channel) {
        Channel& ch = channels[channel - 1];
        // An output that is off reads its set voltage and exactly 0 A, without noise.
        if (!ch.enabled) return std::make_pair(ch.voltage, 0.0);
        const double f = noiseFactor(channel);
        double current = presentCurrent(channel);
        const double full = kFullScale[std::clamp(ch.range, 1, 5)];
        // Part of the noise follows the current and part the range: 10 mA in range 1 at factor 1
        // gives 1 µA + 0.44 µA = 1.44 µA standard deviation. A finer range therefore lowers the
        // noise of small currents.
        if (f > 0) current += f * (1e-4 * std::fabs(current) + 2e-6 * full) * gauss();
        const double voltage = ch.voltage + (f > 0 ? f * 2e-5 * gauss() : 0.0);
        // The test includes the noise, so a current close to full scale may pass one reading and
        // fail the next.
        if (std::fabs(current) > full) {
            ch.errorLatched = true;
            return std::nullopt;
        }
        return std::make_pair(voltage, current);
    }

    // The same limit tested without noise and without latching, so that "get error" notices an
    // overload even if nobody has taken a reading.
    bool overRange(int channel) const {
        const Channel& ch = channels[channel - 1];
        if (!ch.enabled) return false;
        return std::fabs(presentCurrent(channel)) > kFullScale[std::clamp(ch.range, 1, 5)];
    }

    QByteArray serialText() const {
        // Packs 16 + 6 + 8 + 8 + 10 = 48 bits, which is exactly 12 hex digits. Board 1 in week 2
        // with the other fields 0 gives "000000020001". The masks keep an oversized field from
        // running into its neighbour.
        const quint64 value = (quint64(config.board_number) & 0xFFFF) |
                              ((quint64(config.week) & 0x3F) << 16) | ((quint64(config.year) & 0xFF) << 22) |
                              ((quint64(config.model) & 0xFF) << 30) |
                              ((quint64(config.product) & 0x3FF) << 38);
        return QByteArray::number(value, 16).toUpper().rightJustified(12, '0');
    }

    QByteArray malformed(const QByteArray& reply) {
        std::uniform_int_distribution<int> pick(0, 3);
        switch (pick(faults)) {
            case 0:
                // "OK\n" becomes "O\n": the line feed is put back so that the reader still
                // receives a whole line.
                return reply.left(reply.size() / 2) + '\n';  // cut short
            case 1:
                return "1.0E+3\n";  // outside the number pattern
            case 2:
                return "[0.5;-0.0012,]\n";  // rows and columns mixed up
            default:
                return "\xff\xfe?\n";  // not even UTF-8
        }
    }

    std::optional<QByteArray> execute(const QList<QByteArray>& w);
    std::optional<QByteArray> smu(int channel, const QList<QByteArray>& w);
    std::optional<QByteArray> smartio(const QList<QByteArray>& w);
};

std::optional<QByteArray> Instrument::State::smu(int n, const QList<QByteArray>& w) {
    Channel& ch = channels[n - 1];
    const int count = w.size();
    // A good reading is one row of two columns, voltage then current, such as "[0.5,-0.0012;]".
    // Beyond full scale the list is empty.
    auto readingReply = [&]() -> QByteArray {
        const auto r = reading(n);
        if (!r) return "[]\n";
        return "[" + numberText(r->first) + "," + numberText(r->second) + ";]\n";
    };
    // A set-command is not answered. A value that is unreadable or out of range is dropped in
    // silence and the old setting stays; only an unknown setting name gets an error reply.
    if (count == 4 && w[1] == "set") {
        if (w[2] == "range") {
            if (auto r = parseIndex(w[3]); r && *r >= 1 && *r <= 5) ch.range = *r;
        } else if (w[2] == "osr") {
            if (auto o = parseIndex(w[3]); o && *o >= 1 && *o <= 9) ch.osr = *o;
        } else if (w[2] == "voltage") {
            if (auto v = parseNumber(w[3])) ch.voltage = *v;
        } else if (w[2] == "enabled") {
            if (auto e = parseSwitch(w[3])) ch.enabled = *e;
        } else {
            return QByteArray("error: unknown setting\n");
        }
        return std::nullopt;
    }
    if (count == 3 && w[1] == "oneshot") {
        const auto v = parseNumber(w[2]);
        if (!v) return QByteArray("error: bad voltage\n");
        // The voltage stays applied after the reading. The slow states are not advanced in
        // between, so a slow cell still shows the current it had at the previous voltage, and the
        // ions have not yet followed the step.
        ch.voltage = *v;
        return readingReply();
    }
    if (count == 2 && w[1] == "measure") return readingReply();
    if (count == 3 && w[1] == "get") {
        if (w[2] == "error") {
            // Reading the error clears the latch, but an overload that still lasts is reported
            // again next time.
            const bool error = ch.errorLatched || overRange(n);
            ch.errorLatched = false;
            // The explicit length carries the NUL and the line feed behind it; without it the text
            // would end at "true".
            return error ? QByteArray("true\0\n", 6) : QByteArray("false\n");
        }
        if (w[2] == "voltage") return numberText(ch.voltage) + "\n";
        if (w[2] == "range") return QByteArray::number(ch.range) + "\n";
        if (w[2] == "osr") return QByteArray::number(ch.osr) + "\n";
        if (w[2] == "enabled") return QByteArray(ch.enabled ? "1\n" : "0\n");
    }
    return QByteArray("error: unknown command\n");
}

std::optional<QByteArray> Instrument::State::smartio(const QList<QByteArray>& w) {
    const int count = w.size();
    if (count == 6 && w[1] == "set" && w[2] == "direction" && w[3] == "ppins") {
        const auto port = parseIndex(w[4]);
        const auto dir = parseIndex(w[5]);
        if (port && dir && *port >= 0 && *port <= 1) directions[*port] = *dir;
        return std::nullopt;
    }
    if (count == 6 && w[1] == "set" && w[2] == "value" && w[3] == "pin") {
        const auto k = parseIndex(w[4]);
        const auto x = parseSwitch(w[5]);
        if (k && x && *k >= 0 && *k <= 15) pins[*k] = *x;
        return std::nullopt;
    }
    if (count == 5 && w[1] == "get" && w[2] == "value" && w[3] == "pin") {
        const auto k = parseIndex(w[4]);
        if (!k || *k < 0 || *k > 15) return QByteArray("error: bad pin\n");
        if (*k == 15) return QByteArray(config.device_holder ? "1\n" : "0\n");
        return QByteArray(pins[*k] ? "1\n" : "0\n");
    }
    if (count == 3 && w[1] == "get" && w[2] == "rbid")
        return "[" + QByteArray::number(config.riser_id) + "]\n";
    if (count == 3 && w[1] == "get" && w[2] == "temp") {
        const double t = config.temperature_c + 0.05 * config.noise_scale * gauss();
        return numberText(std::round(t * 100.0) / 100.0) + "\n";
    }
    // Acknowledged without any effect on the state; the third word is not examined.
    if (count == 3 && (w[1] == "muxdisable" || w[1] == "initlux")) return QByteArray("OK\n");
    if (count == 4 && w[1] == "get" && w[2] == "lux") {
        if (pins[14]) return numberText(kOverflowLux) + "\n";  // sensor supply off (inverse pin)
        double lux = illuminated() ? config.lux * irradianceAt(clock->now()) : 0.0;
        // The noise is 0.1 % of the value at scale 1, so darkness reads exactly 0.
        lux *= 1.0 + 1e-3 * config.noise_scale * gauss();
        return numberText(std::round(std::max(0.0, lux) * 10.0) / 10.0) + "\n";
    }
    return QByteArray("error: unknown command\n");
}

// Passes a split command to the part that handles it. No value means that the instrument stays
// silent, as it does for an empty command and for a set-command.
std::optional<QByteArray> Instrument::State::execute(const QList<QByteArray>& w) {
    if (w.isEmpty()) return std::nullopt;
    if (w.size() == 2 && w[0] == "product" && w[1] == "id") return QByteArray("Q-770\n");
    if (w.size() == 1 && w[0] == "serial") return serialText() + "\n";
    if (w.size() == 3 && w[0] == "set" && w[1] == "shutter") {
        if (auto s = parseSwitch(w[2])) shutter = *s;
        return std::nullopt;
    }
    if (w[0] == "smu1" || w[0] == "smu2") return smu(w[0] == "smu1" ? 1 : 2, w);
    if (w[0] == "smartio") return smartio(w);
    return QByteArray("error: unknown command\n");
}

Instrument::Instrument(SimConfig config, sunvexa::Clock* clock) : d(std::make_unique<State>()) {
    d->config = config;
    // The clock is borrowed, not owned, so one passed in has to outlive the instrument.
    d->clock = clock ? clock : &sunvexa::systemClock();
    d->noise.seed(config.seed);
    d->faults.seed(config.seed * 2654435761ULL + 7);
    // All times start at the present; from 0, the first advance() would count the clock's whole
    // reading as elapsed and illuminated time.
    d->ionicTime = d->illuminationTime = d->origin = d->clock->now();
    d->buildCells();
    // A slow cell starts settled at 0 V instead of climbing from zero current. This needs the
    // cells and the origin set above.
    for (int c = 1; c <= 2; ++c) d->channels[c - 1].lagged = d->modelCurrent(c, 0.0, d->origin);
}

Instrument::~Instrument() = default;

std::optional<QByteArray> Instrument::handle(const QByteArray& command, int connectionId,
                                             double* pendingDelay) {
    double delay = 0.0;
    std::optional<QByteArray> reply;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Logged before any fault is considered, so commands that get no answer appear in the log
        // too.
        const LogEntry entry{d->clock->now(), connectionId, QString::fromUtf8(command)};
        d->log.push_back(entry);
        if (d->logSink) d->logSink(entry);
        ++d->total;
        const SimConfig& c = d->config;
        // Counted only for the fault that needs it: with a connection per operation, a run
        // of weeks would otherwise grow the instrument by every connection it ever had.
        if (c.close_after >= 0) ++d->perConnection[connectionId];
        // Once dropped, a connection stays silent; shouldClose() then tells its face to close it.
        // Returns from here down to the silences skip execute(), so such a command changes no
        // setting.
        if (d->dropped.contains(connectionId)) return std::nullopt;
        if (c.drop_at_command >= 1 && d->total == c.drop_at_command) {
            d->dropped.insert(connectionId);
            return std::nullopt;
        }
        // A value of 5 answers commands 1 to 5 and ignores everything from the sixth on.
        if (c.stop_answering_after >= 0 && d->total > c.stop_answering_after) return std::nullopt;
        // Compared with the clock's own time, not the time since the origin. The start belongs to
        // the silence, the end does not.
        for (const auto& [from, to] : c.silences)
            if (entry.time >= from && entry.time < to) return std::nullopt;
        // The first call accounts for the time before the command under the old settings, the
        // second for the time the command itself took. With a clock that stood still the second
        // changes nothing.
        d->advance();
        reply = d->execute(splitWords(command));
        d->advance();
        // Only the reply is spoilt; the command has already taken effect.
        if (reply && c.malformed_replies) reply = d->malformed(*reply);
        delay = c.reply_delay;
    }
    // A caller that passes pendingDelay does the waiting itself. The early returns above leave its
    // variable untouched, so it should be set to 0 beforehand.
    if (pendingDelay) {
        *pendingDelay = reply ? delay : 0.0;
        return reply;
    }
    // The delay runs outside the lock so other connections are not held up.
    if (reply && delay > 0) d->clock->sleep(delay);
    return reply;
}

int Instrument::openConnection() {
    std::lock_guard<std::mutex> lock(d->mutex);
    return ++d->connections;
}

std::vector<Instrument::LogEntry> Instrument::commandLog() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}

QStringList Instrument::commands() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    QStringList texts;
    texts.reserve(int(d->log.size()));
    for (const auto& e : d->log) texts << e.command;
    return texts;
}

void Instrument::clearLog() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

// The sink is called from handle() while the lock is held, so it must not call the instrument's
// locking methods: that would deadlock.
void Instrument::setLogSink(std::function<void(const LogEntry&)> sink) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->logSink = std::move(sink);
}

SimConfig Instrument::config() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->config;
}

void Instrument::setConfig(const SimConfig& config) {
    std::lock_guard<std::mutex> lock(d->mutex);
    // Settles the time passed so far under the old configuration before it is replaced.
    d->advance();
    // With an unchanged seed the noise sequence runs on instead of starting again. Channel
    // settings, pins and illuminated time survive a new configuration in either case.
    const bool reseed = config.seed != d->config.seed;
    d->config = config;
    if (reseed) {
        d->noise.seed(config.seed);
        d->faults.seed(config.seed * 2654435761ULL + 7);
    }
    d->buildCells();
}

// Here and in the getters below, any channel number other than 2 means smu1.
bool Instrument::outputEnabled(int channel) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->channels[channel == 2 ? 1 : 0].enabled;
}

double Instrument::outputVoltage(int channel) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->channels[channel == 2 ? 1 : 0].voltage;
}

int Instrument::range(int channel) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->channels[channel == 2 ? 1 : 0].range;
}

int Instrument::osr(int channel) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->channels[channel == 2 ? 1 : 0].osr;
}

bool Instrument::pin(int k) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return k >= 0 && k < 16 && d->pins[k];
}

int Instrument::pinDirection(int port) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return port >= 0 && port < 2 ? d->directions[port] : 0;
}

bool Instrument::shutterOpen() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->shutter;
}

bool Instrument::illuminated() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->illuminated();
}

// Brings the count up to the present first. These are real hours, without the ageing speed.
double Instrument::illuminatedHours() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->advance();
    return d->illuminatedSeconds / 3600.0;
}

int Instrument::connectionCount() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->connections;
}

// The model's current with the light on, whatever the shutter does, and without noise, hysteresis
// or lag. A number outside 1-12 selects the external device.
double Instrument::pixelCurrent(int pixel, double voltage) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->advance();
    const CellParams& cell = pixel >= 1 && pixel <= 12 ? d->pixels[pixel] : d->external;
    return cellCurrent(cell, d->conditions(true, d->clock->now()), voltage);
}

TruePowerPoint Instrument::trueMaximumPowerPoint(int pixel, std::optional<double> time) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->advance();
    const CellParams& cell = d->pixels[std::clamp(pixel, 1, 12)];
    // The given time only picks the irradiance from the profile; ageing and drift are those of the
    // present. Dividing by the area in cm² gives W/cm².
    const PowerPoint point = maximumPowerPoint(cell, d->conditions(true, time.value_or(d->clock->now())));
    return {point.power / cell.area, point.voltage};
}

double Instrument::deliveredPower(int channel) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->advance();
    const int c = channel == 2 ? 2 : 1;
    const State::Channel& ch = d->channels[c - 1];
    // The minus sign makes generated power positive, since a generating cell has a negative
    // current at a positive voltage.
    return ch.enabled ? -ch.voltage * d->presentCurrent(c) : 0.0;
}

double Instrument::externalCurrent(double voltage) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->advance();
    return cellCurrent(d->external, d->conditions(true, d->clock->now()), voltage);
}

// Needs no lock, because the pointer is not changed after construction.
sunvexa::Clock& Instrument::clock() const { return *d->clock; }

bool Instrument::shouldClose(int connectionId) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    // With close_after at 3 this turns true once the connection's third command has been handled.
    return d->dropped.contains(connectionId) ||
           (d->config.close_after >= 0 && d->perConnection.value(connectionId) >= d->config.close_after);
}

// simplified() trims the ends and turns each run of white space into one space, so " smu1
// measure\r\n" gives two words. An empty command gives an empty list.
QList<QByteArray> splitWords(const QByteArray& command) {
    QList<QByteArray> words;
    for (const QByteArray& w : command.simplified().split(' '))
        if (!w.isEmpty()) words << w;
    return words;
}

// Judges the form of a command, not its ranges: "smu1 set range 9" is complete although smu() then
// ignores the value. A command added to execute(), smu() or smartio() needs its form here as well
// to be recognised as whole.
bool isCompleteCommand(const QByteArray& command) {
    const QList<QByteArray> w = splitWords(command);
    const int n = w.size();
    auto isInt = [](const QByteArray& x) { return parseIndex(x).has_value(); };
    auto isSwitch = [](const QByteArray& x) { return parseSwitch(x).has_value(); };
    if (n == 0) return false;
    if (w[0] == "product") return n == 2 && w[1] == "id";
    if (w[0] == "serial") return n == 1;
    if (w[0] == "set") return n == 3 && w[1] == "shutter" && isSwitch(w[2]);
    if (w[0] == "smu1" || w[0] == "smu2") {
        if (n == 2) return w[1] == "measure";
        if (n == 3 && w[1] == "oneshot") return isNumberWord(w[2]);
        if (n == 3 && w[1] == "get")
            return w[2] == "error" || w[2] == "voltage" || w[2] == "range" || w[2] == "osr" ||
                   w[2] == "enabled";
        if (n == 4 && w[1] == "set") {
            if (w[2] == "range" || w[2] == "osr") return isInt(w[3]);
            if (w[2] == "voltage") return isNumberWord(w[3]);
            if (w[2] == "enabled") return isSwitch(w[3]);
        }
        return false;
    }
    if (w[0] == "smartio") {
        if (n == 6 && w[1] == "set" && w[2] == "direction" && w[3] == "ppins")
            return isInt(w[4]) && isInt(w[5]);
        if (n == 6 && w[1] == "set" && w[2] == "value" && w[3] == "pin") return isInt(w[4]) && isSwitch(w[5]);
        if (n == 5 && w[1] == "get" && w[2] == "value" && w[3] == "pin") return isInt(w[4]);
        if (n == 3 && w[1] == "get") return w[2] == "rbid" || w[2] == "temp";
        if (n == 3 && (w[1] == "muxdisable" || w[1] == "initlux")) return isInt(w[2]);
        if (n == 4 && w[1] == "get" && w[2] == "lux") return isInt(w[3]);
    }
    return false;
}

// After "smu1 set voltage 0.5" another digit could still arrive, while "smu1 measure" cannot grow
// that way.
bool endsInNumber(const QByteArray& command) {
    const QList<QByteArray> w = splitWords(command);
    return !w.isEmpty() && isNumberWord(w.last());
}

QStringList expandAgeingOption(QStringList arguments) {
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--ageing")) continue;
        // A following word that starts with "-" is taken for the next option, so "--ageing"
        // directly before another option, or at the end, gets the default rate inserted behind it.
        // The loop then passes over the inserted number like any other word.
        const bool valueFollows = i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'));
        if (!valueFollows) arguments.insert(i + 1, QString::number(DEFAULT_AGEING_RATE));
    }
    return arguments;
}

}  // namespace sim
