// The pieces under the run estimates (RunEstimate.h): the work the engines' protocol
// mandates for each piece of a run, the parts of a run measured as it goes, and the
// sweeps of a pixel list followed point by point.
#pragma once

#include <vector>

#include "base/RunRecords.h"
#include "base/SweepLabel.h"

namespace sunvexa::models::runfloor {

// Work the protocol mandates: waits (seconds), commands sent to the instrument, and the
// commands among them that wait for its reply (readings and queries; what takes an
// instrument its time).
struct Work {
    double waits = 0.0;
    double commands = 0.0;
    double replies = 0.0;

    Work operator+(const Work& other) const {
        return {waits + other.waits, commands + other.commands, replies + other.replies};
    }
    Work operator*(double n) const { return {waits * n, commands * n, replies * n}; }
};

// What the engines do for each piece of a run, as work, with the run's settings.
struct Protocol {
    int switching = 0;  // the switching code (Automated, Automated - External, Manual)
    bool autoRange = false;
    bool shutter = false;
    double settle = 0.0;     // before each reading of a sweep
    double transport = 0.0;  // what the transport adds to each command, at the least

    // Whether the riser board is reset and switched (the two automated codes).
    bool board() const;
    // `n` setting commands, each followed by its 50 ms wait.
    static Work settings(double n);
    // The riser board's reset: pins as inputs, every pixel, the external connector and the
    // channel switch off.
    static Work boardReset();
    // Preparing a pixel for a sweep or hold: range, oversampling, start voltage, the board
    // (holder check, reset, the pixel or external pin), the shutter when `openShutter`, the
    // output on and its 1 s, and the start of the range search when auto-ranging.
    Work prepare(bool openShutter) const;
    // Preparing a channel at the start of a run: range, oversampling, the board, the
    // shutter, the output on and its 1 s.
    Work prepareChannel() const;
    // One point of a sweep: the voltage set with a reading, the settle time, the reading,
    // and the error flag when auto-ranging.
    Work point() const;
    // The output to 0 V and off, the shutter closed when `closeShutter`, the board reset.
    Work switchOff(bool closeShutter) const;
    // A light and temperature reading: the board reset, `readings` of each, the light
    // sensor on and off, with the shutter's waits when `openShutter`.
    Work lightTemp(int readings, bool openShutter) const;
    // A hold at a voltage: range, voltage, the board (reset and `pins` pixels, or the
    // external pin), the output on and its 1 s.
    Work hold(int pins) const;
};

// One kind of piece of a run (preparing a pixel, a point, a switch-off): its floor, and
// what it took each time it was seen.
struct Part {
    Work floor;
    double seconds = 0.0;
    int times = 0;
};

// What the parts of one run took, and the instrument's pace that follows: what a command
// takes (its pause included) and what waiting for a reply adds, fitted to the parts seen
// beyond their waits. Until a part is seen, a command takes its pause and what the
// transport adds to each (`transport`), a reply nothing more.
class Measured {
public:
    explicit Measured(double transport = 0.0) : m_transport(transport) {}

    // `part` was seen `n` times, taking `seconds` in all.
    void took(Part& part, double seconds, int n = 1);
    // What one `part` is expected to take: its mean once seen, else its floor at the pace.
    double expected(const Part& part) const;
    // What `work` takes at the pace.
    double atPace(const Work& work) const;

private:
    struct Pace {
        double command = 0.0;
        double reply = 0.0;
    };
    Pace pace() const;

    double m_transport;
    std::vector<const Part*> m_seen;
    mutable Pace m_pace;
    mutable bool m_fitted = false;
};

// The sweeps of a pixel list in measuring order (Characterisation, one Lifetime pass, the
// initial sweeps of Max Power Point), followed point by point. Each sweep is a head (from
// the last point before it, or from the round's start, to its own first point: the
// switch-off before a forward sweep, its preparation, its first point) and its further
// points; a switch-off ends the last sweep. Operator waits are not in the times given.
class Sweeps {
public:
    struct Sweep {
        SweepLabel label;
        int points = 0;
    };
    // `lead`: what comes before the first sweep's preparation in a round.
    Sweeps(Measured& measured, std::vector<Sweep> sweeps, const Work& lead, const Work& prepare,
           const Work& point, const Work& switchOff);

    // A round of the sweeps begins at t (a Lifetime pass).
    void begin(double t);
    // A point was added to a sweep at t.
    void point(const SweepRecord& sweep, double t);
    // The round ended at t (a Lifetime pass's end).
    void end(double t);
    // The seconds left of the round at t, with `after` more at its end.
    double left(double t, double after = 0.0) const;
    // A whole round.
    double round() const;

private:
    Part& head(int index);
    const Part& head(int index) const;
    // The remaining pieces from the sweep `index` with `points` points: in all, and the
    // first of them in `first`.
    double piecesFrom(int index, int points, double after, double* first) const;

    Measured& m_measured;
    std::vector<Sweep> m_sweeps;
    Part m_first, m_forward, m_reverse, m_point, m_tail;
    int m_index = -1;     // the sweep under way
    int m_points = 0;     // its points so far
    double m_last = 0.0;  // when the last point (or the round's start) came
};

// The points of a sweep from `first` to `last` by `step`, as the engines step them (by
// repeated addition while the voltage has not passed `last`).
int sweepPointCount(double first, double last, double step);

}  // namespace sunvexa::models::runfloor
