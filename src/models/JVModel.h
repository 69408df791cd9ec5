// The Characterisation engine: one current-voltage sweep of each selected pixel (and the
// sweep back with hysteresis), the figures of merit of every completed sweep, and the
// light and temperature readings around the pixels when the riser board switches them.
//
// Runs on a pool thread inside a Worker: measurement(record, callbacks) is the function
// the worker calls. The interface thread only calls setStop() and setSwitchClicked().
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <atomic>
#include <utility>

#include "base/LiveSeries.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "instrument/TempLight.h"
#include "models/Callbacks.h"
#include "models/SweepPlan.h"

Q_DECLARE_LOGGING_CATEGORY(lcJVModel)

namespace sunvexa::models {

class JVModel : public ChannelEngine {
public:
    explicit JVModel(const kestrune::InstrumentContext& context = {});

    // The whole run. Returns what it measured: the light and temperature readings
    // (Automated switching only: before the first pixel, then after the last) and one
    // sweep per label begun, in measuring order, a completed one with its figures of
    // merit. Each point goes out on sweep_callback (and counts as one unit of the run's
    // work), each completed sweep on sweep_end_callback.
    // Rejected settings throw ValueError (the worker reports it). Communication failures
    // (a closed connection, no reply, a reply that cannot be read), a missing device
    // holder and the stop flag end the run with every point measured so far, the sweep in
    // progress included; outcome() says how the run ended. Any other failure is thrown
    // for the worker to report, after the output was switched off.
    MeasuredRun measurement(const SettingsRecord& record, const Callbacks& callbacks);
    MeasuredRun run(const SettingsRecord& record, const Callbacks& sink) override {
        return measurement(record, sink);
    }

    void updateSettings(const SettingsRecord& record) override;
    // One sweep of a label; returns the sweep (with its figures when it completed) and the
    // compliance of the last point.
    std::pair<SweepRecord, bool> sweepVoltage(const SweepLabel& label, const Callbacks& callbacks);
    // Reports the sweep's duration and scan rate; returns the rate in V/s.
    double calculateVoltageRate(double start, double end, const Callbacks& callbacks);

    // The sweeps of the run (voltages, pixels) beside the channel's settings.
    SweepPlan sweep{channel};
    SettingsRecord setting_dict;  // the record of the run, unchanged

private:
    // The run of the labels after the settings were read; returns how it ended.
    // Every point and figure goes into `result` as it is reported.
    RunOutcome runLabels(MeasuredRun& result, const Callbacks& callbacks);
};

}  // namespace sunvexa::models
