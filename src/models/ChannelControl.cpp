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

namespace sunvexa::models {

using kestrune::Arg;
using kestrune::Device;
using kestrune::Reply;

namespace {

constexpr double kSettingWait = 0.05;  // after range, oversampling, voltage, output-off, shutter
constexpr double kOutputOnWait = 1.0;  // after the output is switched on
constexpr double kSettlePoll = 0.001;
constexpr double kSwitchPoll = 0.001;  // between looks at the pixel-change acknowledgement
// The starting-range search cannot need more steps than this (five ranges, each passed at
// most once downwards and once upwards); a flickering error flag cannot keep it going.
constexpr int kMaxRangeSearchSteps = 12;

kestrune::InvokeOptions noReply() {
    kestrune::InvokeOptions o;
    o.response = false;
    return o;
}

}  // namespace

ChannelControl::ChannelControl(kestrune::InstrumentContext context, ChannelVariant variant)
    : m_context(std::move(context)), m_variant(variant) {}

Device ChannelControl::openDevice() const { return m_context.open(address, port); }

void ChannelControl::setStop() {
    stop.store(true);
    m_context.clockRef().wakeWaiters();
}

void ChannelControl::resetStop() {
    stop.store(false);
    switch_clicked.store(false);
}

void ChannelControl::beginRun() {
    m_outcome = RunOutcome::completed();
    m_unread.clear();
    m_finalSwitchOff = false;
}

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

void ChannelControl::setCommand(Device& dev, const std::vector<Arg>& words) const { dev(words, noReply()); }

int ChannelControl::channelNumber(const QString& channel) {
    return channel.endsWith(QLatin1Char('2')) ? 2 : 1;
}

QString ChannelControl::channelForTarget(const QString& target) {
    if (!target.contains(QLatin1String("smu"))) return QStringLiteral("smu1");
    return SweepLabel::parse(target).target;
}

bool ChannelControl::errorFlag(const Reply& reply) {
    return reply.isText() && reply.text() == QStringLiteral("true") + QChar(0);
}

bool ChannelControl::readingOf(const Reply& reply, double& voltage, double& current, const QString& command) {
    if (reply.isMatrix() && !reply.matrix().empty() && reply.matrix().front().size() >= 2) {
        voltage = reply.matrix().front()[0];
        current = reply.matrix().front()[1];
        return true;
    }
    if (reply.isEmpty()) return false;
    throw ValueError(QStringLiteral("The instrument answered \"%1\" with \"%2\", which is not a reading.")
                         .arg(command, reply.toDisplayText()));
}

bool ChannelControl::oneshot(Device& dev, const QString& channel, double v, double& voltage,
                             double& current) {
    const Reply reply = dev({channel, QStringLiteral("oneshot"), v});
    return readingOf(reply, voltage, current, channel + QStringLiteral(" oneshot"));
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
    auto_range = range == 0;
    i_range = auto_range ? 1 : int(range);
    const long long osrCode = system.toInt(QStringLiteral("osr"));
    if (osrCode < 0 || osrCode > 8)
        throw ValueError(QStringLiteral("Sampling rate code %1 is not one of 0 to 8.").arg(osrCode));
    osr = int(osrCode) + 1;
}

// --- Preparing and switching off ---

void ChannelControl::initialiseDevice(int pixel) { initialiseDevice(smu_no, pixel); }

// The steps that preparing a pixel and preparing a channel share: range and oversampling,
// the riser check with the board reset, and the output switched on.
void ChannelControl::setRangeAndOsr(Device& dev, const QString& channel) const {
    interruptIfStopped();
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("range"), i_range});
    preparationWait(kSettingWait);
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("osr"), osr});
    preparationWait(kSettingWait);
}

bool ChannelControl::prepareBoard(Device& dev) const {
    if (switching != Automated && switching != AutomatedExternal) return false;
    const Reply holder = SmartboardV2::getRiserConnected(dev, [this] { return stop.load(); });
    if (SmartboardV2::noDeviceHolder(holder) && switching == Automated)
        throw ConnectionError(QStringLiteral("No device holder detected."));
    interruptIfStopped();
    SmartboardV2::Initialise(dev);
    return true;
}

void ChannelControl::switchOutputOn(Device& dev, const QString& channel, bool openShutter) const {
    interruptIfStopped();
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("enabled"), 1});
    if (openShutter) {
        preparationWait(kSettingWait);
        setCommand(dev, {QStringLiteral("set"), QStringLiteral("shutter"), 1});
    }
    preparationWait(kOutputOnWait);
}

void ChannelControl::interruptIfStopped() const {
    if (stop.load()) throw Interrupted{};
}

void ChannelControl::initialiseDevice(const QString& channel, int pixel) {
    interruptIfStopped();
    Device dev = openDevice();
    setRangeAndOsr(dev, channel);
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("voltage"), start_v});
    preparationWait(kSettingWait);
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
    setRangeAndOsr(dev, channel);
    prepareBoard(dev);
    switchOutputOn(dev, channel, shutter);
}

void ChannelControl::switchOff() { switchOff(smu_no); }

void ChannelControl::switchOff(const QStringList& channels) {
    for (const QString& c : channels) switchOff(c);
}

void ChannelControl::switchOff(const QString& channel) {
    Device dev = openDevice();
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("voltage"), 0});
    wait(kSettingWait);
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("enabled"), false});
    wait(kSettingWait);
    if (shutter && (!m_variant.closeShutterOnlyWhenStopped || m_finalSwitchOff)) {
        setCommand(dev, {QStringLiteral("set"), QStringLiteral("shutter"), 0});
        wait(kSettingWait);
    }
    if (switching == Automated || switching == AutomatedExternal) SmartboardV2::Initialise(dev);
}

bool ChannelControl::switchOffQuietly() noexcept { return switchOffQuietly(smu_no); }

bool ChannelControl::switchOffQuietly(const QString& channel) noexcept {
    try {
        switchOff(channel);
        return true;
    } catch (...) {
        return false;
    }
}

void ChannelControl::endRun(RunOutcome outcome, const Callbacks& callbacks, const QString& failureMessage,
                            const QStringList& channels) {
    const std::vector<FaultedPass> passes = outcome.faultedPasses;  // kept whatever the switch-off gives
    m_finalSwitchOff = true;  // the run's last switch-off closes the shutter, whatever the ending
    if (outcome.switchOff) {
        for (const QString& c : channels.isEmpty() ? QStringList{smu_no} : channels) {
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

RunOutcome ChannelControl::faultOrRethrow(const Callbacks& callbacks, const QString& message,
                                          const QLoggingCategory& category, const QStringList& channels) {
    try {
        return channelFault(callbacks, message, category);
    } catch (...) {
        endRunAfterFailure(callbacks, channels);
        throw;
    }
}

double ChannelControl::holdAt(const QString& channel, double v, const std::vector<int>& pixels) {
    interruptIfStopped();
    Device dev = openDevice();
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("range"), 1});
    preparationWait(kSettingWait);
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("voltage"), v});
    preparationWait(kSettingWait);
    if (switching == Automated) {
        SmartboardV2::Initialise(dev);
        interruptIfStopped();
        for (int p : pixels) SmartboardV2::Pixel(dev, p, true);
    } else if (switching == AutomatedExternal) {
        SmartboardV2::ExternalBNC(dev, true);
    }
    interruptIfStopped();
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("enabled"), 1});
    preparationWait(kOutputOnWait);
    return v;
}

bool ChannelControl::awaitPixelChange(int pixel, const Callbacks& callbacks) {
    switch_clicked.store(false);
    callbacks.switchPixel(pixel);
    Clock& clock = m_context.clockRef();
    while (!switch_clicked.load() && !stop.load()) clock.sleep(kSwitchPoll);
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

// --- Ranges ---

bool ChannelControl::setRange(Device& dev, const QString& channel, int index) {
    setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("range"), index});
    wait(kSettingWait);
    return false;
}

bool ChannelControl::changeRangeUp(Device& dev, const QString& channel) {
    // Index 0 is the compliance state above range 1: there is no higher range to select.
    if (i_range <= 0) {
        i_range = 0;
        return true;
    }
    --i_range;
    if (i_range == 0) return true;
    return setRange(dev, channel, i_range);
}

std::pair<double, bool> ChannelControl::setVoltage(Device& dev, const QString& channel, double v) {
    for (;;) {
        double voltage = 0.0, current = 0.0;
        if (oneshot(dev, channel, v, voltage, current)) return {current, false};
        bool compliance = true;
        if (auto_range) {
            compliance = changeRangeUp(dev, channel);
            if (!compliance) continue;  // a higher range: try again
        }
        return {0.0, compliance};
    }
}

bool ChannelControl::checkCompliance(Device& dev, const QString& channel, double v, double i) {
    bool compliance = false;
    // The signed current is compared: negative currents never trigger this check.
    while (auto_range && i >= limit_i_up[i_range]) {
        compliance = changeRangeUp(dev, channel);
        if (compliance || stop.load()) break;
        double voltage = 0.0;
        if (!oneshot(dev, channel, v, voltage, i))
            throw ValueError(
                QStringLiteral("The instrument gave no reading at %1 V after a range change.").arg(v));
    }
    return compliance;
}

bool ChannelControl::autoRange(double i) { return autoRange(smu_no, i); }

bool ChannelControl::autoRange(const QString& channel, double i) {
    Device dev = openDevice();
    const Reply error = dev({channel, QStringLiteral("get"), QStringLiteral("error")});
    bool compliance = false;
    if (std::abs(i) > limit_i_up[i_range] || errorFlag(error)) {
        compliance = changeRangeUp(dev, channel);
    } else if (i_range != 5 && std::abs(i) < limit_i_down[i_range + 1]) {
        ++i_range;
        setRange(dev, channel, i_range);
    }
    return compliance;
}

bool ChannelControl::resetRange() { return resetRange(smu_no); }

bool ChannelControl::resetRange(const QString& channel) {
    auto readAtStart = [&](Device& dev) {
        double voltage = 0.0, current = 0.0;
        if (!oneshot(dev, channel, start_v, voltage, current))
            throw ValueError(QStringLiteral("The instrument gave no reading at %1 V during the range search.")
                                 .arg(start_v));
        return current;
    };

    i_range = 1;
    double current = 0.0;
    interruptIfStopped();
    {
        Device dev = openDevice();
        setRange(dev, channel, 1);
        interruptIfStopped();
        setCommand(dev, {channel, QStringLiteral("set"), QStringLiteral("voltage"), start_v});
        preparationWait(kSettingWait);
        const Reply error = dev({channel, QStringLiteral("get"), QStringLiteral("error")});
        if (errorFlag(error)) return true;
        current = readAtStart(dev);
    }
    bool compliance = false;
    for (int step = 0;
         step < kMaxRangeSearchSteps && i_range != 5 && std::abs(current) < limit_i_down[i_range + 1];
         ++step) {
        interruptIfStopped();
        compliance = autoRange(channel, current);
        if (compliance) break;  // above range 1: no lower range can suit
        interruptIfStopped();
        Device dev = openDevice();
        current = readAtStart(dev);
    }
    return compliance;
}

// --- Readings ---

Reading ChannelControl::measureJV(double v) { return measureJV(smu_no, v); }

Reading ChannelControl::measureJV(const QString& channel, double v) {
    const auto placeholder = [&](Reading::State state) {
        return Reading{inverted == 1 ? -v : v, 0.0, 0.0, state};
    };
    Device dev = openDevice();

    const auto [current, compliance] = setVoltage(dev, channel, v);
    if (compliance) return placeholder(Reading::State::NoReading);
    const bool rangeCompliance = checkCompliance(dev, channel, v, current);
    if (rangeCompliance && m_variant.placeholderOnCheckCompliance)
        return placeholder(Reading::State::NoReading);

    Clock& clock = m_context.clockRef();
    const double start = clock.now();
    while (clock.now() - start < settle_time) {
        clock.sleep(kSettlePoll);
        if (stop.load()) return placeholder(Reading::State::Stopped);
    }

    double voltage = v, measured = 0.0;
    if (!oneshot(dev, channel, v, voltage, measured)) return placeholder(Reading::State::NoReading);
    if (inverted == 1) {
        voltage = -voltage;
        measured = -measured;
    }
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
        ~Report() {
            try {
                f();
            } catch (...) {
            }
        }
    } report{[&] { noteUnread(label, shown, unreadVoltages, callbacks); }};

    for (double v = first; step > 0.0 ? v <= last : v >= last; v += step) {
        if (stop.load()) return swept;
        const Reading r = measureJV(channel, v);
        if (!r.measured()) swept.unread.push_back(int(voltage.size()));
        if (r.state == Reading::State::NoReading) unreadVoltages.push_back(r.voltage);
        voltage.append(r.voltage);
        current_density.append(r.current_density);
        pointDone(swept.unread);
        if (auto_range) {
            swept.lastCompliance = autoRange(channel, r.current);
            if (swept.lastCompliance) callbacks.message(QStringLiteral("Current compliance reached"));
        }
    }
    swept.completed = true;
    return swept;
}

Reading ChannelControl::measureOnly() { return measureOnly(smu_no); }

Reading ChannelControl::measureOnly(const QString& channel) {
    Device dev = openDevice();
    const Reply reply = dev({channel, QStringLiteral("measure")});
    double voltage = 0.0, current = 0.0;
    if (!readingOf(reply, voltage, current, channel + QStringLiteral(" measure")))
        return Reading{0.0, 0.0, 0.0, Reading::State::NoReading};
    if (inverted == 1) {
        voltage = -voltage;
        current = -current;
    }
    return Reading{voltage, current, current / pixel_area};
}

}  // namespace sunvexa::models
