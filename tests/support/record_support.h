// Reading a run's typed records in tests: a sweep or hold by its label, and what a
// result holds in measuring order.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include "base/RunRecords.h"

namespace testsupport {

// The sweep of a label ("1", "1 Reverse"); an empty sweep (and a test failure) when the
// result has none.
inline sunvexa::SweepRecord sweepOf(const std::vector<sunvexa::SweepRecord>& sweeps, const QString& label) {
    for (const sunvexa::SweepRecord& s : sweeps)
        if (s.label.text() == label) return s;
    ADD_FAILURE() << "no sweep " << label.toStdString();
    return sunvexa::SweepRecord();
}
inline sunvexa::SweepRecord sweepOf(const sunvexa::MeasuredRun& run, const QString& label) {
    return sweepOf(run.sweeps, label);
}

// The hold of a pixel; an empty hold (and a test failure) when the result has none.
inline sunvexa::StabilisedHold holdOf(const sunvexa::MeasuredRun& run, long long pixel) {
    for (const sunvexa::StabilisedHold& h : run.holds)
        if (h.pixel == pixel) return h;
    ADD_FAILURE() << "no hold of pixel " << pixel;
    return sunvexa::StabilisedHold();
}

// What a result holds: "light_temp" for its light and temperature readings, then the
// sweep labels or hold pixels in measuring order.
inline QStringList contentsOf(const sunvexa::MeasuredRun& run) {
    QStringList out;
    if (run.lightTemp) out << "light_temp";
    for (const sunvexa::SweepRecord& s : run.sweeps) out << s.label.text();
    for (const sunvexa::StabilisedHold& h : run.holds) out << QString::number(h.pixel);
    return out;
}

// What a Lifetime pass holds: its sweep labels in measuring order, then "stats" for its
// light and temperature reading.
inline QStringList contentsOf(const sunvexa::LifetimePass& pass) {
    QStringList out;
    for (const sunvexa::SweepRecord& s : pass.sweeps) out << s.label.text();
    if (pass.stats) out << "stats";
    return out;
}

}  // namespace testsupport
