#include "models/JVModel.h"

#include <QVariantList>
#include <cmath>
#include <exception>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"

Q_LOGGING_CATEGORY(lcJVModel, "models.JVModel")

namespace sunvexa::models {

namespace {

const QString kCommFirst = QStringLiteral("Error communicating with system.");
const QString kCommLater =
    QStringLiteral("Error communicating with system, check the connection and try again.");

DataMap emptyPixelMap() {
    return DataMap{{QStringLiteral("voltage"), QVariant::fromValue(Series())},
                   {QStringLiteral("current_density"), QVariant::fromValue(Series())}};
}

}  // namespace

JVModel::JVModel(kestrune::InstrumentContext context) : SweepModel(std::move(context), ChannelVariant::jv()) {
    registerLiveTypes();
}

void JVModel::updateSettings(const SettingsRecord& record) { readSweepSettings(record); }

DataMap JVModel::measurement(const SettingsRecord& record, const Callbacks& callbacks) {
    beginRun();
    if (!acceptSettings([&] { updateSettings(record); }, callbacks)) return DataMap();

    // Every point and every figure goes into the result as it is reported, so whatever
    // ends the run, the result holds all that was measured, the sweep in progress too.
    DataMap result;
    QString sweeping;
    Callbacks recording = callbacks;
    recording.data_callback = [&](const DataMap& pixelMap) {
        if (!sweeping.isEmpty()) result.insert(sweeping, QVariant::fromValue(pixelMap));
        callbacks.data(pixelMap);
    };
    recording.metric_callback = [&](const QString& label, const DataMap& metrics) {
        DataMap pixel = result.map(label);
        for (const auto& item : metrics.items()) pixel.insert(item.first, item.second);
        result.insert(label, QVariant::fromValue(pixel));
        callbacks.metric(label, metrics);
    };

    RunOutcome ending;
    try {
        ending = runLabels(result, recording, sweeping);
    } catch (...) {
        // Any other failure is the worker's to report, but not before the output is off.
        ending = faultOrRethrow(callbacks, kCommLater, lcJVModel());
    }
    endRun(ending, callbacks, kCommLater);
    return result;
}

RunOutcome JVModel::runLabels(DataMap& result, const Callbacks& callbacks, QString& sweeping) {
    if (switching == Automated) {
        try {
            result.insert(QStringLiteral("light_temp"),
                          QVariant::fromValue(lightTempMap(measureTempLight())));
        } catch (const Error&) {
            return faultOnFailure(callbacks, kCommFirst, lcJVModel());
        }
    }

    for (const QString& label : pixel_list) {
        if (stop.load()) return RunOutcome::stopped();
        callbacks.next(label);
        const bool reverse = isReverse(label);

        if ((switching == AutomatedExternal || switching == Manual) && !reverse &&
            !awaitPixelChange(label.toInt(), callbacks))
            return RunOutcome::stopped();

        bool outputOff = false;
        try {
            if (!reverse) {
                try {
                    initialiseDevice(label.toInt());
                } catch (const ConnectionError& e) {
                    return faultOnFailure(callbacks, e.message(), lcJVModel());
                }
                if (auto_range) resetRange();
            }

            callbacks.message(QStringLiteral("Measuring pixel ") + label);
            if (stop.load()) return RunOutcome::stopped();

            result.insert(label, QVariant::fromValue(emptyPixelMap()));
            sweeping = label;
            const auto swept = sweepVoltage(label, callbacks);
            sweeping.clear();
            result.insert(label, QVariant::fromValue(swept.first));
            // A sweep ended by the stop flag has switched off, and so has a completed one
            // unless its sweep back follows.
            outputOff = !swept.first.contains(QStringLiteral("pce")) || !hysteresis || reverse;
        } catch (const Interrupted&) {
            return RunOutcome::stopped();
        } catch (...) {
            return channelFault(callbacks, kCommLater, lcJVModel());
        }
        if (stop.load()) {
            RunOutcome stopped = RunOutcome::stopped();
            stopped.switchOff = !outputOff;
            return stopped;
        }
    }

    RunOutcome completed = RunOutcome::completed();
    // Every sweep has switched off after itself; with the riser board, the closing light
    // and temperature reading is followed by the switch-off that resets the board.
    completed.switchOff = switching == Automated;
    if (switching == Automated) {
        try {
            const DataMap closing = lightTempMap(measureTempLight());
            DataMap stored = result.map(QStringLiteral("light_temp"));
            QVariantList light = stored.value(QStringLiteral("light")).toList();
            QVariantList temp = stored.value(QStringLiteral("temp")).toList();
            light << closing.value(QStringLiteral("light")).toList();
            temp << closing.value(QStringLiteral("temp")).toList();
            stored.insert(QStringLiteral("light"), light);
            stored.insert(QStringLiteral("temp"), temp);
            result.insert(QStringLiteral("light_temp"), QVariant::fromValue(stored));
        } catch (const Error&) {
            return faultOnFailure(callbacks, kCommLater, lcJVModel());
        }
    }
    return completed;
}

std::pair<DataMap, bool> JVModel::sweepVoltage(const QString& label, const Callbacks& callbacks) {
    LiveSeries<double> voltage, current_density;
    auto pixelMap = [&] {
        return DataMap{{QStringLiteral("voltage"), QVariant::fromValue(voltage.snapshot())},
                       {QStringLiteral("current_density"), QVariant::fromValue(current_density.snapshot())}};
    };
    Clock& clock = m_context.clockRef();
    const double startTime = clock.now();
    const Swept swept = sweepPoints(
        label, voltage, current_density, [&] { callbacks.data(pixelMap()); }, callbacks);
    if (!swept.completed) return {pixelMap(), swept.lastCompliance};
    const double endTime = clock.now();
    calculateVoltageRate(startTime, endTime, callbacks);

    DataMap map = pixelMap();
    bool undetermined = false;
    const DataMap metricMap =
        metricsOf(voltage.snapshot(), current_density.snapshot(), swept.unread, &undetermined);
    if (undetermined)
        callbacks.message(QStringLiteral("The figures of merit of pixel ") + label +
                          QStringLiteral(" cannot be computed from its points; they are undetermined (0)."));
    callbacks.metric(label, metricMap);
    for (const auto& item : metricMap.items()) map.insert(item.first, item.second);

    if (!hysteresis || isReverse(label)) switchOff();
    return {map, swept.lastCompliance};
}

double JVModel::calculateVoltageRate(double start, double end, const Callbacks& callbacks) {
    const double elapsed = end - start;
    const double rate = elapsed > 0.0 ? std::abs(end_v - start_v) / elapsed : 0.0;
    callbacks.message(QStringLiteral("Total sweep time: ") + QString::number(elapsed, 'f', 4) +
                      QStringLiteral(" s"));
    callbacks.message(QStringLiteral("Voltage scan rate: ") + QString::number(rate, 'f', 4) +
                      QStringLiteral(" V.s<sup>-1</sup>"));
    return rate;
}

}  // namespace sunvexa::models
