// The one check of a run's settings before anything is sent to the instrument, shared by
// the tabs' start and the command line's "run" commands. It holds the record against the
// panels' own limits and item counts (the SettingsFields tables, which the panels are built
// from), so a record the panels could give always passes, and a record they could not
// give (a hand-written profile, a code outside its list, a number that is not finite) is
// refused with the operator's message instead of failing mid-run or at saving time.
#pragma once

#include <QString>

#include "base/SettingsRecord.h"

namespace sunvexa {

// Throws ValueError with the message for the first setting the run could not use. Every
// section of the record is checked that is present: "SYSTEM", "JV", "LIFETIME",
// "STABILISED", "MPPT", "DEVICE"; with automatic saving on, "SAVE" too (the fields, the
// folder, and that every result file's name and path fit the file system).
void checkRunSettings(const SettingsRecord& record);

}  // namespace sunvexa
