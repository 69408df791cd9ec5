/*
 * Takes a source channel through a run: settings are read and checked, the channel and the riser
 * board are prepared, voltages are applied and read back point by point, and the output is
 * switched off with an outcome recorded. Preparation answers a stop by throwing Interrupted, a
 * sweep by returning early, and the switch-off does not look at the flag. beginRun has to come
 * first, because it clears what the previous run left, and endRun last, because it reads the list
 * of channels in use and the shutter state to decide what still needs switching off.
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
// In seconds. A stop is looked for after each such step, so this also sets how quickly the
// settling reacts to one.
constexpr double kSettlePoll = 0.001;
constexpr double kSwitchPoll = 0.001;  // between looks at the pixel-change acknowledgement

}  // namespace

// rangeControl is declared before m_context and so is built first: the clock is taken from the
// parameter while it is still intact, before the move. The lambdas reach m_context through this,
// so they may run only once construction has finished, and the object must stay at its address.
ChannelControl::ChannelControl(kestrune::InstrumentContext context, ChannelVariant variant)
    : rangeControl(RangeController::Access{[this] { return openDevice(); }, [this] { return stop.load(); },
                                           [this](double seconds) { preparationWait(seconds); },
                                           &context.clockRef()}),
      m_context(std::move(context)),
      m_variant(variant) {}

Device ChannelControl::openDevice() const { return m_context.open(address, port); }

void ChannelControl::setStop() {
    // The flag is set before the wake, so that a waiter which wakes and tests it finds it true
    // instead of going back to sleep.
    stop.store(true);
    m_context.clockRef().wakeWaiters();
}

void ChannelControl::resetStop() {
    stop.store(false);
    switch_clicked.store(false);
}

// The previous run's endRun leaves m_finalSwitchOff true. Without clearing it here, the first
// switch-off between passes would already close the shutter in the variants that keep it open.
void ChannelControl::beginRun() {
    m_outcome = RunOutcome::completed();
    m_unread.clear();
    m_finalSwitchOff = false;
    m_channelsInUse.clear();
    m_shutterOpen = false;
}

// Only ValueError counts as a refusal; any other exception passes through to the caller. The
// outcome is written directly instead of through endRun, with switchOff false, because no command
// has been sent yet.
bool ChannelControl::acceptSettings(const std::function<void()>& read, const Callbacks& callbacks) {
    try {
        read();
        return true;
    } catch (const ValueError& e) {
        callbacks.message(e.message());
        m_outcome = RunOutcome::fault(e.message());
        m_outcome.switchOff = false;
        return false;
    }
}

// The warning lists this call's points as they come, while the run's entry adds up the count but
// keeps each voltage once. For {0.5, 0.5, 0.6} the warning says 3 points and names all three
// values; the entry's count grows by 3 and its list gains at most 0.5 and 0.6. Voltages are
// compared exactly, so two that differ only by rounding are both kept.
void ChannelControl::noteUnread(const QString& sweep, const QString& shown,
                                const std::vector<double>& voltages, const Callbacks& callbacks,
                                const QString& consequence) {
    if (voltages.empty()) return;
    QStringList at;
    for (double v : voltages) at << QString::number(v, 'g', 6);
    callbacks.warning(
        QStringLiteral("%1: %2 without a reading (out of range or current compliance) at %3 V; %4.")
            .arg(shown,
                 voltages.size() == 1 ? QStringLiteral("1 point")
                                      : QStringLiteral("%1 points").arg(voltages.size()),
                 at.join(QStringLiteral(", ")), consequence));
    auto entry = std::find_if(m_unread.begin(), m_unread.end(),
                              [&sweep](const UnreadPoints& u) { return u.sweep == sweep; });
    // insert gives back an iterator to the new element, which stays usable even when the vector
    // had to reallocate.
    if (entry == m_unread.end()) entry = m_unread.insert(m_unread.end(), UnreadPoints{sweep, 0, {}});
    entry->count += int(voltages.size());
    for (double v : voltages)
        if (std::find(entry->voltages.begin(), entry->voltages.end(), v) == entry->voltages.end())
            entry->voltages.push_back(v);
}

void ChannelControl::wait(double seconds) const { m_context.clockRef().sleep(seconds); }

void ChannelControl::preparationWait(double seconds) const {
    // One step for the whole wait: the virtual clock records it as one wait, and the real
    // clock is woken by the stop.
    if (m_context.clockRef().sleepUnless(
            seconds, [this] { return stop.load(); }, seconds))
        throw Interrupted{};
}

// Decided by the last character alone: whatever does not end in 2, an empty name included, gives
// 1.
int ChannelControl::channelNumber(const QString& channel) {
    return channel.endsWith(QLatin1Char('2')) ? 2 : 1;
}

void ChannelControl::readSystemSettings(const SettingsSection& system) {
    address = system.toText(QStringLiteral("address"));
    port = kestrune::portForAddress(address);

    const long long smu = system.toInt(QStringLiteral("smu_no"));
    if (smu == 0)
        smu_no = QStringLiteral("smu1");
    else if (smu == 1)
        smu_no = QStringLiteral("smu2");
    else
        throw ValueError(QStringLiteral("No voltage source selected."));

    const long long range = system.toInt(QStringLiteral("i_range"));
    if (range < 0 || range > 5)
        throw ValueError(
            QStringLiteral("Current range code %1 is not one of 0 (Autorange) to 5.").arg(range));
    // Code 0 turns auto-ranging on and starts it from range 1; codes 1 to 5 fix that range. Code
    // 3, for example, gives auto_range false and i_range 3.
    rangeControl.auto_range = range == 0;
    rangeControl.i_range = rangeControl.auto_range ? 1 : int(range);
    const long long osrCode = system.toInt(QStringLiteral("osr"));
    if (osrCode < 0 || osrCode > 8)
        throw ValueError(QStringLiteral("Sampling rate code %1 is not one of 0 to 8.").arg(osrCode));
    // The settings count from 0 and the instrument value from 1, so codes 0 to 8 become 1 to 9;
    // code 5 gives 6, the field's default.
    osr = int(osrCode) + 1;
}

// --- Preparing and switching off ---

void ChannelControl::initialiseDevice(int pixel) { initialiseDevice(smu_no, pixel); }

// The steps that preparing a pixel and preparing a channel share: range and oversampling,
// the riser check with the board reset, and the output switched on.
void ChannelControl::setRangeAndOsr(Device& dev, const QString& channel) const {
    interruptIfStopped();
    SmuDriver::setRange(dev, channel, rangeControl.i_range);
    preparationWait(kSettingWait);
    SmuDriver::setOversampling(dev, channel, osr);
    preparationWait(kSettingWait);
}

// Both automated modes ask for the holder, but only Automated fails without one; AutomatedExternal
// goes on to the reset. True tells the caller that the board has just been reset and can now be
// given its connection.
bool ChannelControl::prepareBoard(Device& dev) const {
    if (switching != Automated && switching != AutomatedExternal) return false;
    const Reply holder = SmartboardV2::getRiserConnected(dev, [this] { return stop.load(); });
    if (SmartboardV2::noDeviceHolder(holder) && switching == Automated)
        throw ConnectionError(QStringLiteral("No device holder detected."));
    interruptIfStopped();
    SmartboardV2::Initialise(dev);
    return true;
}

// A stop during either wait throws with the output already on. The caller must therefore have
// called markInUse beforehand, or the ending of a stopped run would pass the channel over.
void ChannelControl::switchOutputOn(Device& dev, const QString& channel, bool openShutter) {
    interruptIfStopped();
    SmuDriver::outputOn(dev, channel);
    if (openShutter) {
        preparationWait(kSettingWait);
        SmuDriver::setShutter(dev, true);
        // Set only after the command has returned, so a failed command does not count as an open
        // shutter.
        m_shutterOpen = true;
    }
    preparationWait(kOutputOnWait);
}

void ChannelControl::markInUse(const QString& channel) {
    if (!m_channelsInUse.contains(channel)) m_channelsInUse << channel;
}

void ChannelControl::interruptIfStopped() const {
    if (stop.load()) throw Interrupted{};
}

void ChannelControl::initialiseDevice(const QString& channel, int pixel) {
    interruptIfStopped();
    Device dev = openDevice();
    // Marked before the first command, so that a stop or failure at any later step still leaves
    // the channel listed for endRun.
    markInUse(channel);
    setRangeAndOsr(dev, channel);
    SmuDriver::setVoltage(dev, channel, start_v);
    preparationWait(kSettingWait);
    // The voltage is already set and the connection is made before the output comes on, so the
    // pixel is not switched into a live output. In Automated mode a pixel of 0 or less matches
    // neither branch below, and the board stays as the reset left it.
    if (prepareBoard(dev)) {
        interruptIfStopped();
        if (switching == Automated && pixel > 0)
            SmartboardV2::Pixel(dev, pixel, true);
        else if (switching == AutomatedExternal)
            SmartboardV2::ExternalBNC(dev, true);
    }
    switchOutputOn(dev, channel, shutter && m_variant.shutterOnInitialise);
}

void ChannelControl::initialiseSMU(const QString& channel) {
    interruptIfStopped();
    Device dev = openDevice();
    markInUse(channel);
    setRangeAndOsr(dev, channel);
    prepareBoard(dev);
    switchOutputOn(dev, channel, shutter);
}

void ChannelControl::switchOff() { switchOff(smu_no); }

void ChannelControl::switchOff(const QStringList& channels) {
    for (const QString& c : channels) switchOff(c);
}

// The voltage goes to zero before the output is opened, and the board is reset only after that, so
// the pixel is disconnected without a voltage on it. The waits here use wait(), so a stop that is
// already set cannot cut the sequence short.
void ChannelControl::switchOff(const QString& channel) {
    Device dev = openDevice();
    SmuDriver::setVoltageZero(dev, channel);
    wait(kSettingWait);
    SmuDriver::outputOff(dev, channel);
    wait(kSettingWait);
    // With closeShutterOnlyWhenStopped set, a switch-off between passes skips this block and the
    // final one runs it; without that flag every switch-off closes the shutter, provided the
    // settings use one.
    if (shutter && (!m_variant.closeShutterOnlyWhenStopped || m_finalSwitchOff)) {
        SmuDriver::setShutter(dev, false);
        m_shutterOpen = false;
        wait(kSettingWait);
    }
    if (switching == Automated || switching == AutomatedExternal) SmartboardV2::Initialise(dev);
    // Reached only when every step above went through; after a failure the channel still counts as
    // in use.
    m_channelsInUse.removeAll(channel);
}

bool ChannelControl::switchOffQuietly() noexcept { return switchOffQuietly(smu_no); }

void ChannelControl::closeShutterQuietly() noexcept {
    try {
        Device dev = openDevice();
        SmuDriver::setShutter(dev, false);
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

// The outcome can change inside the loop, and that steers the remaining channels. If smu1 fails to
// switch off in a completed run, the outcome becomes a fault, smu1 is tried once more quietly, and
// smu2 then takes the fault branch, with a single quiet attempt. The faulted passes are put back
// afterwards because the replacement outcome does not carry them.
void ChannelControl::endRun(RunOutcome outcome, const Callbacks& callbacks, const QString& failureMessage,
                            const QStringList& channels) {
    const std::vector<FaultedPass> passes = outcome.faultedPasses;  // kept whatever the switch-off gives
    m_finalSwitchOff = true;  // the run's last switch-off closes the shutter, whatever the ending
    if (outcome.switchOff) {
        for (const QString& c : channels.isEmpty() ? QStringList{smu_no} : channels) {
            // A stopped run switches off what is in use, once: a channel its last sweep
            // or hold already switched off is left as it is, but for a shutter kept open
            // between sweeps.
            if (outcome.isStopped() && !m_channelsInUse.contains(c)) {
                // A successful close clears m_shutterOpen, so a second idle channel in the list
                // does not send the command again.
                if (m_shutterOpen) closeShutterQuietly();
                continue;
            }
            if (outcome.isFault()) {
                // The failed connection is gone; a new one may still reach the instrument.
                switchOffQuietly(c);
                continue;
            }
            try {
                switchOff(c);
            } catch (const Error& e) {
                outcome = RunOutcome::fault(failureMessage);
                outcome.cause = e.message();
                callbacks.message(failureMessage);
                switchOffQuietly(c);
            }
        }
    }
    outcome.unread = m_unread;
    outcome.faultedPasses = passes;
    m_outcome = outcome;
}

void ChannelControl::endRunAfterFailure(const Callbacks& callbacks, const QStringList& channels) {
    // The failure message can be empty, because a fault outcome never reaches the branch that
    // reports it.
    endRun(RunOutcome::fault(captureException(std::current_exception()).message), callbacks, QString(),
           channels);
}

RunOutcome ChannelControl::faultOnFailure(const Callbacks& callbacks, const QString& message,
                                          const QLoggingCategory& category) {
    const CapturedFailure failure = captureException(std::current_exception());
    logTraceback(category, failure);
    callbacks.message(message);
    RunOutcome outcome = RunOutcome::fault(message);
    if (failure.message != message) outcome.cause = failure.message;
    return outcome;
}

// The bare throw raises the current exception again so that the handlers can sort it by type; with
// no exception being handled it would terminate the program. Inside the handlers it is still the
// current one, which is how faultOnFailure gets at it without a parameter. Types without a handler
// leave the function.
RunOutcome ChannelControl::channelFault(const Callbacks& callbacks, const QString& message,
                                        const QLoggingCategory& category) {
    try {
        throw;
    } catch (const Interrupted&) {
        // A stop seen while preparing: no fault, the run ends as stopped.
        return RunOutcome::stopped();
    } catch (const CommunicationError&) {
        return faultOnFailure(callbacks, message, category);
    } catch (const ValueError&) {
        // A garbled or cut-short reply: the channel failed, not the settings.
        return faultOnFailure(callbacks, message, category);
    } catch (const ConnectionError& e) {
        return faultOnFailure(callbacks, e.message(), category);
    }
}

// On a normal return the run is not ended yet: the caller still has to pass the outcome to endRun.
// On the other path endRun has already run by the time the exception leaves, so it must not be
// ended a second time.
RunOutcome ChannelControl::faultOrRethrow(const Callbacks& callbacks, const QString& message,
                                          const QLoggingCategory& category, const QStringList& channels) {
    try {
        return channelFault(callbacks, message, category);
    } catch (...) {
        endRunAfterFailure(callbacks, channels);
        throw;
    }
}

// Works apart from the range controller: range 1 is sent without changing rangeControl.i_range,
// and oversampling, the holder check and the shutter are left out. v is in the instrument's sign,
// and inverted is not applied.
double ChannelControl::holdAt(const QString& channel, double v, const std::vector<int>& pixels) {
    interruptIfStopped();
    Device dev = openDevice();
    markInUse(channel);
    SmuDriver::setRange(dev, channel, 1);
    preparationWait(kSettingWait);
    SmuDriver::setVoltage(dev, channel, v);
    preparationWait(kSettingWait);
    if (switching == Automated) {
        SmartboardV2::Initialise(dev);
        interruptIfStopped();
        for (int p : pixels) SmartboardV2::Pixel(dev, p, true);
    } else if (switching == AutomatedExternal) {
        SmartboardV2::ExternalBNC(dev, true);
    }
    interruptIfStopped();
    SmuDriver::outputOn(dev, channel);
    preparationWait(kOutputOnWait);
    return v;
}

bool ChannelControl::awaitPixelChange(int pixel, const Callbacks& callbacks) {
    // Cleared before the prompt goes out; done afterwards, it could wipe an acknowledgement given
    // while the callback was still running.
    switch_clicked.store(false);
    callbacks.switchPixel(pixel);
    Clock& clock = m_context.clockRef();
    while (!switch_clicked.load() && !stop.load()) clock.sleep(kSwitchPoll);
    // A stop wins over an acknowledgement that arrived at the same time.
    return !stop.load();
}

TempLightRecord ChannelControl::measureTempLight() {
    TempLightOptions options;
    options.shutter = shutter != 0;
    options.readings = 10;
    options.stopped = [this] { return stop.load(); };
    return sunvexa::measureTempLight(m_context, address, port, options);
}

TempLightRecord ChannelControl::measureTempLightAt(double startTime) {
    TempLightOptions options;
    options.shutter = false;
    options.readings = 1;
    options.startTime = startTime;
    options.stopped = [this] { return stop.load(); };
    return sunvexa::measureTempLight(m_context, address, port, options);
}

// --- Readings ---

Reading ChannelControl::measureJV(double v) { return measureJV(smu_no, v); }

// The current returned by setVoltage serves only the compliance check; the recorded values come
// from the oneshot after settling. v is in the instrument's sign, and with inverted at 1 each
// result is negated, placeholders included, so v = -0.8 is recorded as 0.8.
Reading ChannelControl::measureJV(const QString& channel, double v) {
    const auto placeholder = [&](Reading::State state) {
        return Reading{inverted == 1 ? -v : v, 0.0, 0.0, state};
    };
    Device dev = openDevice();

    const auto [current, compliance] = rangeControl.setVoltage(dev, channel, v);
    if (compliance) return placeholder(Reading::State::NoReading);
    // The check runs for every variant, but only those with placeholderOnCheckCompliance give up
    // the point here; the others go on to settle and read.
    const bool rangeCompliance = rangeControl.checkCompliance(dev, channel, v, current);
    if (rangeCompliance && m_variant.placeholderOnCheckCompliance)
        return placeholder(Reading::State::NoReading);

    Clock& clock = m_context.clockRef();
    const double start = clock.now();
    // With settle_time 0 the loop body is skipped, and with it the look at the stop flag.
    while (clock.now() - start < settle_time) {
        clock.sleep(kSettlePoll);
        if (stop.load()) return placeholder(Reading::State::Stopped);
    }

    const auto reading = SmuDriver::oneshot(dev, channel, v);
    if (!reading) return placeholder(Reading::State::NoReading);
    double voltage = reading->voltage, measured = reading->current;
    if (inverted == 1) {
        voltage = -voltage;
        measured = -measured;
    }
    // Amperes over the pixel area: 0.002 A on 0.1 cm² gives 0.02 A/cm². pixel_area must not be
    // zero.
    return Reading{voltage, measured, measured / pixel_area};
}

ChannelControl::Swept ChannelControl::sweepOnChannel(const QString& channel, const QString& label,
                                                     const QString& shown, double first, double last,
                                                     double step, LiveSeries<double>& voltage,
                                                     LiveSeries<double>& current_density,
                                                     const PointDone& pointDone, const Callbacks& callbacks) {
    Swept swept;
    std::vector<double> unreadVoltages;
    // Reported however the sweep ends, a failure of the instrument included (the report
    // itself never throws out of the unwinding).
    struct Report {
        std::function<void()> f;
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program. report is declared after unreadVoltages and is therefore destroyed first, while
        // the list it reads still exists.
        ~Report() {
            try {
                f();
            } catch (...) {
            }
        }
    } report{[&] { noteUnread(label, shown, unreadVoltages, callbacks); }};

    // The sign of step picks the end test: 0 to 1 by 0.25 takes five points, the end included. A
    // step pointing away from last takes none and still counts as completed.
    for (double v = first; step > 0.0 ? v <= last : v >= last; v += step) {
        if (stop.load()) return swept;
        const Reading r = measureJV(channel, v);
        // Taken before the append, so the present size is the index this point will get: with four
        // points stored it is 4. A point ended by a stop is listed here too, but not in
        // unreadVoltages, so the warning names only points the instrument gave no reading for.
        if (!r.measured()) swept.unread.push_back(int(voltage.size()));
        if (r.state == Reading::State::NoReading) unreadVoltages.push_back(r.voltage);
        voltage.append(r.voltage);
        current_density.append(r.current_density);
        // Called after both appends, so the callback sees the two series at equal length.
        pointDone(swept.unread);
        if (rangeControl.auto_range) {
            swept.lastCompliance = rangeControl.autoRange(channel, r.current);
            if (swept.lastCompliance) callbacks.message(QStringLiteral("Current compliance reached"));
        }
    }
    swept.completed = true;
    return swept;
}

Reading ChannelControl::measureOnly() { return measureOnly(smu_no); }

Reading ChannelControl::measureOnly(const QString& channel) {
    Device dev = openDevice();
    const auto reading = SmuDriver::measure(dev, channel);
    // No voltage is set here, so unlike measureJV there is no set value to keep, and the point
    // carries 0.
    if (!reading) return Reading{0.0, 0.0, 0.0, Reading::State::NoReading};
    double voltage = reading->voltage, current = reading->current;
    if (inverted == 1) {
        voltage = -voltage;
        current = -current;
    }
    return Reading{voltage, current, current / pixel_area};
}

}  // namespace sunvexa::models
