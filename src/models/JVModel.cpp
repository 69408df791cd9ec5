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

void JVModel::reportCommunicationFailure(const Callbacks& callbacks, const QString& message) {
    logTraceback(lcJVModel(), captureException(std::current_exception()));
    callbacks.message(message);
}

void JVModel::switchOffReporting(const Callbacks& callbacks) {
    try {
        switchOff();
    } catch (const CommunicationError&) {
        reportCommunicationFailure(callbacks, kCommLater);
    }
}

DataMap JVModel::measurement(const SettingsRecord& record, const Callbacks& callbacks) {
    stop.store(false);
    try {
        updateSettings(record);
    } catch (...) {
        stop.store(true);
        throw;
    }

    DataMap result;
    if (switching == Automated) {
        try {
            result.insert(QStringLiteral("light_temp"),
                          QVariant::fromValue(lightTempMap(measureTempLight())));
        } catch (const CommunicationError&) {
            reportCommunicationFailure(callbacks, kCommFirst);
            return result;
        }
    }

    for (const QString& label : pixel_list) {
        if (stop.load()) {
            switchOffReporting(callbacks);
            return result;
        }
        callbacks.next(label);
        const bool reverse = isReverse(label);

        if ((switching == AutomatedExternal || switching == Manual) && !reverse) {
            if (!awaitPixelChange(label.toInt(), callbacks)) {
                switchOffReporting(callbacks);
                return result;
            }
        }

        if (!reverse) {
            try {
                initialiseDevice(label.toInt());
            } catch (const CommunicationError&) {
                reportCommunicationFailure(callbacks, kCommLater);
                return result;
            } catch (const ConnectionError& e) {
                logTraceback(lcJVModel(), e.capture());
                callbacks.message(e.message());
                switchOffReporting(callbacks);
                return result;
            }
            if (auto_range) {
                try {
                    resetRange();
                } catch (const std::exception&) {
                    reportCommunicationFailure(callbacks, kCommLater);
                    return result;
                }
            }
        }

        callbacks.message(QStringLiteral("Measuring pixel ") + label);
        if (stop.load()) {
            switchOffReporting(callbacks);
            return result;
        }

        result.insert(label, QVariant::fromValue(emptyPixelMap()));
        try {
            const auto swept = sweepVoltage(label, callbacks);
            result.insert(label, QVariant::fromValue(swept.first));
        } catch (const CommunicationError&) {
            reportCommunicationFailure(callbacks, kCommLater);
            return result;
        }
        // A sweep ended by the stop flag has switched off: end here, without the
        // closing light and temperature reading.
        if (stop.load()) return result;
    }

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
            switchOff();
        } catch (const CommunicationError&) {
            reportCommunicationFailure(callbacks, kCommLater);
            return result;
        }
    }
    return result;
}

std::pair<DataMap, bool> JVModel::sweepVoltage(const QString& label, const Callbacks& callbacks) {
    LiveSeries<double> voltage, current_density;
    auto pixelMap = [&] {
        return DataMap{{QStringLiteral("voltage"), QVariant::fromValue(voltage.snapshot())},
                       {QStringLiteral("current_density"), QVariant::fromValue(current_density.snapshot())}};
    };
    bool compliance = false;

    Clock& clock = m_context.clockRef();
    const double startTime = clock.now();
    if (!sweepPoints(
            label, voltage, current_density, [&] { callbacks.data(pixelMap()); }, callbacks, &compliance))
        return {pixelMap(), compliance};
    const double endTime = clock.now();
    calculateVoltageRate(startTime, endTime, callbacks);

    DataMap map = pixelMap();
    const DataMap metricMap = metricsOf(voltage.snapshot(), current_density.snapshot());
    callbacks.metric(label, metricMap);
    for (const auto& item : metricMap.items()) map.insert(item.first, item.second);

    if (!hysteresis || isReverse(label)) switchOff();
    return {map, compliance};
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
