// The Lifetime engine: over a long duration, a pass at every interval (one sweep of each
// selected pixel, and the sweep back with hysteresis, with the figures of merit of each,
// plus one light and temperature reading when the riser board switches the pixels), and
// between passes all selected pixels held at short circuit, the mean maximum-power
// voltage or the mean open-circuit voltage of the last pass.
//
// Runs on a pool thread inside a Worker: measurement(record, callbacks) is the function
// the worker calls. The interface thread only calls setStop(). How the run ended is
// recorded in outcome() for the caller.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <optional>
#include <vector>

#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"
#include "models/RunOutcome.h"
#include "models/SweepPlan.h"

Q_DECLARE_LOGGING_CATEGORY(lcLifetimeModel)

namespace sunvexa::models {

// Hold modes between passes (settings "hold_v").
enum HoldMode { ShortCircuit = 0, MaximumPower = 1, OpenCircuit = 2 };

class LifetimeModel : public ChannelEngine {
public:
    explicit LifetimeModel(kestrune::InstrumentContext context = {});

    // The whole run. Each pass goes out on pass_callback: its sweeps in sweep order (each
    // timed from the start of the run, a completed one with its figures of merit) and,
    // with automated switching, its light and temperature reading. The sweep in progress
    // goes to sweep_callback point by point; each pass begins with an empty sweep for every
    // label; each pass delivered is one unit of the run's work (unit_callback). Returns false when the run
    // ended early (settings rejected, communication failure - a closed connection, no reply, a reply that
    // cannot be read -, a missing device holder, stop), true at the normal end; the pass in progress is
    // delivered either way. Any other failure is thrown to the worker after the output was switched off.
    bool measurement(const SettingsRecord& record, const Callbacks& callbacks);
    // The run as every engine has it: its passes went to the sink.
    MeasuredRun run(const SettingsRecord& record, const Callbacks& sink) override {
        measurement(record, sink);
        return MeasuredRun();
    }

    void updateSettings(const SettingsRecord& record) override;
    // A resumed run keeps the original schedule: its first pass is the first slot at or
    // after the resume (the slots of the interruption are not made up), its times continue
    // the original axis, and it measures only what is left of the duration.
    bool resumeNextRun(ResumePoint from) override { return keepResume(std::move(from)); }
    // One pass: the sweeps of every label; returns the pass so far.
    LifetimePass performJVSweep(double startTime, const Callbacks& callbacks);
    // Holds every selected pixel at the hold voltage of the last pass; returns it in the
    // operator's sign.
    double setHold(const Callbacks& callbacks);
    // The light and temperature record of a pass (one reading, timed from startTime).
    TempLightRecord passStats(double startTime);

    // "0.0", "0.612", "-0.587", "1e+02", "5e-05": three significant digits, at least one
    // decimal without an exponent, an exponent below 0.0001 and from 100 up.
    static QString holdingVoltageText(double volts);

    // --- State beyond the channel's ---
    SweepPlan sweep{channel};     // the pass's sweeps (voltages, pixels)
    SettingsRecord setting_dict;  // the record of the run, unchanged
    double duration = 0.0;        // s
    double interval = 0.0;        // s
    int hold_v = MaximumPower;
    // Riding through drop-outs (settings "ride_through", minutes; absent or 0: off, the run
    // ends at the first failure of the hold as it always has): how long the instrument is
    // asked again before the run gives up. While on, a hold is looked at every 30 s
    // (probeHold), so a drop-out between passes is noticed too.
    double ride_through = 0.0;      // s
    std::vector<double> hold_list;  // p_max_v or voc of each completed sweep of the pass

private:
    // The passes after the settings were read; returns how the run ended.
    RunOutcome runPasses(const Callbacks& callbacks, const std::optional<ResumePoint>& resumed);
    // After a pass: the hold, or the ride through a drop-out that `fault` showed. False
    // when the run ends here (returned in *ending).
    bool afterPass(const Callbacks& callbacks, double startTime, double passTime, RunOutcome* ending);
    // The instrument stopped answering: the ride through it (models/RideThrough.h), the
    // hold applied again when it is back.
    bool rideOut(const Callbacks& callbacks, double startTime, const QString& cause,
                 std::optional<double> since = std::nullopt);
    // During a hold with ride-through on: one reading at the present output ("smuN
    // measure", which leaves the hold as it is), so a drop-out between passes is noticed
    // and ridden through; false when the run ends here (returned in *ending).
    bool probeHold(const Callbacks& callbacks, double startTime, RunOutcome* ending);
    // The first pass slot from `nextPass` on that is not before `elapsed` (the passes a
    // drop-out took the time of are not made up).
    double slotAfterGap(double nextPass, double elapsed) const;
    // A completed sweep's voltage for the hold after its pass (hold_list).
    void noteHoldVoltage(const SweepRecord& sweep);

    // The failure that ended the pass being measured (completed when none did).
    RunOutcome m_passFault;
    std::vector<FaultedPass> m_faultedPasses;  // of this run, in order
    std::vector<RunGap> m_gaps;                // of this run, in order
    LifetimePass m_pass;                       // the pass being measured
    bool m_passOpen = false;                   // m_pass not yet delivered
};

}  // namespace sunvexa::models
