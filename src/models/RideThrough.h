// Riding through drop-outs of the instrument, for the engines that run long enough to meet
// them (Lifetime, Max Power Point): an option of the run ("ride_through" in the mode's
// settings section, minutes; absent or 0: off, and the run ends at the failure as it
// always has). When the instrument stops answering it is asked again after 1 s, 2 s,
// 4 s ... (at most 60 s apart) for at most the set time; the stretch is a gap of the run,
// with no reading standing for it.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/SettingsRecord.h"
#include "models/Callbacks.h"
#include "models/RunControl.h"
#include "models/RunOutcome.h"

namespace sunvexa::models {

// The ride-through time of a settings section in seconds (0: off); throws ValueError for
// a time that is not finite or below 0.
double rideThroughSeconds(const SettingsSection& section);

// Asks the instrument again until `reconnect` returns (it throws Error while the instrument
// is gone; it sets the hold again and returns what the cell is held at, for the log; it ends
// with a command the instrument must answer, since set-commands have no reply), for
// at most `limit` seconds or until the stop flag is set. The stretch goes to `gaps`
// (seconds from `startTime`) either way, from `since` (the clock's time of the first
// command left unanswered; absent: now); true when the instrument is back.
bool rideOut(RunControl& control, const Callbacks& callbacks, double limit, double startTime,
             const QString& cause, const std::function<QString()>& reconnect, std::vector<RunGap>& gaps,
             std::optional<double> since = std::nullopt);

}  // namespace sunvexa::models
