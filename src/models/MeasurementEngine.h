// What the window and the command line see of an engine: one run with its settings and a
// typed sink, the settings check, stop, the pixel acknowledgement and how the run ended.
// Every engine (Characterisation, Lifetime, Max Power Point, Stabilised Current) is one.
#pragma once

#include <QString>
#include <QStringList>

#include "base/Clock.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"
#include "models/ResumePoint.h"
#include "models/RunOutcome.h"

namespace sunvexa::models {

class MeasurementEngine {
public:
    virtual ~MeasurementEngine() = default;

    // The whole run, on the caller's thread, reporting to `sink` as it measures. Settings
    // the engine cannot run end it before any command (said through the sink, a fault
    // that switched nothing on). Returns what a run that keeps its results until it ends
    // measured (Characterisation, Stabilised Current); the others report everything
    // through the sink and return nothing. outcome() says how the run ended.
    virtual MeasuredRun run(const SettingsRecord& record, const Callbacks& sink) = 0;
    // Checks a run's settings as run() would (throws ValueError with the operator's
    // message), so a front end can refuse them before it launches.
    virtual void updateSettings(const SettingsRecord& record) = 0;
    // The next run goes on from `from` (an interrupted run resumed) instead of starting
    // afresh; it is used by that run alone. False for an engine that cannot resume a run.
    virtual bool resumeNextRun(ResumePoint from) {
        (void)from;
        return false;
    }

    // The stop flag: set from any thread (the run ends within one instrument exchange);
    // cleared by whoever launches a run, before its thread starts.
    virtual void setStop() = 0;
    virtual void resetStop() = 0;
    virtual bool stopped() const = 0;
    // The operator has connected the pixel the run asked for. Safe from any thread.
    virtual void setSwitchClicked() = 0;

    // How the last run ended.
    virtual const RunOutcome& outcome() const = 0;
    // The clock the engine waits and reads the time on.
    virtual Clock& clock() const = 0;
    // The channels a run switches on, and one switch-off of a channel on a new connection
    // with every failure ignored (a quit at once).
    virtual QStringList outputChannels() const = 0;
    virtual bool switchOffQuietly(const QString& channel) noexcept = 0;
};

}  // namespace sunvexa::models
