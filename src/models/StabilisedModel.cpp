#include "models/StabilisedModel.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "analysis/StabilityFigures.h"
#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "models/RideThrough.h"

Q_LOGGING_CATEGORY(lcStabilisedModel, "models.StabilisedModel")

namespace sunvexa::models {

namespace {

const QString kComm = QStringLiteral("Error communicating with system.");
// On a clock that cannot be woken (the virtual one) the hold's waits look at the stop flag
// at least this often; the real clock sleeps to the due time and is woken by a stop.
constexpr double kHoldPoll = 0.001;

// The limits of the tab's panels.
constexpr double kMaxVoltage = 10.5;
constexpr double kMinDuration = 0.01, kMaxDuration = 1000000.0;  // minutes
constexpr double kMaxInterval = 300.0;                           // seconds

void requireWithin(double value, double low, double high, const QString& what) {
    if (!std::isfinite(value) || value < low || value > high)
        throw ValueError(QStringLiteral("%1 must lie between %2 and %3.").arg(what).arg(low).arg(high));
}

}  // namespace

StabilisedModel::StabilisedModel(kestrune::InstrumentContext context)
    : ChannelEngine(context, ChannelVariant::stabilised()) {
    registerLiveTypes();
}

void StabilisedModel::updateSettings(const SettingsRecord& record) {
    setting_dict = record;
    const SettingsSection& stab = record.section(QStringLiteral("STABILISED"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));

    channel.readSystemSettings(record.section(QStringLiteral("SYSTEM")));

    const double voltage = stab.toDouble(QStringLiteral("voltage"));
    const double minutes = stab.toDouble(QStringLiteral("duration"));
    interval = stab.toDouble(QStringLiteral("interval"));
    requireWithin(voltage, -kMaxVoltage, kMaxVoltage, QStringLiteral("The voltage"));
    requireWithin(minutes, kMinDuration, kMaxDuration, QStringLiteral("The total time (minutes)"));
    requireWithin(interval, 0.0, kMaxInterval, QStringLiteral("The measurement interval (s)"));
    duration = minutes * 60.0;
    ride_through = rideThroughSeconds(stab);
    ChannelSettings& ch = channel.settings;
    ch.shutter = int(stab.toInt(QStringLiteral("shutter")));

    ch.switching = int(device.toInt(QStringLiteral("switching")));
    if (ch.switching < Automated || ch.switching > Manual)
        throw ValueError(QStringLiteral("Pixel switching code %1 is not one of 0 to 2.").arg(ch.switching));
    ch.pixel_area = device.toDouble(QStringLiteral("pixel_area"));
    if (!std::isfinite(ch.pixel_area) || ch.pixel_area <= 0.0)
        throw ValueError(QStringLiteral("The pixel area must be above 0."));
    ch.inverted = int(device.toInt(QStringLiteral("inverted")));
    set_voltage = ch.inverted == 1 ? -voltage : voltage;
    ch.start_v = set_voltage;  // what initialiseDevice and resetRange apply
    ch.settle_time = 0.0;

    pixel_list = device.toIntList(QStringLiteral("pixel_list"));
    if (pixel_list.empty()) throw ValueError(QStringLiteral("No pixels selected."));
    for (long long p : pixel_list) {
        // On the riser board a number outside 1-12 would drive another pin (13 is the
        // external connector), so such a list is refused.
        if (p < 1 || p > 12)
            throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to 12).").arg(p));
    }
}

MeasuredRun StabilisedModel::measurement(const SettingsRecord& record, const Callbacks& callbacks) {
    m_result = MeasuredRun();
    m_gaps.clear();
    beginRun();
    const std::optional<ResumePoint> resumed = takeResume();
    // A resumed run's clock starts where the original axis stands.
    m_runStart = control.clock().now() - (resumed ? resumed->elapsed : 0.0);
    if (!control.acceptSettings([&] { updateSettings(record); }, callbacks)) return m_result;

    RunOutcome ending;
    try {
        ending = runPixels(callbacks, resumed);
    } catch (...) {
        // A failure of the channel ends the run with the readings taken so far; any other
        // is the worker's to report, but not before the output is off.
        ending = channel.faultOrRethrow(callbacks, kComm, lcStabilisedModel());
    }
    ending.gaps = m_gaps;
    channel.endRun(ending, callbacks, kComm);
    return m_result;
}

std::vector<long long> StabilisedModel::resumeHolds(const ResumePoint& from, const Callbacks& callbacks) {
    beginResumed(from, callbacks, m_gaps);
    m_result.gaps = m_gaps;  // the data file marks the earlier gaps and the interruption
    m_result.lightTemp = from.lightTemp;
    std::vector<long long> left = pixel_list;
    for (const StabilisedHold& hold : from.holds) {
        const auto at = std::find(left.begin(), left.end(), hold.pixel);
        if (at != left.end()) left.erase(at);
        m_result.put(hold);
        callbacks.hold(hold);
    }
    return left;
}

RunOutcome StabilisedModel::runPixels(const Callbacks& callbacks, const std::optional<ResumePoint>& resumed) {
    std::vector<long long> pixels = pixel_list;
    // The hold cut short, held again for the rest of its time when that is not over; its
    // axis began holdElapsed before the resume (the pixel's set-up after it takes its time).
    const StabilisedHold* cutShort = nullptr;
    const double cutShortBegan = resumed ? control.clock().now() - resumed->holdElapsed : 0.0;
    if (resumed) {
        pixels = resumeHolds(*resumed, callbacks);
        const StabilisedHold* last = resumed->holds.empty() ? nullptr : &resumed->holds.back();
        if (last && resumed->holdElapsed < duration && (last->time.empty() || last->time.back() < duration)) {
            cutShort = last;
            pixels.insert(pixels.begin(), last->pixel);
        }
    } else if (channel.settings.switching == Automated) {
        m_result.lightTemp = channel.measureTempLight();
        callbacks.lightTemp(*m_result.lightTemp);
    }

    for (long long pixel : pixels) {
        if (control.stopped()) return RunOutcome::stopped();
        const QString label = QString::number(pixel);
        callbacks.next(SweepLabel::pixel(pixel));

        if (channel.settings.operatorConnectsPixels() && !control.awaitPixelChange(int(pixel), callbacks))
            return RunOutcome::stopped();

        channel.initialiseDevice(int(pixel));
        if (channel.rangeControl.auto_range) {
            // The hold goes on with the range reached; a lost connection shows at the
            // first reading.
            try {
                channel.rangeControl.resetRange(channel.settings.smu_no, channel.settings.start_v);
            } catch (const std::exception&) {
                logTraceback(lcStabilisedModel(), captureException(std::current_exception()));
            }
        }

        callbacks.message(QStringLiteral("Measuring pixel ") + label);
        if (control.stopped()) return RunOutcome::stopped();
        const bool again = cutShort && pixel == cutShort->pixel;
        const RunOutcome held = again ? holdPixel(pixel, callbacks, cutShort, cutShortBegan,
                                                  nextSlot(resumed->holdElapsed, interval))
                                      : holdPixel(pixel, callbacks);
        cutShort = nullptr;
        if (!held.isCompleted()) return held;
        channel.switchOff();
    }
    // Every pixel has switched off after its hold.
    RunOutcome completed = RunOutcome::completed();
    completed.switchOff = false;
    return completed;
}

bool StabilisedModel::waitUntil(double start, double due) {
    Clock& clock = control.clock();
    for (;;) {
        const double remaining = due - (clock.now() - start);
        if (remaining <= 0.0) return true;
        if (clock.sleepUnless(
                remaining, [this] { return control.stopped(); }, kHoldPoll))
            return false;
    }
}

RunOutcome StabilisedModel::holdPixel(long long pixel, const Callbacks& callbacks,
                                      const StabilisedHold* before, double began, double firstDue) {
    LiveSeries<double> time, voltage, current_density;
    Clock& clock = control.clock();
    const double start = before ? began : clock.now();
    if (before)
        for (std::size_t i = 0; i < before->time.size(); ++i) {
            time.append(before->time[i]);
            voltage.append(before->voltage[i]);
            current_density.append(before->current_density[i]);
        }
    auto entry = [&] {
        return StabilisedHold{pixel, time.snapshot(), voltage.snapshot(), current_density.snapshot(),
                              start - m_runStart};
    };
    m_result.put(entry());

    // Readings are due at 0, interval, 2 x interval, ... from the start: each due time
    // follows from the previous one, not from the moment of the reading, so the schedule
    // does not drift, and late readings follow back to back until it is met again. The
    // hold ends with the first reading stamped at or after the duration, so an interval
    // that divides the duration gives readings at 0, interval, ..., duration.
    double due = before ? firstDue : 0.0;
    double stamp = before && !before->time.empty() ? before->time[before->time.size() - 1] : 0.0;
    while (time.empty() || stamp < duration) {
        if (control.stopped() || !waitUntil(start, due)) return RunOutcome::stopped();
        stamp = clock.now() - start;
        const std::optional<Reading> taken = readOrRideOut(pixel, callbacks);
        if (!taken) {
            // Back after a drop-out: the readings it took the time of are not made up.
            const double now = clock.now() - start;
            if (interval > 0.0)
                while (due <= now) due += interval;
            else
                due = now;
            continue;
        }
        const Reading& reading = *taken;
        if (!reading.measured()) {
            // A reading the instrument cannot give ends the hold as a fault, named as what it
            // is; the readings taken stand.
            return RunOutcome::fault(
                QStringLiteral("Pixel %1 gave no reading at %2 s (out of range or current compliance).")
                    .arg(QString::number(pixel), QString::number(stamp, 'f', 1)));
        }
        time.append(stamp);
        voltage.append(reading.voltage);
        current_density.append(reading.current_density);
        const StabilisedHold current = entry();
        m_result.put(current);
        callbacks.hold(current);
        due += interval;
    }
    noteStabilisedOutput(entry(), callbacks);
    return RunOutcome::completed();
}

std::optional<Reading> StabilisedModel::readOrRideOut(long long pixel, const Callbacks& callbacks) {
    try {
        return channel.measureOnly();
    } catch (const Error& e) {
        if (ride_through <= 0.0) throw;
        const bool back = rideOut(
            control, callbacks, ride_through, m_runStart, e.message(),
            [&] {
                channel.initialiseDevice(int(pixel));
                channel.measureOnly();  // the set-commands have no reply: back once it answers
                return QStringLiteral("pixel %1 held at %2 V")
                    .arg(pixel)
                    .arg(channel.settings.inverted == 1 ? -set_voltage : set_voltage);
            },
            m_gaps);
        m_result.gaps = m_gaps;                  // the result holds them whichever way the run ends
        if (!back && !control.stopped()) throw;  // the run ends as it does without riding through
        return std::nullopt;
    }
}

void StabilisedModel::noteStabilisedOutput(const StabilisedHold& hold, const Callbacks& callbacks) const {
    // The power the cell gives: -V J in the operator's sign (a generating cell's current
    // density is negative), in mW/cm².
    Stability::Trace power;
    for (std::size_t i = 0; i < hold.time.size(); ++i) {
        power.hours.push_back(hold.time[i] / 3600.0);
        power.values.push_back(-hold.voltage[i] * hold.current_density[i] * 1000.0);
    }
    const auto output = Stability::stabilisedOutputOf(power);
    if (!output) return;
    const double shown = channel.settings.inverted == 1 ? -set_voltage : set_voltage;
    callbacks.message(
        QStringLiteral("Pixel %1 stabilised power output: %2 mW/cm<sup>2</sup> (spread %3 %) at %4 V")
            .arg(QString::number(hold.pixel), QString::number(output->mean, 'f', 3),
                 QString::number(output->relativeSpread * 100.0, 'f', 2), QString::number(shown)));
}

}  // namespace sunvexa::models
