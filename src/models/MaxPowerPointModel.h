// The Max Power Point engine: one current-voltage sweep of each measurement target (and
// the sweep back with hysteresis), then, for the set duration, perturb-and-observe
// tracking of every target's maximum power point with a hold at the best voltage after
// each cycle.
//
// Runs on a pool thread inside a Worker: measurement(record, callbacks) is the function
// the worker calls. The interface thread only calls setStop().
//
// Voltages: the sweep (start_v, end_v, inc_v) is in the instrument's sign, as the channel
// family sends it; everything the tracking keeps (p_max_v, the candidates, min_v, max_v)
// is in the operator's sign, and only what is sent for an inverted device is negated.
#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <vector>

#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "instrument/TempLight.h"
#include "models/Callbacks.h"
#include "models/ChannelControl.h"
#include "models/RunOutcome.h"

Q_DECLARE_LOGGING_CATEGORY(lcMaxPowerPointModel)

namespace sunvexa::models {

// A measurement target as the settings name it ("Pixel 3", "smu2"), read once with the
// settings: the channel it is measured on, its riser-board pixel and the name the
// messages show. Its name is what labels, files and the tracking carry.
struct MeasurementTarget {
    QString name;                              // "Pixel 3", "smu2"
    QString channel = QStringLiteral("smu1");  // a pixel target's channel is smu1
    int pixel = 0;                             // the riser-board pixel; 0 for a channel target
    bool isChannel = false;                    // a voltage source rather than a pixel

    // "Pixel 3" -> pixel 3 on smu1; "smu2" -> channel smu2 (a " Reverse" ending dropped).
    static MeasurementTarget read(const QString& name);
    // As the messages show it: "Pixel 3", "SMU2".
    QString shown() const;
};

class MaxPowerPointModel : public ChannelEngine {
public:
    explicit MaxPowerPointModel(kestrune::InstrumentContext context = {});

    // The whole run. Emits each sweep point by point on sweep_callback (labelled by its
    // target, "Pixel 3" or "smu1 Reverse"), the tracking points on tracking_callback and
    // the messages on message_callback. Every sweep begun goes out once more on
    // sweep_end_callback (with its figures when it completed) when the sweeps are over,
    // also when the run ends early, so its points can be saved. Returns true after a complete run, false when
    // it ended early; the outcome says how. Failures other than communication faults (a reply that cannot be
    // read included) and a missing device holder are rethrown after the switch-off (the
    // worker reports them).
    bool measurement(const SettingsRecord& record, const Callbacks& callbacks);
    // The run as every engine has it: its sweeps and points went to the sink.
    MeasuredRun run(const SettingsRecord& record, const Callbacks& sink) override {
        measurement(record, sink);
        return MeasuredRun();
    }

    void updateSettings(const SettingsRecord& record) override;
    // A resumed run makes no initial sweep: each target is held at its last tracked
    // voltage and tracked from there for what is left of the duration, its times
    // continuing the original tracking axis.
    bool resumeNextRun(ResumePoint from) override { return keepResume(std::move(from)); }

    // --- State beyond the channel's ---
    SettingsRecord setting_dict;  // the record of the run, unchanged
    double end_v = 0.0;
    double inc_v = 0.0;
    double illumination = 0.0;  // W/cm²
    int hysteresis = 0;
    int system_type = Automated;
    int pixel = 1;
    QStringList channels;
    std::vector<MeasurementTarget> measurement_targets;
    // The initial sweeps: each target forward, then back when hysteresis is on.
    std::vector<std::pair<MeasurementTarget, bool>> jv_targets;
    double duration = 0.0;      // s
    double interval = 0.0;      // s
    double ride_through = 0.0;  // s; riding through drop-outs (models/RideThrough.h), 0: off
    double mppt_settle_time = 0.0;
    double perturbation = 0.0;  // V
    double min_v = 0.0, max_v = 0.0;
    double threshold = 0.0;  // W/cm²

    struct TrackingState {
        double p_max = 0.0;    // signed power density, W/cm²
        double p_max_v = 0.0;  // operator's sign
        double p_max_j = 0.0;
        int perturb_direction = 1;
    };
    QMap<QString, TrackingState> tracking;

    // Holds the target at a voltage in the operator's sign; returns it.
    double setHoldVoltage(const MeasurementTarget& target, double voltage);
    // One perturb-and-observe step of a target (updates its tracking state). False when
    // the held voltage gave no reading (or the stop flag ended the step before it): the
    // state is left as it was and the cycle has no tracking point. A candidate without a
    // reading is no gain. Each point without a reading goes to noteUnread.
    bool perturbAndObserve(const MeasurementTarget& target, const Callbacks& callbacks);
    // Every channel of the measurement off.
    void switchOffAll();
    QStringList outputChannels() const override { return channels; }

private:
    // The settings just read that the instrument or the riser board cannot run: ValueError.
    void refuseWhatCannotRun() const;

    struct Sweep {
        SweepLabel label;
        LiveSeries<double> voltage, current_density;
        std::optional<MetricMap> metrics;  // none until the sweep is complete
        std::vector<int> unread;           // the points without a reading
    };

    // The sweeps and the tracking after the settings were read; returns how the run ended.
    RunOutcome run(const Callbacks& callbacks);
    // False when the stop flag ended the sweep phase.
    bool performJVSweep(const Callbacks& callbacks);
    static SweepRecord recordOf(const Sweep& sweep);
    // Sends the sweeps begun so far on sweep_end_callback (once per run).
    void finishSweeps(const Callbacks& callbacks);
    bool startTracking(const Callbacks& callbacks);
    // The tracking of a resumed run taken up at each target's last tracked point.
    bool resumeTracking(const ResumePoint& from, const Callbacks& callbacks);
    // The tracking for the duration; `elapsed` seconds of it had passed before (a resume).
    bool trackingLoop(const Callbacks& callbacks, double elapsed = 0.0);
    // One cycle of every target (tracking began at clock time `start`); false on a stop.
    bool trackingCycle(double start, const Callbacks& callbacks);
    // The ride through a drop-out: every target held again at its tracked voltage.
    bool rideOut(const Callbacks& callbacks, double start, const QString& cause);
    // Waits mppt_settle_time in 1 ms steps; false as soon as the stop flag is seen.
    bool settle();
    // A tracking step's hold at `voltage` (setHoldVoltage); false when a stop cut it short,
    // so the step ends with the point it has.
    bool holdStep(const MeasurementTarget& target, double voltage);
    // measureJV at a voltage in the operator's sign: (power, current density); none when
    // the instrument gave no reading (noted through noteUnread) or the stop flag ended it.
    std::optional<std::pair<double, double>> measureAt(const MeasurementTarget& target, double voltage,
                                                       const Callbacks& callbacks);
    double toInstrument(double voltage) const { return channel.settings.inverted == 1 ? -voltage : voltage; }

    std::vector<std::unique_ptr<Sweep>> m_sweeps;
    bool m_sweepsFinished = false;
    // Why tracking could not go on (a step out of bounds, no power to track); empty: none.
    QString m_trackingFault;
    std::vector<RunGap> m_gaps;            // of this run, in order
    std::optional<ResumePoint> m_resumed;  // the run goes on from here (none: a fresh run)
    // The clock time at which the tracking's duration is over: a climb stops there too
    // (none outside the tracking loop).
    double m_trackingEnds = std::numeric_limits<double>::infinity();
};

}  // namespace sunvexa::models
