/*
 * Runs a tracking measurement from its settings to its last hold. measurement() clears the
 * previous run's state, has updateSettings() turn the record into SI values, then calls the
 * private run(), which goes through performJVSweep() and startTracking(), or through
 * resumeTracking(), before trackingLoop(). The `tracking` map links the phases: the start or
 * resume fills one state per target name, perturbAndObserve() improves it, and trackingCycle()
 * holds and reports it. Stops travel upward as false returns and instrument failures as
 * exceptions; m_trackingFault separates an end caused by the tracking itself from a plain stop.
 */
#include "models/MaxPowerPointModel.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "analysis/MaxPowerPointTracking.h"
#include "analysis/SolarCharacterisation.h"
#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "base/SweepLabel.h"
#include "models/RideThrough.h"
#include "models/SweepFigures.h"
#include "models/SweepSettings.h"

Q_LOGGING_CATEGORY(lcMaxPowerPointModel, "models.MaxPowerPointModel")

namespace sunvexa::models {

using MaxPowerPointTracking::PerturbObserve;

namespace {

const QString kCommunicationFailure = QStringLiteral("Error communicating with system.");
// Between cycles the loop sleeps in slices of this length instead of for the whole interval, so a
// stop is noticed within about 10 ms even when the interval is minutes long.
constexpr double kDuePoll = 0.01;  // seconds between looks at the next cycle's due time
constexpr double kSettleStep = 0.001;

QString fixed4(double value) { return QString::number(value, 'f', 4); }

// "P mW/cm² at V V." for a signed power density in W/cm².
QString powerAt(double power, double voltage) {
    // The sign is dropped because generated power is negative here: -0.0152 W/cm² at 0.5 V reads
    // "15.2000 mW/cm² at 0.5000 V."
    return fixed4(std::abs(power) * 1000.0) + QStringLiteral(" mW/cm² at ") + fixed4(voltage) +
           QStringLiteral(" V.");
}

}  // namespace

MaxPowerPointModel::MaxPowerPointModel(kestrune::InstrumentContext context)
    : ChannelEngine(context, ChannelVariant::mppt()) {
    registerLiveTypes();
}

// Any name containing "smu" counts as a channel, and everything else is taken as a pixel whose
// number is the second space-separated word. A name without a readable number gives pixel 0, which
// refuseWhatCannotRun() rejects in automated mode because pixels start at 1.
MeasurementTarget MeasurementTarget::read(const QString& name) {
    MeasurementTarget target;
    target.name = name;
    target.isChannel = name.contains(QLatin1String("smu"));
    if (target.isChannel)
        target.channel = SweepLabel::parse(name).target;
    else
        target.pixel = name.section(QLatin1Char(' '), 1, 1).toInt();
    return target;
}

QString MeasurementTarget::shown() const {
    if (!isChannel) return name;
    // replace() edits the string in place, so it works on a copy; `name` itself must stay as it
    // is, being the key of the tracking map and of the sweep labels.
    QString text = name;
    return text.replace(QLatin1String("smu"), QLatin1String("SMU"));
}

// Expects the members already converted by updateSettings(). The finite check comes first because
// NaN makes every ordering comparison false and would slip through the area and window checks
// below it. The window check also gives std::clamp in startTracking() the ordered bounds it
// requires.
void MaxPowerPointModel::refuseWhatCannotRun() const {
    // What the instrument or the riser board could not do is refused before anything is sent.
    for (double v : {channel.settings.settle_time, illumination, channel.settings.pixel_area, duration,
                     interval, mppt_settle_time, perturbation, min_v, max_v, threshold})
        if (!std::isfinite(v)) throw ValueError(QStringLiteral("A setting is not a finite number."));
    if (channel.settings.pixel_area <= 0.0)
        throw ValueError(QStringLiteral("The pixel area must be above zero."));
    if (min_v > max_v)
        throw ValueError(
            QStringLiteral("The tracking window's minimum voltage (%1 V) is above its maximum (%2 V).")
                .arg(min_v)
                .arg(max_v));
    for (const QString& c : channels)
        if (c != QLatin1String("smu1") && c != QLatin1String("smu2"))
            throw ValueError(QStringLiteral("Unknown voltage source \"%1\".").arg(c));
    for (const MeasurementTarget& t : measurement_targets) {
        // In automated mode a target must be a pixel from 1 to 12. In the other modes it must be a
        // channel that is also among the selected ones, since only those are initialised and
        // switched off by the run.
        if (system_type == Automated) {
            if (t.isChannel || !t.name.startsWith(QLatin1String("Pixel ")) || t.pixel < 1 || t.pixel > 12)
                throw ValueError(
                    QStringLiteral("\"%1\" is not a pixel of the riser board (pixels 1 to 12).").arg(t.name));
        } else if (!channels.contains(t.channel) || !t.isChannel) {
            throw ValueError(
                QStringLiteral("\"%1\" is not one of the selected voltage sources.").arg(t.name));
        }
    }
}

// Fills the members in steps that depend on each other: the system type decides the channels and
// which targets are acceptable, and the inverted flag has to be known before the sweep range is
// derived. A ValueError part-way leaves the members read so far changed, so they are not to be
// used after a failed call.
void MaxPowerPointModel::updateSettings(const SettingsRecord& record) {
    setting_dict = record;
    const SettingsSection& system = record.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));
    const SettingsSection& mppt = record.section(QStringLiteral("MPPT"));

    channel.settings.address = system.toText(QStringLiteral("address"));
    channel.settings.port = kestrune::portForAddress(channel.settings.address);

    system_type = int(device.toInt(QStringLiteral("system_type")));
    if (system_type < Automated || system_type > Manual)
        throw ValueError(QStringLiteral("System type %1 is not one of 0 to 2.").arg(system_type));
    channel.settings.switching = system_type;

    // An automated system measures all its pixels through smu1, whatever channels the record
    // lists.
    channels = system_type == Automated ? QStringList{QStringLiteral("smu1")}
                                        : device.toTextList(QStringLiteral("channels"));
    measurement_targets.clear();
    for (const QString& name : device.toTextList(QStringLiteral("measurement_targets")))
        measurement_targets.push_back(MeasurementTarget::read(name));
    // Missing targets in automated mode are left to the next check, so that the message there
    // speaks of a pixel and not of a voltage source.
    if (channels.isEmpty() || (system_type != Automated && measurement_targets.empty()))
        throw ValueError(QStringLiteral("No voltage source selected."));
    if (system_type == Automated) {
        if (device.isNoValue(QStringLiteral("pixel")) || measurement_targets.empty())
            throw ValueError(QStringLiteral("No pixel selected."));
        pixel = int(device.toInt(QStringLiteral("pixel")));
    } else {
        pixel = 1;
    }

    // The setting is in millivolts, so 10 becomes 0.01 V. A zero step would measure the held
    // voltage again as its own candidate and could never find a direction.
    perturbation = mppt.toDouble(QStringLiteral("perturb_v")) / 1000.0;
    if (perturbation == 0.0) throw ValueError(QStringLiteral("Voltage increment cannot be zero."));
    channel.settings.inverted = int(device.toInt(QStringLiteral("inverted")));
    const SweepRange range = sweepRange(jv, channel.settings.inverted == 1);
    channel.settings.start_v = range.start_v;
    end_v = range.end_v;
    inc_v = range.inc_v;

    applyRangeCode(system.toInt(QStringLiteral("i_range")), channel.rangeControl.auto_range,
                   channel.rangeControl.i_range);
    channel.settings.osr = int(system.toInt(QStringLiteral("osr"))) + 1;
    channel.settings.settle_time = jv.toDouble(QStringLiteral("settle_time"));
    // Given in mW/cm² and kept in W/cm²: 100 becomes 0.1. The tracking threshold below is scaled
    // the same way, so that it compares directly with power densities.
    illumination = jv.toDouble(QStringLiteral("illumination")) / 1000.0;
    hysteresis = jv.toInt(QStringLiteral("hysteresis")) != 0 ? 1 : 0;
    channel.settings.shutter = jv.toInt(QStringLiteral("shutter")) != 0 ? 1 : 0;
    channel.settings.pixel_area = device.toDouble(QStringLiteral("pixel_area"));
    // Hours to seconds: 0.5 becomes 1800. The interval beside it is already in seconds.
    duration = mppt.toDouble(QStringLiteral("duration")) * 3600.0;
    interval = mppt.toDouble(QStringLiteral("interval"));
    ride_through = rideThroughSeconds(mppt);
    mppt_settle_time = mppt.toDouble(QStringLiteral("settle_time"));
    min_v = mppt.toDouble(QStringLiteral("min_v"));
    max_v = mppt.toDouble(QStringLiteral("max_v"));
    threshold = mppt.toDouble(QStringLiteral("threshold")) / 1000.0;

    // Runs once all values are in their final units and before the sweep list is built.
    refuseWhatCannotRun();

    // The order matters to performJVSweep(). With hysteresis, Pixel 1 and Pixel 2 give 1 forward,
    // 1 back, 2 forward, 2 back: the device is set up on the forward entry and switched off after
    // the back entry, so a pair must stay adjacent.
    jv_targets.clear();
    for (const MeasurementTarget& t : measurement_targets) {
        jv_targets.emplace_back(t, false);
        if (hysteresis) jv_targets.emplace_back(t, true);
    }
}

// --- The run ---

bool MaxPowerPointModel::measurement(const SettingsRecord& record, const Callbacks& callbacks) {
    // All results of an earlier run are cleared before the settings are read, so a run refused by
    // its settings leaves no old sweeps, gaps or fault behind.
    beginRun();
    m_sweeps.clear();
    m_sweepsFinished = false;
    m_trackingFault.clear();
    m_gaps.clear();
    m_trackingEnds = std::numeric_limits<double>::infinity();
    tracking.clear();
    m_resumed = takeResume();
    if (!control.acceptSettings([&] { updateSettings(record); }, callbacks)) return false;

    RunOutcome ending;
    // finishSweeps() is called on both paths. In the handler it has to come before
    // faultOrRethrow(), which may throw and so skip the call after the block; when it does not
    // throw, the second call finds the flag set and does nothing.
    try {
        ending = run(callbacks);
    } catch (...) {
        // The sweeps begun are delivered whatever the failure. A failure of the channel
        // (no device holder included: the instrument answers, and the ending switches off)
        // ends the run as a fault; any other is rethrown after the switch-off.
        finishSweeps(callbacks);
        ending = channel.faultOrRethrow(callbacks, kCommunicationFailure, lcMaxPowerPointModel(), channels);
    }
    finishSweeps(callbacks);
    ending.gaps = m_gaps;
    channel.endRun(ending, callbacks, kCommunicationFailure, channels);
    return control.outcome().isCompleted();
}

// Initialises every channel, then takes one of two ways into tracking: a resume goes straight to
// the holds, while a fresh run must complete its sweeps before startTracking(), which the &&
// enforces.
RunOutcome MaxPowerPointModel::run(const Callbacks& callbacks) {
    // A resumed run's tracking axis goes on from the resume, its set-up included.
    const double began = control.clock().now();
    for (const QString& c : channels) channel.initialiseSMU(c);
    const bool started = m_resumed ? resumeTracking(*m_resumed, callbacks)
                                   : performJVSweep(callbacks) && startTracking(callbacks);
    // Time spent on the set-up of a resumed run counts as tracking time: resumed at 600 s with 5 s
    // of set-up, the loop starts at 605 s. A fresh run starts at 0, its sweeps not counted.
    if (!started ||
        !trackingLoop(callbacks, m_resumed ? m_resumed->elapsed + control.clock().now() - began : 0.0))
        return m_trackingFault.isEmpty() ? RunOutcome::stopped() : RunOutcome::fault(m_trackingFault);
    channel.finalSwitchOffNext();
    return RunOutcome::completed();
}

void MaxPowerPointModel::switchOffAll() { channel.switchOff(channels); }

// --- Initial sweep ---

SweepRecord MaxPowerPointModel::recordOf(const Sweep& sweep) {
    // Serves both the point-by-point updates and the final delivery; while a sweep is running its
    // metrics are still empty.
    return SweepRecord{
        sweep.label, sweep.voltage.snapshot(), sweep.current_density.snapshot(), sweep.metrics, std::nullopt,
        sweep.unread};
}

void MaxPowerPointModel::finishSweeps(const Callbacks& callbacks) {
    if (m_sweepsFinished) return;
    // Set before the loop, so that a callback that throws does not cause the sweeps to be sent a
    // second time from the handler in measurement().
    m_sweepsFinished = true;
    for (const auto& sweep : m_sweeps) callbacks.sweepEnded(recordOf(*sweep));
}

bool MaxPowerPointModel::performJVSweep(const Callbacks& callbacks) {
    for (const auto& [target, reverse] : jv_targets) {
        // The label keeps the target's own name for the data, while the text below is for messages
        // only.
        const SweepLabel label{target.name, reverse};
        const QString shown = SweepLabel{target.shown(), reverse}.text();  // "SMU1 Reverse"
        callbacks.message(shown + QStringLiteral(" initial JV sweep."));
        if (control.stopped()) return false;
        const QString& smu = target.channel;
        // The back sweep goes on from the device state its forward sweep left, so only the forward
        // one initialises the device and resets the range.
        if (!reverse) {
            channel.initialiseDevice(target.pixel, smu);
            if (channel.rangeControl.auto_range) {
                try {
                    channel.rangeControl.resetRange(smu, channel.settings.start_v);
                } catch (const std::exception&) {
                    // The sweep's own readings report a lost instrument.
                    logTraceback(lcMaxPowerPointModel(), captureException(std::current_exception()));
                }
            }
        }

        // Stored before the first point is measured, so that finishSweeps() finds a sweep that a
        // stop or an exception cuts short.
        m_sweeps.push_back(std::make_unique<Sweep>());
        Sweep& sweep = *m_sweeps.back();
        sweep.label = label;
        // Going back swaps the ends and negates the step: -0.2 to 1.2 V by 0.01 becomes 1.2 to
        // -0.2 V by -0.01. These values are already in the instrument's sign and must not pass
        // through toInstrument().
        const Swept swept = channel.sweepOnChannel(
            smu, label.text(), shown, reverse ? end_v : channel.settings.start_v,
            reverse ? channel.settings.start_v : end_v, reverse ? -inc_v : inc_v, sweep.voltage,
            sweep.current_density,
            [&](const std::vector<int>& unread) {
                sweep.unread = unread;
                callbacks.sweep(recordOf(sweep));
            },
            callbacks);
        // Leaving here keeps the sweep's metrics unset, which marks it as incomplete when it is
        // delivered.
        if (!swept.completed) return false;
        // Points that admit no fit leave every figure undetermined.
        sweep.metrics = figuresOfMeasured(sweep.voltage.snapshot(), sweep.current_density.snapshot(),
                                          swept.unread, illumination, channel.settings.pixel_area);
        // With hysteresis the outputs stay on between the forward and the back sweep, and go off
        // after the back one. Without it they go off after each sweep.
        if (!hysteresis || reverse) switchOffAll();
    }
    return true;
}

// --- Tracking ---

bool MaxPowerPointModel::startTracking(const Callbacks& callbacks) {
    if (control.stopped()) return false;
    finishSweeps(callbacks);

    // Finds a target's completed sweep in one direction; the pointer refers into m_sweeps, which
    // must not change while it is in use.
    auto sweepOf = [this](const SweepLabel& label) -> const MetricMap* {
        for (const auto& s : m_sweeps)
            if (s->label.target == label.target && s->label.reverse == label.reverse && s->metrics)
                return &*s->metrics;
        return nullptr;
    };
    for (const MeasurementTarget& target : measurement_targets) {
        // A target without a completed sweep has no power to track from.
        static const MetricMap kNone{};
        const MetricMap* chosen = sweepOf(SweepLabel::forward(target.name));
        if (!chosen) chosen = &kNone;
        if (hysteresis) {
            const MetricMap* back = sweepOf(SweepLabel::back(target.name));
            // The comparison is strict, so equal sweeps keep the forward one.
            if (back && back->p_max.value > chosen->p_max.value) {
                chosen = back;
                // The value is in the operator's sign and setHoldVoltage() negates it for an
                // inverted device, so end_v itself reaches the instrument in both cases. That is
                // where the back sweep began; the hold at its maximum follows further down.
                setHoldVoltage(target, channel.settings.inverted == 1 ? -end_v : end_v);
            }
        }
        TrackingState state;
        state.p_max_v = chosen->p_max_v.value;
        state.p_max_j = chosen->p_max_j.value;
        // Power density is rebuilt from voltage and current density, the same signed quantity
        // measureAt() gives: 0.5 V times -0.02 A/cm² is -0.01 W/cm².
        state.p_max = state.p_max_v * state.p_max_j;
        // A cell generates where the power density is negative; a sweep without such a
        // measured point (every point out of range, a dark or unconnected cell) leaves
        // nothing to track from.
        if (!(state.p_max < 0.0)) {
            m_trackingFault =
                target.shown() + QStringLiteral(
                                     " initial JV sweep found no power to track: no point with a reading "
                                     "generated power.");
            callbacks.message(m_trackingFault);
            return false;
        }
        tracking.insert(target.name, state);
        // The sweep's p_max is the pixel's power; the message shows its density.
        const double density = chosen->p_max.value / channel.settings.pixel_area;
        callbacks.message(target.shown() + QStringLiteral(" max power: ") + powerAt(density, state.p_max_v));
        if (state.p_max_v < min_v || state.p_max_v > max_v) {
            // The cell is never held outside the window it was given: tracking starts at
            // the window's nearest edge, where its first step measures the power.
            const double edge = std::clamp(state.p_max_v, min_v, max_v);
            callbacks.message(target.shown() + QStringLiteral(" max power point ") + fixed4(state.p_max_v) +
                              QStringLiteral(" V lies outside the tracking window ") + fixed4(min_v) +
                              QStringLiteral(" to ") + fixed4(max_v) +
                              QStringLiteral(" V; tracking starts at ") + fixed4(edge) +
                              QStringLiteral(" V."));
            state.p_max_v = edge;
            // The map holds its own copy of the state, so the changed voltage has to be inserted
            // again; the same key replaces the earlier entry.
            tracking.insert(target.name, state);
        }
        setHoldVoltage(target, state.p_max_v);
        callbacks.message(target.shown() + QStringLiteral(" holding at ") + fixed4(state.p_max_v) +
                          QStringLiteral(" V."));
    }
    callbacks.message(QStringLiteral("Starting MPPT measurement."));
    return true;
}

bool MaxPowerPointModel::resumeTracking(const ResumePoint& from, const Callbacks& callbacks) {
    m_sweepsFinished = true;  // the sweeps were made and saved before the interruption
    beginResumed(from, callbacks, m_gaps);
    for (const MeasurementTarget& target : measurement_targets) {
        // Matched by name, so the order of the saved points need not follow the order of the
        // targets.
        const auto last = std::find_if(from.tracked.begin(), from.tracked.end(),
                                       [&target](const TrackingPoint& p) { return p.target == target.name; });
        if (last == from.tracked.end()) {
            m_trackingFault = target.shown() + QStringLiteral(" has no tracked voltage to resume from.");
            callbacks.message(m_trackingFault);
            return false;
        }
        TrackingState state;
        state.p_max_v = last->p_max_v;
        state.p_max_j = last->p_max_j;
        // A tracking point reports its power without a sign, so the signed density is recovered
        // from the voltage and the current density.
        state.p_max = state.p_max_v * state.p_max_j;
        tracking.insert(target.name, state);
        setHoldVoltage(target, state.p_max_v);
        callbacks.message(target.shown() + QStringLiteral(" holding at ") + fixed4(state.p_max_v) +
                          QStringLiteral(" V."));
    }
    callbacks.message(QStringLiteral("Resuming MPPT measurement."));
    return !control.stopped();
}

bool MaxPowerPointModel::trackingLoop(const Callbacks& callbacks, double elapsed) {
    Clock& clock = control.clock();
    // Moving the start back makes one time axis serve fresh and resumed runs. At clock 1000 with
    // 605 s elapsed, the start is 395; a duration of 3600 s then ends at 3995, leaving 2995 s.
    const double start = clock.now() - elapsed;
    m_trackingEnds = start + duration;
    // Due at the start, which is never later than now, so the first cycle runs without waiting for
    // an interval.
    double due = start;
    while (clock.now() - start < duration) {
        if (control.stopped()) return false;
        if (clock.now() < due) {
            clock.sleep(kDuePoll);
            continue;
        }
        try {
            if (!trackingCycle(start, callbacks)) return false;
        } catch (const Error& e) {
            // Riding through a drop-out: the cycle it cut short has no point.
            if (ride_through <= 0.0) throw;
            // When riding out fails without a stop, the rethrow passes on the error that began the
            // drop-out, and measurement() deals with it as it would without riding through.
            if (!rideOut(callbacks, start, e.message())) {
                if (control.stopped()) return false;
                throw;  // the run ends as it does without riding through
            }
        }
        // Counted from the end of the cycle: with a 10 s interval and cycles of 4 s, a new one
        // begins about every 14 s. A ride through a drop-out is followed by the interval too.
        due = clock.now() + interval;
    }
    return true;
}

// For each target the order is step, light and temperature, hold, report. Stopping is checked
// last, so a step that has a point still delivers it, including the one that ended out of bounds.
bool MaxPowerPointModel::trackingCycle(double start, const Callbacks& callbacks) {
    Clock& clock = control.clock();
    for (const MeasurementTarget& target : measurement_targets) {
        // A cycle whose held voltage gave no reading has no tracking point.
        const bool measured = perturbAndObserve(target, callbacks);
        const TrackingState& state = tracking[target.name];
        // The light and temperature reading initialises the riser board, which
        // disconnects every pixel; taken before the hold, it leaves the cell held at its
        // tracked voltage for the interval, and the next step's first reading is the
        // held cell's power rather than an open-circuited pixel's. A stop skips both;
        // the step's point, when it has one, is still reported.
        std::optional<TempLightRecord> stats;
        if (system_type == Automated && !control.stopped()) {
            TempLightRecord lt = channel.measureTempLightAt(start);
            if (!lt.interrupted) stats = lt;
        }
        // The step may have ended on a rejected candidate, so the output has to be brought back to
        // the best voltage for the time until the next cycle.
        if (!control.stopped() && holdStep(target, state.p_max_v))
            callbacks.message(target.shown() + QStringLiteral(" holding at ") + fixed4(state.p_max_v) +
                              QStringLiteral(" V."));
        const TrackingPoint point{target.name,   clock.now() - start, std::abs(state.p_max),
                                  state.p_max_v, state.p_max_j,       stats};
        if (measured) callbacks.tracked(point);
        if (control.stopped()) return false;
    }
    return true;
}

bool MaxPowerPointModel::rideOut(const Callbacks& callbacks, double start, const QString& cause) {
    // The namespace must be written out, because the member function of the same name hides the
    // free function here.
    return models::rideOut(
        control, callbacks, ride_through, start, cause,
        [&] {
            // The channels are initialised again before any hold, and the holds use the voltages
            // in `tracking`, which the interrupted step had updated up to its last accepted
            // candidate.
            for (const QString& c : channels) channel.initialiseSMU(c);
            QStringList held;
            for (const MeasurementTarget& target : measurement_targets)
                held << target.shown() + QStringLiteral(" holding at ") +
                            fixed4(setHoldVoltage(target, tracking[target.name].p_max_v)) +
                            QStringLiteral(" V");
            // The set-commands have no reply: the instrument is back once each channel answers.
            for (const QString& c : channels) channel.measureOnly(c);
            return held.join(QStringLiteral(", "));
        },
        m_gaps);
}

bool MaxPowerPointModel::holdStep(const MeasurementTarget& target, double voltage) {
    // Only an interruption becomes false. Communication errors pass through to trackingLoop(),
    // where riding through is decided.
    try {
        setHoldVoltage(target, voltage);
        return true;
    } catch (const Interrupted&) {
        return false;
    }
}

bool MaxPowerPointModel::settle() {
    // Without a settle time the stop flag is not looked at here; perturbAndObserve() checks it
    // after the reading that follows.
    if (mppt_settle_time <= 0.0) return true;
    Clock& clock = control.clock();
    const double start = clock.now();
    // The stop flag is looked at before every step and after the last one, so a stop
    // given during any step ends the settle before the reading that would follow it.
    if (control.stopped()) return false;
    while (clock.now() - start < mppt_settle_time) {
        clock.sleep(kSettleStep);
        if (control.stopped()) return false;
    }
    return true;
}

std::optional<std::pair<double, double>> MaxPowerPointModel::measureAt(const MeasurementTarget& target,
                                                                       double voltage,
                                                                       const Callbacks& callbacks) {
    const Reading r = channel.measureJV(toInstrument(voltage), target.channel);
    // Only a point the instrument gave no reading for is noted. A reading ended by a stop also
    // returns none, but is not reported as unread.
    if (r.state == Reading::State::NoReading)
        control.noteUnread(target.name, target.shown(), {voltage}, callbacks,
                           QStringLiteral("no power is taken from it and the cycle records no point there"));
    if (!r.measured()) return std::nullopt;
    return std::make_pair(r.voltage * r.current_density, r.current_density);
}

// Measures the held voltage, then lets PerturbObserve propose candidates until it finishes.
// PerturbObserve decides where to go, while this function does the holding, settling and measuring
// and copies each accepted best into the state. Once the held point is measured it returns true on
// every way out, since the state then describes a valid point.
bool MaxPowerPointModel::perturbAndObserve(const MeasurementTarget& target, const Callbacks& callbacks) {
    TrackingState& state = tracking[target.name];
    const QString shown = target.shown();
    auto reading = [&](double power, double voltage) {
        callbacks.message(shown + QStringLiteral(" power: ") + powerAt(power, voltage));
    };

    if (!settle()) return false;
    // The held voltage is measured afresh in each cycle, so candidates are compared with the power
    // of the present moment and not with one from before the interval.
    const auto held = measureAt(target, state.p_max_v, callbacks);
    if (control.stopped() || !held) return false;  // a placeholder is not a power
    state.p_max = held->first;
    state.p_max_j = held->second;
    reading(state.p_max, state.p_max_v);
    callbacks.message(shown + QStringLiteral(" perturbing voltage."));

    PerturbObserve step(perturbation, min_v, max_v, threshold);
    step.begin({state.p_max_v, state.p_max, state.p_max_j});
    for (;;) {
        // The duration bounds the whole run: a climb ends with it, its best point kept.
        if (step.climbing() && (control.stopped() || clock().now() >= m_trackingEnds)) return true;
        switch (step.next()) {
            case PerturbObserve::Next::OutOfBounds:
                m_trackingFault = shown + QStringLiteral(" perturbation voltage out of bounds.");
                callbacks.message(m_trackingFault);
                // The stop flag ends the run through the usual path: trackingCycle() still reports
                // the point, then returns false, and run() sees the stored reason and ends as a
                // fault.
                setStop();
                return true;
            case PerturbObserve::Next::NoGain:
                callbacks.message(shown + QStringLiteral(" max power changed less than threshold."));
                return true;
            case PerturbObserve::Next::Final:
                callbacks.message(shown + QStringLiteral(" max power: ") +
                                  powerAt(state.p_max, state.p_max_v));
                return true;
            case PerturbObserve::Next::Measure:
                break;
        }
        const double candidate = step.candidate();
        // A stop during the hold or the wait leaves the candidate unmeasured; the state still has
        // the best point so far.
        if (!holdStep(target, candidate) || !settle()) return true;
        const auto measured = measureAt(target, candidate, callbacks);
        if (control.stopped()) return true;
        if (measured) reading(measured->first, candidate);
        // The missing reading is passed on too, so that PerturbObserve can move on and next() does
        // not wait for an answer to this candidate.
        const PerturbObserve::Observed observed =
            measured ? step.observe(measured->first, measured->second) : step.noReading();
        // A rejected candidate must leave the state alone, since trackingCycle() holds and reports
        // whatever is in it.
        if (observed == PerturbObserve::Observed::Rejected) continue;
        state.p_max = step.best().power;
        state.p_max_v = step.best().voltage;
        state.p_max_j = step.best().current_density;
        if (observed == PerturbObserve::Observed::DirectionFound) {
            state.perturb_direction = step.direction();
            callbacks.message(
                shown + QStringLiteral(" direction: ") +
                (step.direction() > 0 ? QStringLiteral("increasing") : QStringLiteral("decreasing")) +
                QStringLiteral(" voltage."));
        }
    }
}

// The single place where a tracking voltage is converted for a hold, so callers pass the
// operator's sign and must not negate it themselves. The pixel list stays empty unless the system
// is automated. The voltage is returned unchanged, which lets rideOut() put it straight into its
// message.
double MaxPowerPointModel::setHoldVoltage(const MeasurementTarget& target, double voltage) {
    std::vector<int> pixels;
    if (system_type == Automated) pixels.push_back(target.pixel);
    channel.holdAt(target.channel, toInstrument(voltage), pixels);
    return voltage;
}

}  // namespace sunvexa::models
