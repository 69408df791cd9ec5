// How far a running measurement is and when it ends, for the tabs' progress bar, the
// window's status bar and title, and the command line's progress line. Widget-free: it
// watches the engine's reports through watch() and reads the time from a Clock, so tests
// drive it on the virtual clock.
//
// A run is described by a RunEstimate made from its settings before it starts (one
// estimator per mode, RunEstimate.h); every report of the engine moves the estimate on.
// The time the run waits for the operator to connect a pixel is no work of the run: while
// it lasts the progress says so and stands still, and it never counts as the run's pace.
// The percentage always agrees with the time left: elapsed / (elapsed + left).
//
// Threads: the reports come on the measurement's thread, everything else on the front
// end's; each call takes the progress's lock.
#pragma once

#include <QString>
#include <memory>
#include <mutex>

#include "base/Clock.h"
#include "models/Callbacks.h"
#include "models/RunEstimate.h"

namespace sunvexa::models {

// "0:05:07", "12:00:00", "3 d 04:00:00" (hours, minutes, seconds; days from 24 h).
QString durationText(double seconds);

class RunProgress {
public:
    explicit RunProgress(const Clock& clock);

    // A new run starts now; without an estimate the progress shows the elapsed time alone.
    void start(std::unique_ptr<RunEstimate> estimate);
    // The sink through which the run's reports reach the progress (any thread; valid as
    // long as the progress).
    Callbacks watch();
    // The operator has connected the pixel the run waited for.
    void pixelConnected();
    // Stop was pressed: the time left is no longer meaningful.
    void stopRequested();
    // The run has ended (any way): a completed run shows 100 %.
    void finish(bool completed);

    bool running() const;
    bool stopping() const;
    bool estimated() const;
    // The pixel the run waits for the operator to connect; 0 when it does not wait.
    int waitingForPixel() const;
    double elapsed() const;
    double secondsLeft() const;
    // elapsed / (elapsed + left) in percent while the run goes on, at most 99; it stands
    // still while the run waits for the operator and from Stop on; 100 only for a
    // completed run.
    int percent() const;

    // One line: "Elapsed 0:12:00, 0:48:00 left, ends at 17:48" (the end as local clock
    // time, with the day when it is not today), "Elapsed 0:12:00, waiting for pixel 3"
    // while the run waits for the operator, "Elapsed 0:12:00, stopping…" after Stop,
    // "Elapsed 0:12:00" while nothing can be estimated.
    QString statusText() const;
    // The percentage and the status: "42 % — Elapsed 0:12:00, 0:48:00 left, ends at
    // 17:48" (the status alone while nothing can be estimated).
    QString line() const;

private:
    // The callers hold the lock.
    double elapsedLocked() const;
    double workTimeLocked() const;
    double secondsLeftLocked() const;
    double fractionLocked() const;
    int percentLocked() const;
    QString statusTextLocked() const;
    void endWaitLocked();
    // A report of the engine: the run no longer waits; `report` moves the estimate on.
    template <typename F>
    void reported(F report);

    const Clock* m_clock;
    mutable std::mutex m_mutex;
    std::unique_ptr<RunEstimate> m_estimate;
    double m_startTime = 0.0;
    double m_endElapsed = 0.0;  // the run's length once it has ended
    double m_waited = 0.0;      // seconds spent waiting for the operator, waits ended
    double m_waitStart = 0.0;   // elapsed time when the present wait began
    int m_waitPixel = 0;        // the pixel waited for; 0: none
    double m_frozen = 0.0;      // the fraction shown from Stop, or at an early end
    bool m_running = false;
    bool m_stopping = false;
    bool m_completed = false;
};

}  // namespace sunvexa::models
