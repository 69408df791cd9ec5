// What a run is expected to take, for RunProgress. One estimator per mode makes it from
// the record the tab or the command line hands to the engine; the engine's reports then
// move it on while the run goes.
//
// An estimate starts from the protocol's floor: the waits the engines must make and the
// exchanges with the instrument, per point, per pixel, per pass, per tracking cycle. What
// the run measures replaces the floor part by part: a part seen once is expected to take
// what it took (on average), and a part not yet seen takes its floor with its exchanges at
// the pace measured so far. The mode's schedule (a pass every interval, delayed by a pass
// that outlasts it; a hold of a set length per pixel; tracking for a duration) is applied
// to those parts.
//
// Times are seconds of the run's own work since it began: RunProgress leaves out the time
// spent waiting for the operator, so a slow hand never counts as the instrument's pace.
#pragma once

#include <memory>

#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "base/SweepLabel.h"

namespace sunvexa::models {

class RunEstimate {
public:
    virtual ~RunEstimate() = default;

    // The seconds of work left at work time `t`.
    virtual double secondsLeft(double t) const = 0;

    // The engine's reports, each at work time (the second argument): a point added to a
    // sweep (a Lifetime pass first sends each sweep empty), a sweep ended (Max Power Point
    // delivers its initial sweeps together, before the tracking), the end of a Lifetime
    // pass, a reading added to a Stabilised hold, a tracking point.
    virtual void sweepPoint(const SweepRecord&, double) {}
    virtual void sweepEnded(const SweepRecord&, double) {}
    virtual void passEnded(double) {}
    virtual void holdReading(const StabilisedHold&, double) {}
    virtual void tracked(const TrackingPoint&, double) {}
};

// The estimators, one per mode. A record the engine would refuse gives none (the progress
// then shows the elapsed time alone).
using Estimator = std::unique_ptr<RunEstimate> (*)(const SettingsRecord& record);
std::unique_ptr<RunEstimate> estimateCharacterisation(const SettingsRecord& record);
std::unique_ptr<RunEstimate> estimateLifetime(const SettingsRecord& record);
std::unique_ptr<RunEstimate> estimateMaxPowerPoint(const SettingsRecord& record);
std::unique_ptr<RunEstimate> estimateStabilised(const SettingsRecord& record);

}  // namespace sunvexa::models
