// A long Lifetime run as the command line makes it, on a virtual clock that keeps no
// record of its waits, against the simulated instrument in-process: the real result files
// and the journal in a folder, riding through the stretches in which the instrument is
// silent. Shared by the test of a 1000-hour run and the benchmark of its memory.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "base/SettingsRecord.h"
#include "models/RunOutcome.h"

namespace testsupport {

struct LongLifetimeRun {
    // --- What to run ---
    QString folder;                // the save folder (device label "cell")
    double hours = 1000.0;         // duration
    double intervalMinutes = 300;  // between passes
    double rideThroughMinutes = 30.0;
    // [from, to) in seconds from the run's start: the instrument answers nothing.
    std::vector<std::pair<double, double>> silences;
    // After each pass reached the files and the journal: hours since the start.
    std::function<void(double hours)> afterPass;
    // Changes to the run's settings (by default pixel 1, 0 V to 0.2 V by 0.1 V, riser board).
    std::function<void(sunvexa::SettingsRecord&)> adjust;

    // --- What the run delivered ---
    struct Pass {
        double statsTime = -1.0;             // of its light and temperature reading (s)
        std::vector<double> completedTimes;  // of its completed sweeps, each a metric row
        bool hasSweeps = false;              // a J-V file of its own
    };
    std::vector<Pass> passes;
    sunvexa::models::RunOutcome outcome;
    QStringList red;       // messages shown in red
    QStringList warnings;  // the engine's warnings
    QStringList files;     // the result files on disk at the end
    QString record;        // the run record written at the end
    QString journal;       // the journal's path
    bool filesComplete = false;

    // Runs it to its end.
    void run();
};

}  // namespace testsupport
