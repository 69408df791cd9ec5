// The Stabilised Current engine: each selected pixel in turn is held at a fixed voltage
// and its current density read on a fixed schedule for a set time, every reading sent to
// the interface as it is taken.
//
// Runs on a pool thread inside a Worker: measurement(record, callbacks) is the function
// the worker calls. The interface thread only calls setStop() and setSwitchClicked().
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include "base/LiveSeries.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"
#include "models/ChannelControl.h"
#include "models/RunOutcome.h"

Q_DECLARE_LOGGING_CATEGORY(lcStabilisedModel)

namespace sunvexa::models {

class StabilisedModel : public ChannelEngine {
public:
    explicit StabilisedModel(kestrune::InstrumentContext context = {});

    // The whole run. Returns what it measured: the light and temperature readings
    // (Automated switching only, ten of each, before the first pixel) and one hold per
    // pixel whose hold began, in measuring order, each reading also sent on hold_callback.
    // Rejected settings throw ValueError (the worker reports it). Communication failures
    // (a closed connection, no reply, a reply that cannot be read), a missing device
    // holder and the stop flag end the run with the data so far. Any other failure
    // switches the output off (best effort) and is rethrown for the worker to report; the
    // data measured before it stays in lastResult().
    MeasuredRun measurement(const SettingsRecord& record, const Callbacks& callbacks);
    MeasuredRun run(const SettingsRecord& record, const Callbacks& sink) override {
        return measurement(record, sink);
    }

    void updateSettings(const SettingsRecord& record) override;
    // A resumed run keeps the holds finished before (reported again at its start), holds
    // the pixel whose hold was cut short again for the rest of its time on its own reading
    // slots (its readings so far kept), then the later pixels as planned.
    bool resumeNextRun(ResumePoint from) override { return keepResume(std::move(from)); }

    // How the last run ended, and what it measured (also after a failure that was
    // rethrown). Read them once the run has returned.
    const MeasuredRun& lastResult() const { return m_result; }

    // --- State beyond the channel's ---
    SettingsRecord setting_dict;  // the record of the run, unchanged
    double set_voltage = 0.0;     // V, instrument sign
    double duration = 0.0;        // s
    double interval = 0.0;        // s
    double ride_through = 0.0;    // s; riding through drop-outs (models/RideThrough.h), 0: off
    std::vector<long long> pixel_list;

private:
    // The pixels in turn after the settings were read; returns how the run ended.
    RunOutcome runPixels(const Callbacks& callbacks, const std::optional<ResumePoint>& resumed);
    // The pixels of the list a resumed run has still to hold, after taking on what it held.
    std::vector<long long> resumeHolds(const ResumePoint& from, const Callbacks& callbacks);
    // Completed when the hold ran its time; stopped or a fault when the run ends inside it.
    // `before`: the readings of a hold cut short, taken up again; its time axis began at
    // the clock time `began`, its next reading is due at `firstDue` on it (late when the
    // pixel's set-up took longer, as any late reading).
    RunOutcome holdPixel(long long pixel, const Callbacks& callbacks, const StabilisedHold* before = nullptr,
                         double began = 0.0, double firstDue = 0.0);
    // After a completed hold: the mean power over its last tenth and the spread there,
    // with the set voltage (a line of the log).
    void noteStabilisedOutput(const StabilisedHold& hold, const Callbacks& callbacks) const;
    // Waits until `due` seconds after `start` have passed; false when stopped meanwhile.
    bool waitUntil(double start, double due);
    // A reading of the hold, or (riding through drop-outs) none after the ride through a
    // drop-out that came back, the pixel held again; throws when the run ends in it.
    std::optional<Reading> readOrRideOut(long long pixel, const Callbacks& callbacks);

    MeasuredRun m_result;
    std::vector<RunGap> m_gaps;  // of this run, in order
    double m_runStart = 0.0;     // clock time
};

}  // namespace sunvexa::models
