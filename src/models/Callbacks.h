// The callbacks through which an engine reports while it runs: messages, the typed
// records of what it measures (base/RunRecords.h), the progress of its work, pixel-change
// requests and the next label. Engines see only this header; the presenters' worker turns
// each callback into a queued Qt signal, the command line's session reads them on the
// measurement's thread.
#pragma once

#include <QString>
#include <functional>

#include "base/LiveSeries.h"
#include "base/RunRecords.h"

namespace sunvexa {

// The named callbacks every measurement function receives. A function may ignore any of
// them; an empty std::function is never called by the engines.
struct Callbacks {
    // A point was added to a sweep (Characterisation, Lifetime, Max Power Point): the sweep
    // so far. A Lifetime pass first sends every label's sweep empty.
    std::function<void(const SweepRecord& sweep)> sweep_callback;
    // A sweep has ended: the whole sweep, with its figures of merit when it completed.
    // Characterisation reports each sweep as it completes; Max Power Point reports every
    // sweep begun once its sweeps are over (completed or not), before the tracking.
    std::function<void(const SweepRecord& sweep)> sweep_end_callback;
    // A reading was added to a pixel's hold (Stabilised Current): the hold so far.
    std::function<void(const StabilisedHold& hold)> hold_callback;
    // A Lifetime pass has ended (completed, or cut short by a stop or a fault).
    std::function<void(const LifetimePass& pass)> pass_callback;
    // A Max Power Point tracking cycle gave a point.
    std::function<void(const TrackingPoint& point)> tracking_callback;
    // One unit of the run's work (a point, a pass) is done: the front ends show the
    // progress again (the progress itself watches the records above).
    std::function<void()> unit_callback;
    std::function<void(const QString& message)> message_callback;
    std::function<void(int pixel)> switch_callback;
    // The next sweep or hold begins (Characterisation: the pixel and direction; Stabilised
    // Current: the pixel).
    std::function<void(const SweepLabel& label)> next_callback;
    // A message the operator must not miss while the run goes on (points without a
    // reading): red in the window's log, on standard error from the command line.
    std::function<void(const QString& message)> warning_callback;
    // A light and temperature reading of a run that keeps its results until it ends
    // (Characterisation, Stabilised Current), as it is taken; the run's result holds the
    // same readings.
    std::function<void(const TempLightRecord& reading)> light_temp_callback;
    // A stretch the run rode through without the instrument has ended (it answered again,
    // or the run ends in it): the files and the journal mark it; no reading stands for it.
    std::function<void(const RunGap& gap)> gap_callback;

    void sweep(const SweepRecord& s) const {
        if (sweep_callback) sweep_callback(s);
    }
    void sweepEnded(const SweepRecord& s) const {
        if (sweep_end_callback) sweep_end_callback(s);
    }
    void hold(const StabilisedHold& h) const {
        if (hold_callback) hold_callback(h);
    }
    void pass(const LifetimePass& p) const {
        if (pass_callback) pass_callback(p);
    }
    void tracked(const TrackingPoint& p) const {
        if (tracking_callback) tracking_callback(p);
    }
    void unitDone() const {
        if (unit_callback) unit_callback();
    }
    void message(const QString& m) const {
        if (message_callback) message_callback(m);
    }
    void switchPixel(int p) const {
        if (switch_callback) switch_callback(p);
    }
    void next(const SweepLabel& l) const {
        if (next_callback) next_callback(l);
    }
    void warning(const QString& m) const {
        if (warning_callback) warning_callback(m);
    }
    void lightTemp(const TempLightRecord& r) const {
        if (light_temp_callback) light_temp_callback(r);
    }
    void gapEnded(const RunGap& g) const {
        if (gap_callback) gap_callback(g);
    }

    // Calls f on each callback, in the order of declaration.
    template <typename F>
    void forEach(F f) {
        forEachPair(*this, *this, [&f](auto& a, const auto&) { f(a); });
    }
    // Calls f(a's callback, b's callback) for each pair of callbacks of the same name.
    template <typename F>
    static void forEachPair(Callbacks& a, const Callbacks& b, F f) {
        f(a.sweep_callback, b.sweep_callback);
        f(a.sweep_end_callback, b.sweep_end_callback);
        f(a.hold_callback, b.hold_callback);
        f(a.pass_callback, b.pass_callback);
        f(a.tracking_callback, b.tracking_callback);
        f(a.unit_callback, b.unit_callback);
        f(a.message_callback, b.message_callback);
        f(a.switch_callback, b.switch_callback);
        f(a.next_callback, b.next_callback);
        f(a.warning_callback, b.warning_callback);
        f(a.light_temp_callback, b.light_temp_callback);
        f(a.gap_callback, b.gap_callback);
    }
};

// One sink that reports to `first`, then to `then`: every callback either has is called,
// in that order. Adding a consumer to a run is one such fan-out.
inline Callbacks fanOut(Callbacks first, const Callbacks& then) {
    Callbacks::forEachPair(first, then, [](auto& a, const auto& b) {
        if (!b) return;
        if (!a) {
            a = b;
            return;
        }
        a = [a, b](const auto&... args) {
            a(args...);
            b(args...);
        };
    });
    return first;
}

}  // namespace sunvexa
