// The callbacks through which an engine reports while it runs: messages, live data,
// figures of merit, pixel-change requests and the next label. Engines see only this
// header; the presenters' worker turns each callback into a queued Qt signal.
#pragma once

#include <QString>
#include <functional>

#include "base/LiveSeries.h"

namespace sunvexa {

// The six named callbacks every measurement function receives. A function may ignore
// any of them; an empty std::function is never called by the engines.
struct Callbacks {
    std::function<void(const QString& message)> message_callback;
    std::function<void(const DataMap& data)> data_callback;
    std::function<void(const QString& label, const DataMap& map)> metric_callback;
    std::function<void(int pixel)> switch_callback;
    std::function<void(const QString& label)> next_callback;
    // A message the operator must not miss while the run goes on (points without a
    // reading): red in the window's log, on standard error from the command line.
    std::function<void(const QString& message)> warning_callback;

    void message(const QString& m) const {
        if (message_callback) message_callback(m);
    }
    void data(const DataMap& d) const {
        if (data_callback) data_callback(d);
    }
    void metric(const QString& l, const DataMap& m) const {
        if (metric_callback) metric_callback(l, m);
    }
    void switchPixel(int p) const {
        if (switch_callback) switch_callback(p);
    }
    void next(const QString& l) const {
        if (next_callback) next_callback(l);
    }
    void warning(const QString& m) const {
        if (warning_callback) warning_callback(m);
    }
};

}  // namespace sunvexa
