#include "models/JVModel.h"

#include <QVariantList>
#include <cmath>
#include <exception>

#include "analysis/SolarCharacterisation.h"
#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "models/SweepSettings.h"

Q_LOGGING_CATEGORY(lcJVModel, "models.JVModel")

namespace sunvexa::models {

namespace {

const QString kCommFirst = QStringLiteral("Error communicating with system.");
const QString kCommLater =
    QStringLiteral("Error communicating with system, check the connection and try again.");
constexpr double kSwitchPoll = 0.01;  // seconds between looks at the pixel-change acknowledgement

DataMap emptyPixelMap() {
    return DataMap{{QStringLiteral("voltage"), QVariant::fromValue(Series())},
                   {QStringLiteral("current_density"), QVariant::fromValue(Series())}};
}

QVariantList toList(const QVector<QVariant>& values) {
    QVariantList out;
    out.reserve(values.size());
    for (const QVariant& v : values) out << v;
    return out;
}

}  // namespace

JVModel::JVModel(kestrune::InstrumentContext context)
    : ChannelControl(std::move(context), ChannelVariant::jv()) {
    registerLiveTypes();
}

void JVModel::updateSettings(const SettingsRecord& record) {
    setting_dict = record;
    const SettingsSection& system = record.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));

    address = system.toText(QStringLiteral("address"));
    port = kestrune::portForAddress(address);

    const long long smu = system.toInt(QStringLiteral("smu_no"));
    if (smu == 0)
        smu_no = QStringLiteral("smu1");
    else if (smu == 1)
        smu_no = QStringLiteral("smu2");
    else
        throw ValueError(QStringLiteral("No voltage source selected."));

    applyRangeCode(*this, system.toInt(QStringLiteral("i_range")));
    osr = int(system.toInt(QStringLiteral("osr"))) + 1;

    settle_time = jv.toDouble(QStringLiteral("settle_time"));
    illumination = jv.toDouble(QStringLiteral("illumination")) / 1000.0;
    hysteresis = int(jv.toInt(QStringLiteral("hysteresis")));
    shutter = int(jv.toInt(QStringLiteral("shutter")));
    switching = int(device.toInt(QStringLiteral("switching")));
    pixel_area = device.toDouble(QStringLiteral("pixel_area"));
    inverted = int(device.toInt(QStringLiteral("inverted")));

    const std::vector<long long> pixels = device.toIntList(QStringLiteral("pixel_list"));
    pixel_list.clear();
    for (long long p : pixels) {
        // On the riser board a number outside 1-12 would drive another pin (13 is the
        // external connector), so such a list is refused.
        if (switching == Automated && (p < 1 || p > 12))
            throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to 12).").arg(p));
        pixel_list << QString::number(p);
        if (hysteresis) pixel_list << QString::number(p) + QStringLiteral(" Reverse");
    }

    const SweepRange range = sweepRange(jv, inverted == 1);
    start_v = range.start_v;
    end_v = range.end_v;
    inc_v = range.inc_v;
}

TempLightRecord JVModel::measureTempLight() {
    TempLightOptions options;
    options.shutter = shutter != 0;
    options.readings = 10;
    return sunvexa::measureTempLight(m_context, address, port, options);
}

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
            const TempLightRecord lt = measureTempLight();
            result.insert(QStringLiteral("light_temp"),
                          QVariant::fromValue(DataMap{{QStringLiteral("light"), toList(lt.light)},
                                                      {QStringLiteral("temp"), toList(lt.temp)}}));
        } catch (const CommunicationError&) {
            reportCommunicationFailure(callbacks, kCommFirst);
            return result;
        }
    }

    Clock& clock = m_context.clockRef();
    for (const QString& label : pixel_list) {
        if (stop.load()) {
            switchOffReporting(callbacks);
            return result;
        }
        callbacks.next(label);
        const bool reverse = isReverse(label);

        if ((switching == AutomatedExternal || switching == Manual) && !reverse) {
            switch_clicked.store(false);
            callbacks.switchPixel(label.toInt());
            // The stop flag also ends the wait, so a run can never hang on a lost dialog.
            while (!switch_clicked.load() && !stop.load()) clock.sleep(kSwitchPoll);
            if (!switch_clicked.load()) {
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
            const TempLightRecord lt = measureTempLight();
            DataMap stored = result.map(QStringLiteral("light_temp"));
            QVariantList light = stored.value(QStringLiteral("light")).toList();
            QVariantList temp = stored.value(QStringLiteral("temp")).toList();
            light << toList(lt.light);
            temp << toList(lt.temp);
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
    const bool reverse = isReverse(label);
    const double first = reverse ? end_v : start_v;
    const double last = reverse ? start_v : end_v;
    const double step = reverse ? -inc_v : inc_v;

    LiveSeries<double> voltage, current_density;
    auto pixelMap = [&] {
        return DataMap{{QStringLiteral("voltage"), QVariant::fromValue(voltage.snapshot())},
                       {QStringLiteral("current_density"), QVariant::fromValue(current_density.snapshot())}};
    };
    bool compliance = false;

    Clock& clock = m_context.clockRef();
    const double startTime = clock.now();
    // Each set voltage is the previous one plus the step, sent exactly as it results.
    for (double v = first; step > 0.0 ? v <= last : v >= last; v += step) {
        if (stop.load()) {
            switchOff();
            return {pixelMap(), compliance};
        }
        const Reading r = measureJV(v);
        voltage.append(r.voltage);
        current_density.append(r.current_density);
        callbacks.data(pixelMap());
        if (auto_range) {
            compliance = autoRange(r.current);
            if (compliance) callbacks.message(QStringLiteral("Current compliance reached"));
        }
    }
    const double endTime = clock.now();
    calculateVoltageRate(startTime, endTime, callbacks);

    DataMap map = pixelMap();
    const SolarCharacterisation::MetricMap metrics = SolarCharacterisation::calculateMetrics(
        voltage.snapshot().toVector(), current_density.snapshot().toVector(), illumination, pixel_area);
    const DataMap metricMap = metrics.toMap();
    callbacks.metric(label, metricMap);
    for (const auto& item : metricMap.items()) map.insert(item.first, item.second);

    if (!hysteresis || reverse) switchOff();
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
