#include "models/RunFloor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "instrument/SmartboardV2.h"
#include "models/ChannelControl.h"

namespace sunvexa::models::runfloor {

namespace {

// The command layer pauses this long before every command.
constexpr double kCommandPause = 0.001;
// A setting's wait after its command (range, oversampling, voltage, output off, shutter;
// the riser board's pins and directions).
constexpr double kSettingPause = 0.05;
static_assert(SmartboardV2::PIN_WAIT == kSettingPause, "the board's pin wait is a setting's wait");
// After the output is switched on.
constexpr double kOutputOnPause = 1.0;
// The shutter's waits around a light reading: after opening, after closing.
constexpr double kShutterOpenPause = 1.0, kShutterClosePause = 0.5;
// Pins as inputs and outputs around the holder check (four directions and one reading).
constexpr Work kHolderCheck{4 * kSettingPause, 5, 1};
// The pins a board reset sets: two directions, twelve pixels, the external connector and
// the channel switch.
constexpr double kResetPins = 16;
// Sweeps longer than this are counted by their span instead of step by step.
constexpr double kCountedSteps = 1e6;

}  // namespace

bool Protocol::board() const { return switching == Automated || switching == AutomatedExternal; }

Work Protocol::settings(double n) { return {n * kSettingPause, n, 0.0}; }

Work Protocol::boardReset() { return settings(kResetPins); }

Work Protocol::prepare(bool openShutter) const {
    Work w = settings(3);
    if (board()) w = w + kHolderCheck + boardReset() + settings(1);
    if (openShutter) w = w + settings(1);
    w = w + Work{kOutputOnPause, 1, 0};
    // The range search's first reading: range 1, the start voltage, the error flag, a
    // reading; a search that steps down ranges takes more, which the run measures.
    if (autoRange) w = w + settings(2) + Work{0.0, 2, 2};
    return w;
}

Work Protocol::prepareChannel() const {
    Work w = settings(2);
    if (board()) w = w + kHolderCheck + boardReset();
    if (shutter) w = w + settings(1);
    return w + Work{kOutputOnPause, 1, 0};
}

Work Protocol::point() const {
    const double readings = autoRange ? 3.0 : 2.0;
    return {std::max(settle, 0.0), readings, readings};
}

Work Protocol::switchOff(bool closeShutter) const {
    Work w = settings(2);
    if (closeShutter && shutter) w = w + settings(1);
    if (board()) w = w + boardReset();
    return w;
}

Work Protocol::lightTemp(int readings, bool openShutter) const {
    // The readings of temperature and light, the multiplexer and the sensor's start.
    Work w = boardReset() + Work{0.0, 2.0 * readings + 2, 2.0 * readings + 2} + settings(2);
    if (openShutter) w = w + Work{kShutterOpenPause + kShutterClosePause, 2, 0};
    return w;
}

Work Protocol::hold(int pins) const {
    Work w = settings(2);
    if (switching == Automated)
        w = w + boardReset() + settings(pins);
    else if (switching == AutomatedExternal)
        w = w + settings(1);
    return w + Work{kOutputOnPause, 1, 0};
}

void Measured::took(Part& part, double seconds, int n) {
    if (n <= 0 || !std::isfinite(seconds)) return;
    if (part.times == 0) m_seen.push_back(&part);
    part.seconds += std::max(seconds, 0.0);
    part.times += n;
    m_fitted = false;
}

double Measured::expected(const Part& part) const {
    return part.times > 0 ? part.seconds / part.times : atPace(part.floor);
}

double Measured::atPace(const Work& work) const {
    const Pace p = pace();
    return work.waits + work.commands * p.command + work.replies * p.reply;
}

Measured::Pace Measured::pace() const {
    if (m_fitted) return m_pace;
    m_fitted = true;
    // Least squares over the kinds of part seen, each by its mean: seconds beyond the
    // waits = command x commands + reply x replies.
    double cc = 0.0, cr = 0.0, rr = 0.0, cy = 0.0, ry = 0.0;
    for (const Part* part : m_seen) {
        const double y = part->seconds / part->times - part->floor.waits;
        const double c = part->floor.commands, r = part->floor.replies;
        cc += c * c;
        cr += c * r;
        rr += r * r;
        cy += c * y;
        ry += r * y;
    }
    Pace p;
    if (!(cc > 0.0)) {
        p.command = kCommandPause + m_transport;
        return m_pace = p;
    }
    const double det = cc * rr - cr * cr;
    if (det > 1e-9 * cc * rr) {
        p.command = (cy * rr - ry * cr) / det;
        p.reply = (ry * cc - cy * cr) / det;
    } else {
        // Parts alike in their commands and replies: the commands take it all.
        p.command = cy / cc;
    }
    if (p.command < kCommandPause) {
        p.command = kCommandPause;
        p.reply = rr > 0.0 ? (ry - p.command * cr) / rr : 0.0;
    }
    if (p.reply < 0.0) {
        p.reply = 0.0;
        p.command = std::max(kCommandPause, cy / cc);
    }
    return m_pace = p;
}

Sweeps::Sweeps(Measured& measured, std::vector<Sweep> sweeps, const Work& lead, const Work& prepare,
               const Work& point, const Work& switchOff)
    : m_measured(measured), m_sweeps(std::move(sweeps)) {
    m_first.floor = lead + prepare + point;
    m_forward.floor = switchOff + prepare + point;
    m_reverse.floor = point;
    m_point.floor = point;
    m_tail.floor = switchOff;
}

const Part& Sweeps::head(int index) const {
    if (index <= 0) return m_first;
    return m_sweeps[std::size_t(index)].label.reverse ? m_reverse : m_forward;
}

Part& Sweeps::head(int index) { return const_cast<Part&>(std::as_const(*this).head(index)); }

void Sweeps::begin(double t) {
    m_index = -1;
    m_points = 0;
    m_last = t;
}

void Sweeps::point(const SweepRecord& sweep, double t) {
    const int n = int(sweep.voltage.size());
    if (n == 0) return;
    const bool sameSweep = m_index >= 0 && n > m_points &&
                           sweep.label.target == m_sweeps[m_index].label.target &&
                           sweep.label.reverse == m_sweeps[m_index].label.reverse;
    if (sameSweep) {
        m_measured.took(m_point, t - m_last, n - m_points);
    } else if (m_index + 1 < int(m_sweeps.size())) {
        ++m_index;
        m_measured.took(head(m_index), t - m_last);
    }
    m_points = n;
    m_last = t;
}

void Sweeps::end(double t) {
    if (m_index >= 0) m_measured.took(m_tail, t - m_last);
    m_index = int(m_sweeps.size());
    m_last = t;
}

double Sweeps::piecesFrom(int index, int points, double after, double* first) const {
    const double point = m_measured.expected(m_point);
    double total = 0.0;
    bool firstSet = false;
    // `count` pieces of `seconds` each.
    const auto add = [&](double seconds, double count) {
        if (count <= 0.0) return;
        if (!firstSet) *first = seconds;
        firstSet = true;
        total += seconds * count;
    };
    for (int i = std::max(index, 0); i < int(m_sweeps.size()); ++i) {
        const double planned = m_sweeps[std::size_t(i)].points;
        if (i == index) {
            add(point, planned - points);
        } else {
            add(m_measured.expected(head(i)), 1.0);
            add(point, planned - 1.0);
        }
    }
    if (index < int(m_sweeps.size())) add(m_measured.expected(m_tail) + after, 1.0);
    if (!firstSet) *first = 0.0;
    return total;
}

double Sweeps::left(double t, double after) const {
    double first = 0.0;
    const double total = piecesFrom(m_index, m_points, after, &first);
    // The piece under way is expected to end at its usual time; one that runs late takes
    // nothing from the pieces after it.
    const double rest = total - first;
    if (m_index >= int(m_sweeps.size())) return std::max(0.0, after - (t - m_last));
    return std::max(0.0, first - (t - m_last)) + rest;
}

double Sweeps::round() const {
    double first = 0.0;
    return piecesFrom(-1, 0, 0.0, &first);
}

int sweepPointCount(double first, double last, double step) {
    if (!std::isfinite(first) || !std::isfinite(last) || !std::isfinite(step) || step == 0.0) return 0;
    const double span = (last - first) / step;
    if (span < 0.0) return 0;
    if (span > kCountedSteps) return int(std::min(std::floor(span), 1e9)) + 1;
    int n = 0;
    for (double v = first; step > 0.0 ? v <= last : v >= last; v += step) ++n;
    return n;
}

}  // namespace sunvexa::models::runfloor
