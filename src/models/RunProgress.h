// How far a running measurement is and when it ends, for the tabs' progress bar, the
// window's status bar and title, and the command line's progress line. Widget-free: it
// is fed with the work the engine delivered and reads the time from a Clock, so tests
// drive it on the virtual clock.
//
// A run is described by a RunEstimate made from its settings before it starts (one small
// estimator per mode, below). While it runs, every delivery of work (a measured point, a
// pass) replaces the settings' guess of one unit of work with the pace measured so far,
// so the time left follows what the instrument really takes.
#pragma once

#include <QString>

#include "base/Clock.h"
#include "base/SettingsRecord.h"

namespace sunvexa::models {

// What a run is expected to take.
struct RunEstimate {
    // Units of work the run delivers one by one (points, passes); 0: the run is timed
    // and its length is fixedSeconds alone.
    double units = 0.0;
    // The settings' guess of one unit's time.
    double unitSeconds = 0.0;
    // Units start on a schedule every `period` seconds (0: back to back). A unit that
    // takes longer than the period delays the next ones.
    double period = 0.0;
    // Time that passes whatever the pace: a duration, holds.
    double fixedSeconds = 0.0;

    // The run's length when one unit takes `unit` seconds.
    double totalSeconds(double unit) const;
    double totalSeconds() const { return totalSeconds(unitSeconds); }
    bool known() const { return totalSeconds() > 0.0; }
};

// The estimators, one per mode, from the record the tab or the command line hands to
// the engine. A record the engine would refuse gives an unknown estimate (the progress
// then shows the elapsed time alone).
RunEstimate estimateCharacterisation(const SettingsRecord& record);
RunEstimate estimateLifetime(const SettingsRecord& record);
RunEstimate estimateMaxPowerPoint(const SettingsRecord& record);
RunEstimate estimateStabilised(const SettingsRecord& record);

// "0:05:07", "12:00:00", "3 d 04:00:00" (hours, minutes, seconds; days from 24 h).
QString durationText(double seconds);

class RunProgress {
public:
    explicit RunProgress(const Clock& clock);

    // A new run starts now.
    void start(const RunEstimate& estimate);
    // One unit of work was delivered (a point, a pass).
    void unitDone();
    // Stop was pressed: the time left is no longer meaningful.
    void stopRequested();
    // The run has ended (any way): a completed run shows 100 %.
    void finish(bool completed);

    bool running() const { return m_running; }
    bool stopping() const { return m_running && m_stopping; }
    bool estimated() const { return m_estimate.known() || m_unit > 0.0; }
    double elapsed() const;
    // The expected length of the run with the pace measured so far.
    double expectedTotal() const;
    double secondsLeft() const;
    // 0 to 1; never goes back while the run goes on, and reaches 1 only at its end.
    double fraction() const;
    int percent() const;

    // One line: "Elapsed 0:12:00, 0:48:00 left, ends at 17:48" (the end as local clock
    // time, with the day when it is not today), "Elapsed 0:12:00, stopping…" after Stop,
    // "Elapsed 0:12:00" while nothing can be estimated.
    QString statusText() const;
    // The percentage and the status: "42 % — Elapsed 0:12:00, 0:48:00 left, ends at
    // 17:48" (the status alone while nothing can be estimated).
    QString line() const;

private:
    const Clock* m_clock;
    RunEstimate m_estimate;
    double m_startTime = 0.0;
    double m_endElapsed = 0.0;  // the run's length once it has ended
    double m_unit = 0.0;        // measured time of one unit; 0 until the first delivery
    double m_lastDone = 0.0;    // elapsed time of the last delivery
    int m_done = 0;
    bool m_running = false;
    bool m_stopping = false;
    bool m_completed = false;
    mutable double m_shown = 0.0;  // the largest fraction shown so far
};

}  // namespace sunvexa::models
