/*
 * Runs one current-voltage measurement over a list of sweep labels and collects the results as
 * they are reported. measurement() takes in the settings, wraps the caller's callbacks so that
 * sweeps are stored on their way out, and hands control to runLabels(). That prepares the device
 * for each forward label and has sweepVoltage() take the points; a reverse label follows on the
 * same device. Stops and failures come back as a RunOutcome, which measurement() passes to
 * endRun(), so the result gathered so far is still returned.
 */
#include "models/JVModel.h"

#include <cmath>
#include <exception>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "models/SweepFigures.h"

Q_LOGGING_CATEGORY(lcJVModel, "models.JVModel")

namespace sunvexa::models {

namespace {

// Used when the opening light and temperature reading fails; later failures use the longer text
// below, except a ConnectionError while preparing a device, which shows its own message.
const QString kCommFirst = QStringLiteral("Error communicating with system.");
const QString kCommLater =
    QStringLiteral("Error communicating with system, check the connection and try again.");

}  // namespace

JVModel::JVModel(const kestrune::InstrumentContext& context) : ChannelEngine(context, ChannelVariant::jv()) {
    registerLiveTypes();
}

void JVModel::updateSettings(const SettingsRecord& record) {
    setting_dict = record;
    sweep.read(record);
}

MeasuredRun JVModel::measurement(const SettingsRecord& record, const Callbacks& callbacks) {
    beginRun();
    // Settings that are not accepted give an empty result, before endRun() or any measuring step
    // is reached.
    if (!control.acceptSettings([&] { updateSettings(record); }, callbacks)) return MeasuredRun();

    // Every point and every figure goes into the result as it is reported, so whatever
    // ends the run, the result holds all that was measured, the sweep in progress too.
    MeasuredRun result;
    // Only the two sweep callbacks are replaced in this copy. Their lambdas hold references to
    // result and callbacks, so the copy must not outlive this call.
    Callbacks recording = callbacks;
    recording.sweep_callback = [&](const SweepRecord& sweep) {
        // Stored before it is forwarded, so a receiver that throws does not lose the point.
        result.put(sweep);
        callbacks.sweep(sweep);
        callbacks.unitDone();
    };
    recording.sweep_end_callback = [&](const SweepRecord& sweep) {
        result.put(sweep);
        callbacks.sweepEnded(sweep);
    };

    RunOutcome ending;
    try {
        ending = runLabels(result, recording);
    } catch (...) {
        // Any other failure is the worker's to report, but not before the output is off.
        ending = channel.faultOrRethrow(callbacks, kCommLater, lcJVModel());
    }
    channel.endRun(ending, callbacks, kCommLater);
    return result;
}

RunOutcome JVModel::runLabels(MeasuredRun& result, const Callbacks& callbacks) {
    if (channel.settings.switching == Automated) {
        try {
            result.lightTemp = channel.measureTempLight();
        } catch (const Error&) {
            return faultOnFailure(callbacks, kCommFirst, lcJVModel());
        }
        callbacks.lightTemp(*result.lightTemp);
    }

    // Lives outside the loop because a pair spans two labels, the forward sweep and the one back.
    HysteresisPairs hysteresis;
    for (const SweepLabel& label : sweep.pixel_list) {
        if (control.stopped()) return RunOutcome::stopped();
        callbacks.next(label);
        const bool reverse = label.reverse;
        const int pixel = label.pixelNumber().value_or(0);

        // Only a forward label waits for the operator: the reverse sweep measures the pixel
        // already connected.
        if (channel.settings.operatorConnectsPixels() && !reverse &&
            !control.awaitPixelChange(pixel, callbacks))
            return RunOutcome::stopped();

        bool outputOff = false;
        try {
            if (!reverse) {
                try {
                    channel.initialiseDevice(pixel);
                } catch (const ConnectionError& e) {
                    return faultOnFailure(callbacks, e.message(), lcJVModel());
                }
                if (channel.rangeControl.auto_range)
                    channel.rangeControl.resetRange(channel.settings.smu_no, channel.settings.start_v);
            }

            callbacks.message(QStringLiteral("Measuring pixel ") + label.text());
            if (control.stopped()) return RunOutcome::stopped();

            // A sweep begun has its place in the result, with no point yet.
            result.put(SweepRecord{label, Series(), Series(), std::nullopt, std::nullopt});
            const auto swept = sweepVoltage(label, callbacks);
            // The pixel's hysteresis index follows the scan rate it was measured at.
            if (const auto line = hysteresis.after(swept.first)) callbacks.message(*line);
            // A completed sweep has switched off unless its sweep back follows; one the
            // stop flag ended is switched off by the run's ending.
            outputOff = swept.first.figures && (!sweep.hysteresis || reverse);
        } catch (const Interrupted&) {
            // Has its own handler so that an interruption ends the run as stopped and does not go
            // through channelFault().
            return RunOutcome::stopped();
        } catch (...) {
            return channelFault(callbacks, kCommLater, lcJVModel());
        }
        if (control.stopped()) {
            RunOutcome stopped = RunOutcome::stopped();
            // With hysteresis, a stop seen after a completed forward sweep finds outputOff false
            // and asks for the switch-off; after the completed reverse sweep it is true and no
            // second one is requested.
            stopped.switchOff = !outputOff;
            return stopped;
        }
    }

    RunOutcome completed = RunOutcome::completed();
    // Every sweep has switched off after itself; with the riser board, the closing light
    // and temperature reading is followed by the switch-off that resets the board.
    completed.switchOff = channel.settings.switching == Automated;
    if (channel.settings.switching == Automated) {
        try {
            const TempLightRecord closing = channel.measureTempLight();
            // append() needs a record to extend, so an empty one is created if there is none. The
            // callback below receives the closing reading alone, not the combined record.
            if (!result.lightTemp) result.lightTemp = TempLightRecord();
            result.lightTemp->append(closing);
            callbacks.lightTemp(closing);
        } catch (const Error&) {
            return faultOnFailure(callbacks, kCommLater, lcJVModel());
        }
    }
    return completed;
}

std::pair<SweepRecord, bool> JVModel::sweepVoltage(const SweepLabel& label, const Callbacks& callbacks) {
    LiveSeries<double> voltage, current_density;
    std::vector<int> unread;
    // Captures by reference, so each call snapshots the points and unread list as they stand at
    // that moment.
    auto record = [&] {
        return SweepRecord{label,        voltage.snapshot(), current_density.snapshot(),
                           std::nullopt, std::nullopt,       unread};
    };
    Clock& clock = control.clock();
    const double startTime = clock.now();
    const Swept swept = sweep.points(
        label, voltage, current_density,
        [&](const std::vector<int>& soFar) {
            unread = soFar;
            callbacks.sweep(record());
        },
        callbacks);
    // An unfinished sweep returns without figures, scan rate or end callback, and leaves the
    // output to the caller.
    if (!swept.completed) return {record(), swept.lastCompliance};
    const double endTime = clock.now();
    calculateVoltageRate(startTime, endTime, callbacks);

    SweepRecord complete = record();
    bool undetermined = false;
    complete.figures =
        sweep.metricsOf(complete.voltage, complete.current_density, swept.unread, &undetermined);
    if (undetermined)
        callbacks.message(QStringLiteral("The figures of merit of pixel ") + label.text() +
                          QStringLiteral(" cannot be computed from its points; they are undetermined (0)."));
    // Reported before the switch-off, so the figures are already in the run's result if switching
    // off throws.
    callbacks.sweepEnded(complete);

    if (!sweep.hysteresis || label.reverse) channel.switchOff();
    return {complete, swept.lastCompliance};
}

double JVModel::calculateVoltageRate(double start, double end, const Callbacks& callbacks) {
    const double elapsed = end - start;
    // The magnitude only, so both directions give a positive rate: from -0.2 V to 1.2 V in 7 s is
    // 1.4 / 7 = 0.2 V/s. An elapsed time of zero gives 0 instead of a division by zero.
    const double rate = elapsed > 0.0 ? std::abs(sweep.end_v - channel.settings.start_v) / elapsed : 0.0;
    callbacks.message(QStringLiteral("Total sweep time: ") + QString::number(elapsed, 'f', 4) +
                      QStringLiteral(" s"));
    callbacks.message(QStringLiteral("Voltage scan rate: ") + QString::number(rate, 'f', 4) +
                      QStringLiteral(" V.s<sup>-1</sup>"));
    return rate;
}

}  // namespace sunvexa::models
