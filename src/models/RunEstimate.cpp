#include "models/RunEstimate.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/Errors.h"
#include "kestrune/Device.h"
#include "models/ChannelControl.h"
#include "models/RunFloor.h"
#include "models/SweepSettings.h"

namespace sunvexa::models {

namespace {

using runfloor::Measured;
using runfloor::Part;
using runfloor::Protocol;
using runfloor::Sweeps;
using runfloor::Work;

// The light and temperature reading that opens and closes a run on the riser board takes
// this many readings of each; the one of a Lifetime pass or a tracking cycle takes one.
constexpr int kRunReadings = 10;
// The perturbations a tracking step tries before it settles: one up and one down.
constexpr double kPerturbations = 2;
// Schedules computed pass by pass stop after this many passes (a run that needs more
// follows a steady pattern, which is computed at once).
constexpr int kScheduleSteps = 100000;

// The protocol of a run: its switching, range and transport.
Protocol protocolOf(const SettingsRecord& record, long long switching) {
    const SettingsSection& system = record.section(QStringLiteral("SYSTEM"));
    Protocol p;
    p.switching = int(switching);
    p.autoRange = system.toInt(QStringLiteral("i_range")) == 0;
    p.transport = kestrune::transportSeconds(system.toText(QStringLiteral("address")));
    return p;
}

// The protocol of a run that sweeps, with the shutter and settle of its record.
Protocol sweepProtocol(const SettingsRecord& record, long long switching) {
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    Protocol p = protocolOf(record, switching);
    p.shutter = jv.toInt(QStringLiteral("shutter")) != 0;
    p.settle = jv.toDouble(QStringLiteral("settle_time"));
    return p;
}

// The sweeps of `targets` in measuring order: each forward, then back with hysteresis.
std::vector<Sweeps::Sweep> sweepsOf(const SettingsRecord& record, const QStringList& targets) {
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    const bool inverted = record.section(QStringLiteral("DEVICE")).toInt(QStringLiteral("inverted")) == 1;
    const SweepRange r = sweepRange(jv, inverted);
    const int forward = runfloor::sweepPointCount(r.start_v, r.end_v, r.inc_v);
    const int back = runfloor::sweepPointCount(r.end_v, r.start_v, -r.inc_v);
    const bool hysteresis = jv.toInt(QStringLiteral("hysteresis")) != 0;
    std::vector<Sweeps::Sweep> sweeps;
    for (const QString& target : targets) {
        sweeps.push_back({SweepLabel::forward(target), forward});
        if (hysteresis) sweeps.push_back({SweepLabel::back(target), back});
    }
    return sweeps;
}

QStringList pixelTargets(const SettingsRecord& record) {
    QStringList targets;
    for (long long p : record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")))
        targets << QString::number(p);
    return targets;
}

Work runLightReading(const Protocol& p) {
    return p.switching == Automated ? p.lightTemp(kRunReadings, p.shutter) : Work{};
}

// Characterisation: the light reading on the riser board, the sweeps of every pixel, and
// the closing light reading with its switch-off.
class CharacterisationEstimate final : public RunEstimate {
public:
    CharacterisationEstimate(const Protocol& p, std::vector<Sweeps::Sweep> sweeps)
        : m_measured(p.transport),
          m_sweeps(m_measured, std::move(sweeps), runLightReading(p), p.prepare(p.shutter), p.point(),
                   p.switchOff(true)),
          m_closing(p.switching == Automated ? runLightReading(p) + p.switchOff(true) : Work{}) {}

    double secondsLeft(double t) const override { return m_sweeps.left(t, m_measured.atPace(m_closing)); }
    void sweepPoint(const SweepRecord& sweep, double t) override { m_sweeps.point(sweep, t); }

private:
    Measured m_measured;
    Sweeps m_sweeps;
    Work m_closing;
};

// Lifetime: the channel prepared, then passes due every interval from the start while the
// duration lasts. A pass is the light reading on the riser board and the sweeps of every
// pixel; with an interval the cells are held after it. A pass that outlasts the interval
// delays the next, which then starts after the hold; the schedule does not shift. A pass
// begins only while the one before began within the duration, and one waiting for its due
// time after the duration never begins: the run then ends at the duration.
class LifetimeEstimate final : public RunEstimate {
public:
    LifetimeEstimate(const Protocol& p, std::vector<Sweeps::Sweep> sweeps, int pixels, double duration,
                     double interval)
        : m_measured(p.transport),
          m_pass(m_measured, std::move(sweeps), Work{}, p.prepare(false), p.point(), p.switchOff(false)),
          m_opening(p.prepareChannel()),
          m_stats(p.switching == Automated ? p.lightTemp(1, false) : Work{}),
          m_hold(interval > 0.0 ? p.hold(pixels) : Work{}),
          m_closing(p.switchOff(true)),
          m_duration(duration),
          m_interval(interval) {}

    void sweepPoint(const SweepRecord& sweep, double t) override {
        if (!sweep.voltage.empty()) {
            m_pass.point(sweep, t);
        } else if (!m_inPass) {
            // A pass announces its sweeps empty after its light reading.
            m_inPass = true;
            m_passStart = t - m_measured.atPace(m_stats);
            m_pass.begin(t);
        }
    }
    void passEnded(double t) override {
        m_pass.end(t);
        m_inPass = false;
        ++m_passes;
        m_lastEnd = t;
    }
    double secondsLeft(double t) const override;

private:
    // The run's end when the last pass began at `lastStart`, the cells are held until
    // `holdEnd` and pass number `next` (from 0) comes next.
    double scheduleEnd(double lastStart, double holdEnd, double next) const;

    Measured m_measured;
    Sweeps m_pass;
    Work m_opening, m_stats, m_hold, m_closing;
    double m_duration, m_interval;
    bool m_inPass = false;
    int m_passes = 0;          // passes ended
    double m_passStart = 0.0;  // when the last pass began (before its light reading)
    double m_lastEnd = 0.0;    // when the last pass ended
};

double LifetimeEstimate::secondsLeft(double t) const {
    const double hold = m_measured.atPace(m_hold);
    // Passes run only with a duration.
    if (!(m_duration > 0.0))
        return std::max(0.0, m_measured.atPace(m_opening) - t) + m_measured.atPace(m_closing);
    double end = 0.0;
    if (m_inPass) {
        end = scheduleEnd(m_passStart, t + m_pass.left(t) + hold, m_passes + 1);
    } else if (m_passes == 0) {
        const double start = std::max(t, m_measured.atPace(m_opening));
        end = scheduleEnd(start, start + m_measured.atPace(m_stats) + m_pass.round() + hold, 1);
    } else {
        end = scheduleEnd(m_passStart, std::max(t, m_lastEnd + hold), m_passes);
    }
    return std::max(0.0, end - t);
}

double LifetimeEstimate::scheduleEnd(double lastStart, double holdEnd, double next) const {
    const double d = m_duration, interval = m_interval;
    // From one pass's start to the end of its hold.
    const double cycle = m_measured.atPace(m_stats) + m_pass.round() + m_measured.atPace(m_hold);
    const double closing = m_measured.atPace(m_closing);
    for (int step = 0; step < kScheduleSteps && lastStart < d; ++step) {
        double start = holdEnd;
        const double due = next * interval;
        if (interval > 0.0 && holdEnd < due) {
            // The next pass waits for its due time; the duration may end the wait first.
            if (due > d + 1e-9) return std::max(holdEnd, d) + closing;
            // Passes that fit their interval keep to it: the last is the last one due.
            if (cycle <= interval) next = std::max(next, std::floor(d / interval + 1e-9));
            start = next * interval;
        } else if (cycle >= interval && cycle > 0.0) {
            // Passes that outlast the interval follow back to back until one has begun at
            // or after the duration.
            const double more = std::max(0.0, std::ceil((d - start) / cycle - 1e-9));
            start += more * cycle;
            next += more;
        }
        lastStart = start;
        holdEnd = start + cycle;
        next += 1.0;
    }
    return holdEnd + closing;
}

// Max Power Point: every channel prepared, the initial sweeps of every target, every
// target held at its power, then tracking cycles (each target perturbed and held) while
// the duration lasts, one due `interval` after the last ended; the last cycle begun within
// the duration completes. The switch-off of every channel ends the run.
class MaxPowerPointEstimate final : public RunEstimate {
public:
    MaxPowerPointEstimate(const Protocol& p, std::vector<Sweeps::Sweep> sweeps, const QStringList& targets,
                          int channels, double trackingSettle, double duration, double interval)
        : m_measured(p.transport),
          m_sweeps(m_measured, std::move(sweeps), p.prepareChannel() * channels, p.prepare(false), p.point(),
                   p.switchOff(false) * channels),
          m_targets(targets),
          m_closing(p.switchOff(true) * channels),
          m_duration(duration),
          m_interval(interval) {
        const int pins = p.switching == Automated ? 1 : 0;
        const Work settle{std::max(trackingSettle, 0.0), 0.0, 0.0};
        const Work reading = settle + p.point();
        Work target = reading + (p.hold(pins) + reading) * kPerturbations + p.hold(pins);
        if (p.switching == Automated) target = target + p.lightTemp(1, false);
        m_cycle.floor = target * targets.size();
        m_holds = p.hold(pins) * targets.size();
    }

    void sweepPoint(const SweepRecord& sweep, double t) override { m_sweeps.point(sweep, t); }
    void sweepEnded(const SweepRecord&, double t) override {
        // The sweeps are delivered as the holds that start the tracking begin.
        if (m_holdsFrom < 0.0) m_holdsFrom = t;
    }
    void tracked(const TrackingPoint& point, double t) override;
    double secondsLeft(double t) const override;

private:
    void cycleEnded(double t);

    Measured m_measured;
    Sweeps m_sweeps;
    QStringList m_targets;
    Part m_cycle;
    Work m_holds, m_closing;
    double m_duration, m_interval;
    double m_holdsFrom = -1.0;  // when the holds before the tracking began
    bool m_tracking = false;
    double m_trackingStart = 0.0;
    double m_cycleStart = 0.0;  // when the cycle under way began, or the next is due
    double m_cycleEnd = 0.0;    // when the last cycle ended
    int m_lastTarget = -1;      // the last target reported in the cycle under way
    double m_lastPoint = 0.0;
};

void MaxPowerPointEstimate::tracked(const TrackingPoint& point, double t) {
    if (!m_tracking) {
        m_tracking = true;
        m_trackingStart = t - point.time;
        m_cycleStart = m_cycleEnd = m_trackingStart;
    }
    const int index = int(m_targets.indexOf(point.target));
    // A cycle whose last target gave no point ended with the point before.
    if (m_lastTarget >= 0 && index <= m_lastTarget) cycleEnded(m_lastPoint);
    m_lastTarget = index;
    m_lastPoint = t;
    if (index < 0 || index == int(m_targets.size()) - 1) cycleEnded(t);
}

void MaxPowerPointEstimate::cycleEnded(double t) {
    m_measured.took(m_cycle, t - m_cycleStart);
    m_cycleEnd = t;
    m_cycleStart = t + m_interval;
    m_lastTarget = -1;
}

double MaxPowerPointEstimate::secondsLeft(double t) const {
    const double cycle = m_measured.expected(m_cycle);
    double start = m_cycleStart, lastEnd = m_cycleEnd, trackingStart = m_trackingStart;
    if (!m_tracking) {
        const double holds = m_measured.atPace(m_holds);
        trackingStart = m_holdsFrom >= 0.0 ? m_holdsFrom + holds : t + m_sweeps.left(t, holds);
        start = lastEnd = trackingStart;
    }
    const double trackingEnd = trackingStart + m_duration;
    // The cycles begun before the tracking's end, one every cycle and interval from the
    // one under way (or due); the run goes on at least until the tracking's end.
    double end = std::max(lastEnd, trackingEnd);
    if (start < trackingEnd) {
        const double period = cycle + m_interval;
        const double more =
            period > 0.0 ? std::max(0.0, std::ceil((trackingEnd - start) / period - 1e-9) - 1.0) : 0.0;
        end = std::max(start + more * period + cycle, trackingEnd);
    }
    return std::max(end, t) - t + m_measured.atPace(m_closing);
}

// Stabilised Current: the light reading on the riser board, then each pixel prepared, held
// with readings due every interval until one is taken at or after the duration, and
// switched off.
class StabilisedEstimate final : public RunEstimate {
public:
    StabilisedEstimate(const Protocol& p, int pixels, double duration, double interval)
        : m_measured(p.transport), m_pixels(pixels), m_duration(duration), m_interval(interval) {
        const Work prepare = p.prepare(p.shutter) + kReading;
        m_first.floor = runLightReading(p) + prepare;
        m_next.floor = p.switchOff(true) + prepare;
        m_tail.floor = p.switchOff(true);
    }

    void holdReading(const StabilisedHold& hold, double t) override;
    double secondsLeft(double t) const override;

private:
    static constexpr Work kReading{0.0, 1.0, 1.0};
    // From the first reading's end to the last's: the first reading due at or after the
    // duration, readings `spacing` apart when they cannot keep to the interval.
    double holdLength(double from, double spacing) const;
    double spacing() const { return m_spacing > 0.0 ? m_spacing : m_measured.atPace(kReading); }

    Measured m_measured;
    Part m_first, m_next, m_tail;
    int m_pixels;
    double m_duration, m_interval;
    int m_index = -1;        // the pixel held (or last held)
    long long m_pixel = 0;   // its number
    double m_anchor = 0.0;   // a reading stamped s ends at m_anchor + s
    double m_stamp = 0.0;    // the last reading's stamp
    double m_spacing = 0.0;  // between readings of the hold, measured
    double m_last = 0.0;     // when the last reading came
};

void StabilisedEstimate::holdReading(const StabilisedHold& hold, double t) {
    if (hold.time.empty()) return;
    const std::size_t n = hold.time.size();
    const double stamp = hold.time.back();
    if (n == 1 || hold.pixel != m_pixel) {
        m_measured.took(m_index < 0 ? m_first : m_next, t - m_last);
        ++m_index;
        m_pixel = hold.pixel;
        m_anchor = t - stamp;
    } else {
        m_spacing = (stamp - hold.time[0]) / double(n - 1);
    }
    m_stamp = stamp;
    m_last = t;
}

double StabilisedEstimate::holdLength(double from, double spacing) const {
    if (!(m_duration > from)) return from;
    if (m_interval >= spacing && m_interval > 0.0)
        return std::ceil(m_duration / m_interval - 1e-9) * m_interval;
    return spacing > 0.0 ? from + std::ceil((m_duration - from) / spacing - 1e-9) * spacing : m_duration;
}

double StabilisedEstimate::secondsLeft(double t) const {
    const double full = holdLength(0.0, spacing());
    const double next = m_measured.expected(m_next) + full;
    const double tail = m_measured.expected(m_tail);
    const double since = t - m_last;
    if (m_index < 0)
        return std::max(0.0, m_measured.expected(m_first) - since) + full + (m_pixels - 1) * next + tail;
    const int after = std::max(0, m_pixels - 1 - m_index);
    if (m_stamp < m_duration) {
        const double holdEnd = m_anchor + holdLength(m_stamp, spacing());
        return std::max(0.0, holdEnd - t) + after * next + tail;
    }
    // Between holds: the switch-off and the next pixel's preparation, or the last switch-off.
    if (after == 0) return std::max(0.0, tail - since);
    return std::max(0.0, m_measured.expected(m_next) - since) + full + (after - 1) * next + tail;
}

// Runs an estimator, giving none for a record it cannot read.
template <typename F>
std::unique_ptr<RunEstimate> guarded(F estimate) {
    try {
        return estimate();
    } catch (const Error&) {
        return nullptr;
    }
}

bool finiteAndNotNegative(double value) { return std::isfinite(value) && value >= 0.0; }

}  // namespace

std::unique_ptr<RunEstimate> estimateCharacterisation(const SettingsRecord& record) {
    return guarded([&]() -> std::unique_ptr<RunEstimate> {
        const Protocol p = sweepProtocol(
            record, record.section(QStringLiteral("DEVICE")).toInt(QStringLiteral("switching")));
        const QStringList pixels = pixelTargets(record);
        if (pixels.isEmpty() || !finiteAndNotNegative(p.settle)) return nullptr;
        return std::make_unique<CharacterisationEstimate>(p, sweepsOf(record, pixels));
    });
}

std::unique_ptr<RunEstimate> estimateLifetime(const SettingsRecord& record) {
    return guarded([&]() -> std::unique_ptr<RunEstimate> {
        const SettingsSection& life = record.section(QStringLiteral("LIFETIME"));
        const Protocol p = sweepProtocol(
            record, record.section(QStringLiteral("DEVICE")).toInt(QStringLiteral("switching")));
        const QStringList pixels = pixelTargets(record);
        const double duration = life.toDouble(QStringLiteral("duration")) * 3600.0;
        const double interval = life.toDouble(QStringLiteral("interval")) * 60.0;
        if (pixels.isEmpty() || !finiteAndNotNegative(p.settle) || !finiteAndNotNegative(duration) ||
            !finiteAndNotNegative(interval))
            return nullptr;
        return std::make_unique<LifetimeEstimate>(p, sweepsOf(record, pixels), int(pixels.size()), duration,
                                                  interval);
    });
}

std::unique_ptr<RunEstimate> estimateMaxPowerPoint(const SettingsRecord& record) {
    return guarded([&]() -> std::unique_ptr<RunEstimate> {
        const SettingsSection& device = record.section(QStringLiteral("DEVICE"));
        const SettingsSection& mppt = record.section(QStringLiteral("MPPT"));
        const long long systemType = device.toInt(QStringLiteral("system_type"));
        const Protocol p = sweepProtocol(record, systemType);
        const QStringList targets = device.toTextList(QStringLiteral("measurement_targets"));
        const int channels =
            systemType == Automated ? 1 : int(device.toTextList(QStringLiteral("channels")).size());
        const double settle = mppt.toDouble(QStringLiteral("settle_time"));
        const double duration = mppt.toDouble(QStringLiteral("duration")) * 3600.0;
        const double interval = mppt.toDouble(QStringLiteral("interval"));
        if (targets.isEmpty() || channels == 0 || !finiteAndNotNegative(p.settle) ||
            !finiteAndNotNegative(duration) || !finiteAndNotNegative(interval) || !std::isfinite(settle))
            return nullptr;
        return std::make_unique<MaxPowerPointEstimate>(p, sweepsOf(record, targets), targets, channels,
                                                       settle, duration, interval);
    });
}

std::unique_ptr<RunEstimate> estimateStabilised(const SettingsRecord& record) {
    return guarded([&]() -> std::unique_ptr<RunEstimate> {
        const SettingsSection& stab = record.section(QStringLiteral("STABILISED"));
        Protocol p =
            protocolOf(record, record.section(QStringLiteral("DEVICE")).toInt(QStringLiteral("switching")));
        p.shutter = stab.toInt(QStringLiteral("shutter")) != 0;
        const int pixels = int(pixelTargets(record).size());
        const double duration = stab.toDouble(QStringLiteral("duration")) * 60.0;
        const double interval = stab.toDouble(QStringLiteral("interval"));
        if (pixels == 0 || !finiteAndNotNegative(duration) || !finiteAndNotNegative(interval)) return nullptr;
        return std::make_unique<StabilisedEstimate>(p, pixels, duration, interval);
    });
}

}  // namespace sunvexa::models
