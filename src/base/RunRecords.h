// The typed records of a run: what the engines report while they measure and return when
// they end, and what the result files, plots, progress and run record read. Labels are
// data (SweepLabel) and are made text only where text is written; a figure that could not
// be determined says so.
#pragma once

#include <QStringList>
#include <QVariant>
#include <QVector>
#include <optional>
#include <vector>

#include "base/LiveSeries.h"
#include "base/SweepLabel.h"

namespace sunvexa {

// One figure of merit. A figure that could not be determined is the integer 0 in files
// ("0", where a computed zero is "0.0").
struct Figure {
    double value = 0.0;
    bool determined = true;

    static Figure undetermined() { return Figure{0.0, false}; }
    operator double() const { return value; }
    // qlonglong 0 when undetermined, else the double.
    QVariant toVariant() const;
    bool operator==(const Figure& o) const { return value == o.value && determined == o.determined; }
};

// The nine figures of merit of a sweep, in this order: pce, ff, jsc, voc, p_max, p_max_v,
// p_max_j, shunt, series.
struct MetricMap {
    Figure pce, ff, jsc, voc, p_max, p_max_v, p_max_j, shunt, series;

    static const QStringList& keys();
    // The nine figures in the order of keys().
    std::vector<Figure> inOrder() const;
    // The figure under a key; throws ValueError for an unknown key.
    const Figure& operator[](const QString& key) const;
    // The same figures with every one that has no finite value (a flat fit gives an
    // infinite resistance, points near the limits of a double overflow) made undetermined,
    // so no result holds "inf" or "nan"; the keys changed are added to *changed.
    MetricMap finiteOnly(QStringList* changed = nullptr) const;
    bool operator==(const MetricMap& o) const;
};

// A light and temperature reading through the riser board.
struct TempLightRecord {
    QVector<QVariant> light;  // lux as double; readings above 400000000 are stored as 0.0
    // degrees Celsius as formatted: a double for a number reply, the reply's text
    // (QString) otherwise, a QVariantList for an array reply, null for no reply
    QVector<QVariant> temp;
    std::optional<double> time;  // seconds since startTime, when one was given
    bool interrupted = false;    // cut short by a stop: fewer readings than asked

    // The readings of `later` after these.
    void append(const TempLightRecord& later) {
        light += later.light;
        temp += later.temp;
    }
};

// One sweep of a pixel (or of a tracking target): its label, the points so far in
// measuring order, its figures of merit once it is complete, and, in a run that times its
// sweeps (Lifetime), when it began in seconds since the run began. A point the instrument
// gave no reading for keeps its place in the series (its set voltage, current 0, as the
// data files write it) and is listed in `unread`: it is no measurement, and plots and
// figures leave it out.
struct SweepRecord {
    SweepLabel label;
    Series voltage;
    Series current_density;
    std::optional<MetricMap> figures;
    std::optional<double> time;
    std::vector<int> unread{};  // indices, ascending
};

// One Lifetime pass: the sweep of every label in measuring order (a pass cut short has
// fewer, its last one possibly partial), and the light and temperature reading before
// the sweeps when the riser board switches (one reading, timed).
struct LifetimePass {
    std::optional<TempLightRecord> stats;
    std::vector<SweepRecord> sweeps;

    bool isEmpty() const { return !stats && sweeps.empty(); }
    // Replaces the sweep of the same label, or adds it after the others.
    void put(const SweepRecord& sweep);
};

// One tracking point of a target (Max Power Point) after a perturb-and-observe cycle: the
// tracked power's magnitude, voltage (operator's sign) and current density, and on the
// riser board the light and temperature reading taken in the cycle (timed from the start
// of the tracking).
struct TrackingPoint {
    QString target;        // "Pixel 3", "smu1"
    double time = 0.0;     // s since the tracking began
    double p_max = 0.0;    // W/cm²
    double p_max_v = 0.0;  // V
    double p_max_j = 0.0;  // A/cm²
    std::optional<TempLightRecord> stats;
};

// One pixel's hold at the set voltage: the readings so far, with their time stamps in
// seconds since the hold began, and when it began in seconds from the run's start (what
// places the run's gaps among its readings).
struct StabilisedHold {
    long long pixel = 0;
    Series time;
    Series voltage;
    Series current_density;
    double began{};
};

// A stretch in which the instrument did not answer and the run rode through it (riding
// through drop-outs on): seconds from the run's start, and what showed it was gone. No
// reading stands for the stretch.
struct RunGap {
    double from = 0.0;
    double to = 0.0;  // when it answered again, or the run ended
    QString cause;
};

// What a run that keeps its results until it ends measured (Characterisation: sweeps;
// Stabilised Current: holds), in measuring order, with the light and temperature
// readings of a run on the riser board, and the gaps it rode through (seconds from the
// run's start).
struct MeasuredRun {
    std::optional<TempLightRecord> lightTemp;
    std::vector<SweepRecord> sweeps;
    std::vector<StabilisedHold> holds;
    std::vector<RunGap> gaps{};

    bool isEmpty() const { return !lightTemp && sweeps.empty() && holds.empty(); }
    // Replaces the sweep of the same label, or adds it after the others.
    void put(const SweepRecord& sweep);
    // Replaces the hold of the same pixel, or adds it after the others.
    void put(const StabilisedHold& hold);
};

// Registers the records with Qt's meta-type system (for queued signals); idempotent and
// thread-safe.
void registerRunRecordTypes();

}  // namespace sunvexa

Q_DECLARE_METATYPE(sunvexa::SweepLabel)
Q_DECLARE_METATYPE(sunvexa::SweepRecord)
Q_DECLARE_METATYPE(sunvexa::StabilisedHold)
Q_DECLARE_METATYPE(sunvexa::LifetimePass)
Q_DECLARE_METATYPE(sunvexa::TrackingPoint)
Q_DECLARE_METATYPE(sunvexa::MeasuredRun)
Q_DECLARE_METATYPE(sunvexa::RunGap)
