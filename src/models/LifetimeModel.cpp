#include "models/LifetimeModel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <numeric>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "instrument/TempLight.h"
#include "models/RideThrough.h"
#include "models/SweepFigures.h"

Q_LOGGING_CATEGORY(lcLifetimeModel, "models.LifetimeModel")

namespace sunvexa::models {

namespace {

const QString kComm = QStringLiteral("Error communicating with system.");
constexpr double kSchedulePoll = 0.01;  // seconds between looks at the clock and the stop flag
// With ride-through on, seconds between looks at the instrument during a hold: a drop-out
// of a minute falls on at least one of them.
constexpr double kHoldProbe = 30.0;

}  // namespace

LifetimeModel::LifetimeModel(kestrune::InstrumentContext context)
    : ChannelEngine(context, ChannelVariant::lifetime()) {
    registerLiveTypes();
}

void LifetimeModel::updateSettings(const SettingsRecord& record) {
    setting_dict = record;
    sweep.read(record);
    const SettingsSection& life = record.section(QStringLiteral("LIFETIME"));
    duration = life.toDouble(QStringLiteral("duration")) * 3600.0;
    interval = life.toDouble(QStringLiteral("interval")) * 60.0;
    const long long hold = life.toInt(QStringLiteral("hold_v"));
    if (hold < ShortCircuit || hold > OpenCircuit)
        throw ValueError(QStringLiteral("Hold mode %1 is not one of 0 (Short-Circuit), 1 (Maximum Power) or "
                                        "2 (Open-Circuit).")
                             .arg(hold));
    hold_v = int(hold);
    if (!std::isfinite(duration) || !std::isfinite(interval) || duration < 0.0 || interval < 0.0)
        throw ValueError(QStringLiteral("The duration and the interval must be finite and not negative."));
    ride_through = rideThroughSeconds(life);
}

QString LifetimeModel::holdingVoltageText(double volts) {
    if (!std::isfinite(volts)) return QString::number(volts);
    if (volts == 0.0) return std::signbit(volts) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // The exponent after rounding to three significant digits decides the form.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2e", volts);
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    if (exponent < -4 || exponent >= 2) {
        QString text = QString::fromLatin1(buffer);  // "1.00e+02"
        const int e = text.indexOf(QLatin1Char('e'));
        QString mantissa = text.left(e);
        while (mantissa.endsWith(QLatin1Char('0'))) mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.'))) mantissa.chop(1);
        return mantissa + text.mid(e);
    }
    QString text = QString::number(volts, 'f', 2 - exponent);
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0"))) text.chop(1);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

bool LifetimeModel::measurement(const SettingsRecord& record, const Callbacks& callbacks) {
    beginRun();
    m_faultedPasses.clear();
    m_gaps.clear();
    const std::optional<ResumePoint> resumed = takeResume();
    if (!control.acceptSettings([&] { updateSettings(record); }, callbacks)) return false;

    RunOutcome ending;
    try {
        ending = runPasses(callbacks, resumed);
    } catch (...) {
        // What the pass measured so far is delivered first. A failure of the channel ends
        // the run as a fault; any other is the worker's to report, and the cells are not
        // left biased until someone notices.
        if (m_passOpen && !m_pass.isEmpty()) {
            callbacks.pass(m_pass);
            callbacks.unitDone();
        }
        m_passOpen = false;
        ending = channel.faultOrRethrow(callbacks, kComm, lcLifetimeModel());
    }
    ending.faultedPasses = m_faultedPasses;
    ending.gaps = m_gaps;
    channel.endRun(ending, callbacks, kComm);
    return control.outcome().isCompleted();
}

RunOutcome LifetimeModel::runPasses(const Callbacks& callbacks, const std::optional<ResumePoint>& resumed) {
    Clock& clock = control.clock();
    // A resumed run's clock starts where the original axis stands.
    const double startTime = clock.now() - (resumed ? resumed->elapsed : 0.0);
    double nextPass = resumed ? nextSlot(resumed->elapsed, interval) : 0.0;
    double lastElapsed = resumed ? resumed->elapsed : 0.0;
    if (resumed) beginResumed(*resumed, callbacks, m_gaps);
    // With ride-through on and a hold between passes, the time of the next look at the
    // instrument (seconds from the start); never otherwise.
    const bool probing = ride_through > 0.0 && interval > 0.0;
    double nextProbe = HUGE_VAL;

    channel.initialiseSMU(channel.settings.smu_no);
    // Resumed before its next pass is due: the cells are held as after the last pass made.
    if (resumed && resumed->lastPass && nextPass > lastElapsed) {
        hold_list.clear();
        for (const SweepRecord& s : resumed->lastPass->sweeps) noteHoldVoltage(s);
        m_passFault = RunOutcome::completed();
        RunOutcome ending;
        if (!afterPass(callbacks, startTime, lastElapsed, &ending)) return ending;
        if (probing) nextProbe = clock.now() - startTime + kHoldProbe;
    }

    // The duration test uses the elapsed time measured before the pass just made, so a
    // pass due exactly at the duration still runs.
    while (lastElapsed < duration) {
        if (control.stopped()) return RunOutcome::stopped();
        lastElapsed = clock.now() - startTime;
        if (lastElapsed < nextPass) {
            if (lastElapsed >= nextProbe) {
                RunOutcome ending;
                const std::size_t gaps = m_gaps.size();
                if (!probeHold(callbacks, startTime, &ending)) return ending;
                if (m_gaps.size() > gaps) nextPass = slotAfterGap(nextPass, clock.now() - startTime);
                nextProbe = clock.now() - startTime + kHoldProbe;
                continue;
            }
            clock.sleep(kSchedulePoll);
            continue;
        }

        hold_list.clear();
        std::optional<TempLightRecord> stats;
        if (channel.settings.switching == Automated) {
            try {
                stats = passStats(startTime);
            } catch (const Error& e) {
                if (ride_through <= 0.0) throw;
                if (!rideOut(callbacks, startTime, e.message()))
                    return control.stopped() ? RunOutcome::stopped()
                                             : channelFault(callbacks, kComm, lcLifetimeModel());
                nextPass = slotAfterGap(nextPass, clock.now() - startTime);
                if (probing) nextProbe = clock.now() - startTime + kHoldProbe;
                continue;
            }
        }
        // A pass stopped during its light reading has measured nothing to keep.
        if (control.stopped()) return RunOutcome::stopped();
        m_passFault = RunOutcome::completed();
        m_passOpen = true;
        LifetimePass pass = performJVSweep(startTime, callbacks);
        pass.stats = stats;

        // A pass cut short by the stop flag is still delivered: its sweeps are data.
        m_passOpen = false;
        callbacks.pass(pass);
        callbacks.unitDone();
        RunOutcome ending;
        const std::size_t gaps = m_gaps.size();
        if (!control.stopped() && !afterPass(callbacks, startTime, lastElapsed, &ending)) return ending;
        // The schedule does not shift when a pass runs late; after a drop-out the passes
        // it took the time of are not made up.
        nextPass += interval;
        if (m_gaps.size() > gaps) nextPass = slotAfterGap(nextPass, clock.now() - startTime);
        if (probing) nextProbe = clock.now() - startTime + kHoldProbe;
    }

    channel.finalSwitchOffNext();
    return RunOutcome::completed();
}

bool LifetimeModel::afterPass(const Callbacks& callbacks, double startTime, double passTime,
                              RunOutcome* ending) {
    if (m_passFault.isFault() && ride_through > 0.0) {
        if (rideOut(callbacks, startTime,
                    m_passFault.cause.isEmpty() ? m_passFault.message : m_passFault.cause))
            return true;
        *ending = control.stopped() ? RunOutcome::stopped() : m_passFault;
        return false;
    }
    // Without a hold nothing else would find out that the instrument is gone, and passes
    // would follow each other without pause.
    if (m_passFault.isFault() && interval == 0.0) {
        *ending = m_passFault;
        return false;
    }
    // The run goes on after a faulted pass, which its ending lists.
    if (m_passFault.isFault()) m_faultedPasses.push_back(FaultedPass{passTime, m_passFault.text()});
    if (interval == 0.0) return true;
    double held = 0.0;
    try {
        held = setHold(callbacks);
    } catch (const Error& e) {
        if (ride_through <= 0.0) throw;
        if (!rideOut(callbacks, startTime, e.message())) {
            *ending =
                control.stopped() ? RunOutcome::stopped() : channelFault(callbacks, kComm, lcLifetimeModel());
            return false;
        }
        return true;
    }
    callbacks.message(QStringLiteral("Holding at ") + holdingVoltageText(held) + QStringLiteral(" V"));
    if (control.stopped()) {
        *ending = RunOutcome::stopped();
        return false;
    }
    return true;
}

double LifetimeModel::slotAfterGap(double nextPass, double elapsed) const {
    while (interval > 0.0 && nextPass < elapsed) nextPass += interval;
    return nextPass;
}

bool LifetimeModel::probeHold(const Callbacks& callbacks, double startTime, RunOutcome* ending) {
    const double asked = control.clock().now();
    try {
        channel.measureOnly();
        return true;
    } catch (const Error& e) {
        if (rideOut(callbacks, startTime, e.message(), asked)) return true;
        // The run ends on the failure that began the drop-out.
        *ending =
            control.stopped() ? RunOutcome::stopped() : channelFault(callbacks, kComm, lcLifetimeModel());
        return false;
    }
}

bool LifetimeModel::rideOut(const Callbacks& callbacks, double startTime, const QString& cause,
                            std::optional<double> since) {
    return models::rideOut(
        control, callbacks, ride_through, startTime, cause,
        [&] {
            channel.initialiseSMU(channel.settings.smu_no);
            const double held = setHold(callbacks);
            channel.measureOnly();  // the set-commands have no reply: back once it answers
            return QStringLiteral("holding at ") + holdingVoltageText(held) + QStringLiteral(" V");
        },
        m_gaps, since);
}

TempLightRecord LifetimeModel::passStats(double startTime) { return channel.measureTempLightAt(startTime); }

LifetimePass LifetimeModel::performJVSweep(double startTime, const Callbacks& callbacks) {
    m_pass = LifetimePass();
    LifetimePass& pass = m_pass;
    hold_list.clear();
    for (const SweepLabel& label : sweep.pixel_list) callbacks.sweep(SweepRecord{label, {}, {}, {}, {}});

    Clock& clock = control.clock();
    HysteresisPairs hysteresis;
    for (const SweepLabel& label : sweep.pixel_list) {
        // A stop ends the pass here; the run's ending switches off, once.
        if (control.stopped()) return pass;
        const bool reverse = label.reverse;
        if (!reverse) {
            // The reverse sweep reuses the connection and range its forward sweep left.
            try {
                channel.initialiseDevice(label.pixelNumber().value_or(0));
            } catch (...) {
                m_passFault = channelFault(callbacks, kComm, lcLifetimeModel());
                channel.switchOffQuietly();
                return pass;
            }
            if (channel.rangeControl.auto_range) {
                try {
                    channel.rangeControl.resetRange(channel.settings.smu_no, channel.settings.start_v);
                } catch (const std::exception&) {
                    // The sweep goes on in the present range.
                    logTraceback(lcLifetimeModel(), captureException(std::current_exception()));
                }
            }
        }

        const double time = clock.now() - startTime;
        LiveSeries<double> voltage, current_density;
        std::vector<int> unread;
        auto record = [&] {
            return SweepRecord{label, voltage.snapshot(), current_density.snapshot(), std::nullopt, time,
                               unread};
        };
        pass.put(record());
        Swept swept;
        const double sweepStart = clock.now();
        try {
            swept = sweep.points(
                label, voltage, current_density,
                [&](const std::vector<int>& soFar) {
                    unread = soFar;
                    callbacks.sweep(record());
                },
                callbacks);
        } catch (...) {
            // The partial sweep is the pass's, whatever the failure.
            pass.put(record());
            m_passFault = channelFault(callbacks, kComm, lcLifetimeModel());
            channel.switchOffQuietly();
            return pass;
        }
        SweepRecord rec = record();
        if (!swept.completed) {
            pass.put(rec);
            return pass;
        }
        rec.figures = sweep.metricsOf(rec.voltage, rec.current_density, swept.unread);
        pass.put(rec);
        // Each pass's hysteresis index, with the scan rate of its sweep back.
        const double elapsed = clock.now() - sweepStart;
        const double rate = elapsed > 0.0 ? std::abs(sweep.end_v - channel.settings.start_v) / elapsed : 0.0;
        if (const auto line = hysteresis.after(
                rec,
                QStringLiteral(" at a scan rate of %1 V.s<sup>-1</sup>").arg(QString::number(rate, 'f', 4))))
            callbacks.message(*line);
        noteHoldVoltage(rec);

        if (!sweep.hysteresis || reverse) channel.switchOff();
    }
    return pass;
}

void LifetimeModel::noteHoldVoltage(const SweepRecord& rec) {
    if (!rec.figures) return;
    if (hold_v == MaximumPower)
        hold_list.push_back(rec.figures->p_max_v.value);
    else if (hold_v == OpenCircuit)
        hold_list.push_back(rec.figures->voc.value);
}

double LifetimeModel::setHold(const Callbacks& callbacks) {
    double hold = 0.0;
    if (hold_v != ShortCircuit) {
        if (hold_list.empty())
            callbacks.message(
                QStringLiteral("No sweep of the last pass completed, so the cells are held at 0 V."));
        else
            hold = std::accumulate(hold_list.begin(), hold_list.end(), 0.0) / double(hold_list.size());
    }
    // The hold list is in the operator's sign; the instrument takes its own.
    const double sent = channel.settings.inverted == 1 && hold != 0.0 ? -hold : hold;
    channel.holdAt(channel.settings.smu_no, sent, sweep.pixel_numbers);
    return hold;
}

}  // namespace sunvexa::models
