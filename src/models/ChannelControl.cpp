/*
 * Drives one source-measure channel, the riser board and the shutter through a run. A preparation
 * marks the channel as in use, sends its settings and switches the output on; points are then read
 * singly or as a sweep, and switchOff takes the output down and clears the mark. endRun builds on
 * that mark and on the shutter flag to decide what still has to be sent, then records the outcome.
 * beginRun must come first, because both flags and the mark carry over from the run before.
 * Operations open their own device handle, so one can still be tried after another's connection
 * failed.
 */
#include "models/ChannelControl.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <exception>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "base/SweepLabel.h"
#include "instrument/SmartboardV2.h"
#include "instrument/SmuDriver.h"

namespace sunvexa::models {

using kestrune::Arg;
using kestrune::Device;
using kestrune::Reply;

namespace {

constexpr double kSettingWait = 0.05;  // after range, oversampling, voltage, output-off, shutter
constexpr double kOutputOnWait = 1.0;  // after the output is switched on
constexpr double kSettlePoll = 0.001;

}  // namespace

// rangeControl is declared before m_context, so it is built first: the clock's address is taken
// from the parameter before the move. Its lambdas capture this and reach m_context through
// openDevice, so they may run only once construction has finished.
ChannelControl::ChannelControl(kestrune::InstrumentContext context, RunControl& control,
                               ChannelVariant variant)
    : rangeControl(RangeController::Access{
          [this] { return openDevice(); }, [&control] { return control.stopped(); },
          [&control](double seconds) { control.preparationWait(seconds); }, &context.clockRef()}),
      m_context(std::move(context)),
      m_control(control),
      m_variant(variant) {}

Device ChannelControl::openDevice() const { return m_context.open(settings.address, settings.port); }

// Only the bookkeeping is reset; nothing is sent to the instrument. A final flag left set by the
// previous endRun would make the lifetime and MPPT variants close the shutter at their first
// switch-off.
void ChannelControl::beginRun() {
    m_finalSwitchOff = false;
    m_channelsInUse.clear();
    m_shutterOpen = false;
}

void ChannelControl::wait(double seconds) const { m_context.clockRef().sleep(seconds); }

// Only the last character counts: anything that does not end in "2", an empty name included, gives
// 1.
int ChannelControl::channelNumber(const QString& channel) {
    return channel.endsWith(QLatin1Char('2')) ? 2 : 1;
}

// Fields are written as they are checked, so a throw leaves the earlier ones already changed: a
// bad range code comes after the new address, port and smu_no are in place.
void ChannelControl::readSystemSettings(const SettingsSection& system) {
    settings.address = system.toText(QStringLiteral("address"));
    settings.port = kestrune::portForAddress(settings.address);

    const long long smu = system.toInt(QStringLiteral("smu_no"));
    if (smu == 0)
        settings.smu_no = QStringLiteral("smu1");
    else if (smu == 1)
        settings.smu_no = QStringLiteral("smu2");
    else
        throw ValueError(QStringLiteral("No voltage source selected."));

    const long long range = system.toInt(QStringLiteral("i_range"));
    if (range < 0 || range > 5)
        throw ValueError(
            QStringLiteral("Current range code %1 is not one of 0 (Autorange) to 5.").arg(range));
    // Code 0 turns auto-ranging on and starts it from range 1; code 3 fixes range 3 with
    // auto-ranging off.
    rangeControl.auto_range = range == 0;
    rangeControl.i_range = rangeControl.auto_range ? 1 : int(range);
    const long long osrCode = system.toInt(QStringLiteral("osr"));
    if (osrCode < 0 || osrCode > 8)
        throw ValueError(QStringLiteral("Sampling rate code %1 is not one of 0 to 8.").arg(osrCode));
    // The setting counts from 0 and the stored value from 1: code 0 becomes 1, code 8 becomes 9.
    settings.osr = int(osrCode) + 1;
}

// --- Preparing and switching off ---

// The steps that preparing a pixel and preparing a channel share: range and oversampling,
// the riser check with the board reset, and the output switched on.
void ChannelControl::setRangeAndOsr(Device& dev, const QString& channel) const {
    m_control.interruptIfStopped();
    SmuDriver::setRange(dev, channel, rangeControl.i_range);
    m_control.preparationWait(kSettingWait);
    SmuDriver::setOversampling(dev, channel, settings.osr);
    m_control.preparationWait(kSettingWait);
}

bool ChannelControl::prepareBoard(Device& dev) const {
    if (settings.switching != Automated && settings.switching != AutomatedExternal) return false;
    const Reply holder = SmartboardV2::getRiserConnected(dev, [this] { return m_control.stopped(); });
    // Only Automated insists on a holder; Automated - External goes on to the board reset without
    // one.
    if (SmartboardV2::noDeviceHolder(holder) && settings.switching == Automated)
        throw ConnectionError(QStringLiteral("No device holder detected."));
    m_control.interruptIfStopped();
    SmartboardV2::Initialise(dev);
    return true;
}

void ChannelControl::switchOutputOn(Device& dev, const QString& channel, bool openShutter) {
    m_control.interruptIfStopped();
    SmuDriver::outputOn(dev, channel);
    if (openShutter) {
        m_control.preparationWait(kSettingWait);
        SmuDriver::setShutter(dev, true);
        // Recorded once the command has gone through and before the long wait, so an ending that
        // comes during the wait still knows that the shutter is open.
        m_shutterOpen = true;
    }
    m_control.preparationWait(kOutputOnWait);
}

void ChannelControl::markInUse(const QString& channel) {
    if (!m_channelsInUse.contains(channel)) m_channelsInUse << channel;
}

// With the shutter opened here, the waits add up to 1.2 s: three of 0.05 s after range,
// oversampling and voltage, 0.05 s before the shutter and 1 s at the end. The voltage and the
// pixel are set while this method has not yet switched the output on.
void ChannelControl::initialiseDevice(int pixel, const QString& channelOrRun) {
    const QString& channel = orRunChannel(channelOrRun);
    m_control.interruptIfStopped();
    Device dev = openDevice();
    // Marked before the first command, so that a preparation broken off halfway is still switched
    // off when a stopped run ends.
    markInUse(channel);
    setRangeAndOsr(dev, channel);
    SmuDriver::setVoltage(dev, channel, settings.start_v);
    m_control.preparationWait(kSettingWait);
    if (prepareBoard(dev)) {
        m_control.interruptIfStopped();
        if (settings.switching == Automated && pixel > 0)
            SmartboardV2::Pixel(dev, pixel, true);
        else if (settings.switching == AutomatedExternal)
            SmartboardV2::ExternalBNC(dev, true);
    }
    switchOutputOn(dev, channel, settings.shutter && m_variant.shutterOnInitialise);
}

void ChannelControl::initialiseSMU(const QString& channel) {
    m_control.interruptIfStopped();
    Device dev = openDevice();
    markInUse(channel);
    setRangeAndOsr(dev, channel);
    // The result is not needed: it only tells whether a pixel may be connected, and none is
    // connected here.
    prepareBoard(dev);
    switchOutputOn(dev, channel, settings.shutter);
}

void ChannelControl::switchOff(const QStringList& channels) {
    for (const QString& c : channels) switchOff(c);
}

// The waits here sleep on the clock without a stop check, since a stopped run has to get through
// this sequence as well.
void ChannelControl::switchOff(const QString& channelOrRun) {
    const QString& channel = orRunChannel(channelOrRun);
    Device dev = openDevice();
    SmuDriver::setVoltageZero(dev, channel);
    wait(kSettingWait);
    SmuDriver::outputOff(dev, channel);
    wait(kSettingWait);
    // With the lifetime variant and the shutter setting on, a switch-off between passes skips this
    // block; the one in endRun, which sets the final flag first, enters it.
    if (settings.shutter && (!m_variant.closeShutterOnlyWhenStopped || m_finalSwitchOff)) {
        SmuDriver::setShutter(dev, false);
        m_shutterOpen = false;
        wait(kSettingWait);
    }
    if (settings.switching == Automated || settings.switching == AutomatedExternal)
        SmartboardV2::Initialise(dev);
    // Cleared last: if a command above throws, the channel still counts as in use.
    m_channelsInUse.removeAll(channel);
}

void ChannelControl::closeShutterQuietly() noexcept {
    try {
        Device dev = openDevice();
        SmuDriver::setShutter(dev, false);
        // Stays true when the command throws, so endRun tries again at the next channel it finds
        // already off.
        m_shutterOpen = false;
        wait(kSettingWait);
    } catch (...) {
        // The run's ending goes on; the instrument may no longer answer.
    }
}

bool ChannelControl::switchOffQuietly(const QString& channel) noexcept {
    try {
        switchOff(channel);
        return true;
    } catch (...) {
        return false;
    }
}

// The outcome is a working copy that the loop may turn into a fault, so it is handed to the
// control only after the last channel. Without outcome.switchOff nothing is sent, but the ending
// is still recorded.
void ChannelControl::endRun(RunOutcome outcome, const Callbacks& callbacks, const QString& failureMessage,
                            const QStringList& channels) {
    const std::vector<FaultedPass> passes = outcome.faultedPasses;  // kept whatever the switch-off gives
    m_finalSwitchOff = true;  // the run's last switch-off closes the shutter, whatever the ending
    if (outcome.switchOff) {
        for (const QString& c : channels.isEmpty() ? QStringList{settings.smu_no} : channels) {
            // A stopped run switches off what is in use, once: a channel its last sweep
            // or hold already switched off is left as it is, but for a shutter kept open
            // between sweeps.
            if (outcome.isStopped() && !m_channelsInUse.contains(c)) {
                if (m_shutterOpen) closeShutterQuietly();
                continue;
            }
            // This also catches the channels that follow a failed one: when smu1 fails below in a
            // completed run, the outcome is a fault by the time smu2 is reached, and smu2 gets the
            // single quiet attempt.
            if (outcome.isFault()) {
                // The failed connection is gone; a new one may still reach the instrument.
                if (!switchOffQuietly(c)) outcome.outputMayBeOn = true;
                continue;
            }
            try {
                switchOff(c);
            } catch (const Error& e) {
                // Replaces the whole outcome, which is why the faulted passes were copied
                // beforehand. Later channels take the fault branch above, so an outputMayBeOn set
                // here is not overwritten.
                outcome = RunOutcome::fault(failureMessage);
                outcome.cause = e.message();
                callbacks.message(failureMessage);
                if (!switchOffQuietly(c)) outcome.outputMayBeOn = true;
            }
        }
    }
    outcome.faultedPasses = passes;
    m_control.end(std::move(outcome));
}

// The failure message can be empty because a fault outcome takes the quiet branch of endRun, which
// does not use it.
void ChannelControl::endRunAfterFailure(const Callbacks& callbacks, const QStringList& channels) {
    endRun(RunOutcome::fault(captureException(std::current_exception()).message), callbacks, QString(),
           channels);
}

// A returned fault has not been ended yet; the caller passes it to endRun. When channelFault
// throws instead, that exception is the current one inside the catch block, so endRunAfterFailure
// can read its message before it is rethrown.
RunOutcome ChannelControl::faultOrRethrow(const Callbacks& callbacks, const QString& message,
                                          const QLoggingCategory& category, const QStringList& channels) {
    try {
        return channelFault(callbacks, message, category);
    } catch (...) {
        endRunAfterFailure(callbacks, channels);
        throw;
    }
}

// Range 1 goes straight to the driver, leaving rangeControl's own range untouched, and neither
// oversampling nor the shutter is set. In Automated mode the listed pixels are switched on one
// after another without a reset between them, so they are held together.
double ChannelControl::holdAt(const QString& channel, double v, const std::vector<int>& pixels) {
    m_control.interruptIfStopped();
    Device dev = openDevice();
    markInUse(channel);
    SmuDriver::setRange(dev, channel, 1);
    m_control.preparationWait(kSettingWait);
    SmuDriver::setVoltage(dev, channel, v);
    m_control.preparationWait(kSettingWait);
    if (settings.switching == Automated) {
        SmartboardV2::Initialise(dev);
        m_control.interruptIfStopped();
        for (int p : pixels) SmartboardV2::Pixel(dev, p, true);
    } else if (settings.switching == AutomatedExternal) {
        SmartboardV2::ExternalBNC(dev, true);
    }
    m_control.interruptIfStopped();
    SmuDriver::outputOn(dev, channel);
    m_control.preparationWait(kOutputOnWait);
    return v;
}

TempLightRecord ChannelControl::measureTempLight() {
    TempLightOptions options;
    options.shutter = settings.shutter != 0;
    options.readings = 10;
    options.stopped = [this] { return m_control.stopped(); };
    return sunvexa::measureTempLight(m_context, settings.address, settings.port, options);
}

TempLightRecord ChannelControl::measureTempLightAt(double startTime) {
    TempLightOptions options;
    options.shutter = false;
    options.readings = 1;
    options.startTime = startTime;
    options.stopped = [this] { return m_control.stopped(); };
    return sunvexa::measureTempLight(m_context, settings.address, settings.port, options);
}

// --- Readings ---

Reading ChannelControl::measureJV(double v, const QString& channelOrRun) {
    const QString& channel = orRunChannel(channelOrRun);
    // v has the instrument's sign, so an inverted setup flips it here as it does for real
    // readings: a set -0.5 V is recorded as 0.5 V.
    const auto placeholder = [&](Reading::State state) {
        return Reading{settings.inverted == 1 ? -v : v, 0.0, 0.0, state};
    };
    Device dev = openDevice();

    const auto [current, compliance] = rangeControl.setVoltage(dev, channel, v);
    if (compliance) return placeholder(Reading::State::NoReading);
    // Called in every variant; the flag only decides whether compliance ends the point here or the
    // settling and second reading still follow.
    const bool rangeCompliance = rangeControl.checkCompliance(dev, channel, v, current);
    if (rangeCompliance && m_variant.placeholderOnCheckCompliance)
        return placeholder(Reading::State::NoReading);

    Clock& clock = m_control.clock();
    const double start = clock.now();
    // A settle time of 0 skips the loop, and with it the stop check.
    while (clock.now() - start < settings.settle_time) {
        clock.sleep(kSettlePoll);
        if (m_control.stopped()) return placeholder(Reading::State::Stopped);
    }

    // This second reading is the one recorded; the current from before the settling served only
    // the compliance check.
    const auto reading = SmuDriver::oneshot(dev, channel, v);
    if (!reading) return placeholder(Reading::State::NoReading);
    double voltage = reading->voltage, measured = reading->current;
    if (settings.inverted == 1) {
        voltage = -voltage;
        measured = -measured;
    }
    // The state is left at its default, Measured. With inversion and an area of 0.1 cm², a raw
    // -0.002 A gives 0.002 A and 0.02 A/cm².
    return Reading{voltage, measured, measured / settings.pixel_area};
}

Swept ChannelControl::sweepOnChannel(const QString& channel, const QString& label, const QString& shown,
                                     double first, double last, double step, LiveSeries<double>& voltage,
                                     LiveSeries<double>& current_density, const PointDone& pointDone,
                                     const Callbacks& callbacks) {
    Swept swept;
    std::vector<double> unreadVoltages;
    // Reported however the sweep ends, a failure of the instrument included (the report
    // itself never throws out of the unwinding).
    struct Report {
        // Declared after swept and unreadVoltages, so it is destroyed before them and the
        // references in its lambda still hold. The destructor must let nothing escape: an
        // exception leaving it would terminate the program.
        std::function<void()> f;
        ~Report() {
            try {
                f();
            } catch (...) {
            }
        }
    } report{[&] { m_control.noteUnread(label, shown, unreadVoltages, callbacks); }};

    // The sign of step picks the end test: 1.0 to 0.0 by -0.5 visits 1.0, 0.5 and 0.0. step must
    // not be 0, or v would never move.
    for (double v = first; step > 0.0 ? v <= last : v >= last; v += step) {
        if (m_control.stopped()) return swept;
        const Reading r = measureJV(v, channel);
        // Taken before the append, so the size is the index this point is about to get: with four
        // points stored, an unread fifth is noted as 4.
        if (!r.measured()) swept.unread.push_back(int(voltage.size()));
        // A point cut short by the stop flag is left out here, though its index is in
        // swept.unread.
        if (r.state == Reading::State::NoReading) unreadVoltages.push_back(r.voltage);
        voltage.append(r.voltage);
        current_density.append(r.current_density);
        // Called after both appends, so the listener sees voltage and current density at equal
        // length.
        pointDone(swept.unread);
        if (rangeControl.auto_range) {
            // Overwritten at each point, so it ends up describing the last one; with a fixed range
            // it stays false.
            swept.lastCompliance = rangeControl.autoRange(channel, r.current);
            if (swept.lastCompliance) callbacks.message(QStringLiteral("Current compliance reached"));
        }
    }
    swept.completed = true;
    return swept;
}

// Sends no voltage and no range, so the output must already be on, for example through
// initialiseDevice or holdAt. The set voltage is not known here, so a point without a reading
// carries 0 V.
Reading ChannelControl::measureOnly(const QString& channelOrRun) {
    const QString& channel = orRunChannel(channelOrRun);
    Device dev = openDevice();
    const auto reading = SmuDriver::measure(dev, channel);
    if (!reading) return Reading{0.0, 0.0, 0.0, Reading::State::NoReading};
    double voltage = reading->voltage, current = reading->current;
    if (settings.inverted == 1) {
        voltage = -voltage;
        current = -current;
    }
    return Reading{voltage, current, current / settings.pixel_area};
}

}  // namespace sunvexa::models
