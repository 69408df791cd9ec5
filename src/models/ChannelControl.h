// The channel family every engine holds: prepare the instrument and the riser board for
// a pixel and switch the output on, apply a voltage and read, switch off, end the run. It
// speaks to the instrument through the typed driver (instrument/SmuDriver), keeps the
// current range through its range controller (rangeControl) and looks at the run's stop
// flag, and writes the run's ending, through the engine's RunControl.
//
// One class for all four engines; ChannelVariant holds what differs between them. The
// engines hold it (ChannelEngine, at the end), with the run control beside it.
//
// Handles: initialiseDevice, initialiseSMU, measureJV, measureOnly, holdAt and switchOff
// open their own handle through the InstrumentContext and close it when they end, also
// by a failure (the range controller's resetRange and autoRange likewise). Every wait
// goes through the context's clock.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "instrument/TempLight.h"
#include "kestrune/Device.h"
#include "models/Callbacks.h"
#include "models/MeasurementEngine.h"
#include "models/RangeController.h"
#include "models/RunControl.h"
#include "models/RunOutcome.h"

namespace sunvexa::models {

// One recorded point, in the operator's sign convention. A point without a reading keeps
// its place in the sweep (the set voltage, current 0) and says why it has none; nothing
// takes it for a measurement.
struct Reading {
    enum class State {
        Measured,
        NoReading,  // the instrument gave none: out of range, current compliance
        Stopped,    // the stop flag ended the settling before the reading
    };
    double voltage = 0.0;          // V
    double current = 0.0;          // A
    double current_density = 0.0;  // A/cm²
    State state = State::Measured;

    bool measured() const { return state == State::Measured; }
};

// What differs between the engines' use of the family: a few named flags, each set by
// name, so a variant reads as the behaviour it chooses ("ChannelVariant().shutterOnlyInInitialiseSMU()").
// A default-made variant is the plain one: the shutter opened by initialiseDevice and
// closed by every switchOff, no placeholder for a range compliance, no stop checks while
// preparing.
struct ChannelVariant {
    // initialiseDevice opens the shutter (JV, stabilised); the lifetime and MPPT engines
    // open it once in initialiseSMU instead.
    bool shutterOnInitialise = true;
    // switchOff closes the shutter only at the switch-off that ends the run, however it
    // ends (lifetime, MPPT: the cells stay lit between passes and tracking steps).
    bool closeShutterOnlyWhenStopped = false;
    // measureJV returns the placeholder point also when checkCompliance reports
    // compliance (MPPT).
    bool placeholderOnCheckCompliance = false;

    // The named setters: each returns the variant with its flag set.
    constexpr ChannelVariant shutterOnlyInInitialiseSMU() const {
        ChannelVariant v = *this;
        v.shutterOnInitialise = false;
        return v;
    }
    constexpr ChannelVariant shutterClosedOnlyWhenStopped() const {
        ChannelVariant v = *this;
        v.closeShutterOnlyWhenStopped = true;
        return v;
    }
    constexpr ChannelVariant placeholderOnRangeCompliance() const {
        ChannelVariant v = *this;
        v.placeholderOnCheckCompliance = true;
        return v;
    }

    // The engines' variants, by name.
    static constexpr ChannelVariant jv() { return ChannelVariant(); }
    static constexpr ChannelVariant stabilised() { return ChannelVariant(); }
    static constexpr ChannelVariant lifetime() {
        return ChannelVariant().shutterOnlyInInitialiseSMU().shutterClosedOnlyWhenStopped();
    }
    static constexpr ChannelVariant mppt() { return lifetime().placeholderOnRangeCompliance(); }
};

// Switching codes (settings "switching", MPPT "system_type").
enum Switching { Automated = 0, AutomatedExternal = 1, Manual = 2 };

// What a channel is set to for a run (filled from the run's settings by the engine).
struct ChannelSettings {
    QString address;
    int port = 0;
    QString smu_no = QStringLiteral("smu1");  // the run's channel
    int osr = 6;
    double start_v = 0.0;  // the voltage initialiseDevice and resetRange apply
    double settle_time = 0.0;
    int inverted = 0;
    double pixel_area = 1.0;
    int shutter = 0;
    int switching = Automated;

    // The operator connects each pixel and acknowledges it (Manual, Automated - External).
    bool operatorConnectsPixels() const { return switching == AutomatedExternal || switching == Manual; }
};

// Called after each point of a sweep with the indices of its points so far that have no
// reading.
using PointDone = std::function<void(const std::vector<int>& unread)>;
// How a sweep ended.
struct Swept {
    bool completed = false;       // false: the stop flag ended it
    bool lastCompliance = false;  // the last point's auto-ranging reached compliance
    std::vector<int> unread;      // the indices of the points without a reading
};

class ChannelControl {
public:
    // `control` is the run's (the engine's), and outlives the channel.
    ChannelControl(kestrune::InstrumentContext context, RunControl& control,
                   ChannelVariant variant = ChannelVariant::jv());
    ChannelControl(const ChannelControl&) = delete;
    ChannelControl& operator=(const ChannelControl&) = delete;

    // --- State (filled by the engine's updateSettings) ---
    ChannelSettings settings;
    // The channel's current range and its auto-ranging.
    RangeController rangeControl;

    // Fills address, port, smu_no, the range and osr from a "SYSTEM" section; throws
    // ValueError "No voltage source selected." for a channel code other than 0 or 1, and
    // ValueError for range or sampling-rate codes outside their lists.
    void readSystemSettings(const SettingsSection& system);
    // A new run: nothing in use, the shutter left as the variant says until the final
    // switch-off.
    void beginRun();
    // The run has measured everything: its switch-off is the final one and closes the
    // shutter in the variants that keep it open between passes.
    void finalSwitchOffNext() { m_finalSwitchOff = true; }

    // --- Operations (channel: "smu1" or "smu2"; empty: the run's channel, smu_no) ---

    // Range, oversampling and start_v on the channel; the riser check, board reset and
    // the pixel (Automated) or external connector (Automated - External); output on;
    // shutter (when the variant opens it here); 1 s. pixel <= 0 connects no pixel.
    // Throws ConnectionError "No device holder detected." in Automated mode without a holder.
    void initialiseDevice(int pixel, const QString& channel = {});
    // As initialiseDevice without the start voltage and the pixel (lifetime, MPPT).
    void initialiseSMU(const QString& channel);
    // Range 1, V exactly as given, the board (Automated: reset then each pixel on;
    // Automated - External: external connector on), output on, 1 s. Returns V.
    double holdAt(const QString& channel, double v, const std::vector<int>& pixels);

    // One recorded point at V (instrument sign): apply, compliance check, settle
    // (settle_time, 1 ms steps), read again. Compliance or a reply without a reading gives
    // a point in state NoReading, the stop flag during the settling one in state Stopped.
    Reading measureJV(double v, const QString& channel = {});
    // One "smuN measure" at the present output (stabilised engine); a reply without a
    // reading (out of range, compliance) gives a point in state NoReading.
    Reading measureOnly(const QString& channel = {});
    // The points of one sweep on a channel, from `first` towards `last` by `step` (the
    // instrument's sign). The set voltage grows by repeated addition, sent as it results.
    // Each recorded point is appended and then reported through pointDone (with the
    // indices of the points without a reading so far); with auto-ranging the range
    // follows the current and "Current compliance reached" is reported. A point without a
    // reading keeps its place (current 0); those the instrument gave none for go to the
    // run's noteUnread when the sweep ends, by a failure too. The stop flag ends the sweep
    // before the next point, the output left as it is.
    Swept sweepOnChannel(const QString& channel, const QString& label, const QString& shown, double first,
                         double last, double step, LiveSeries<double>& voltage,
                         LiveSeries<double>& current_density, const PointDone& pointDone,
                         const Callbacks& callbacks);

    // The light and temperature reading of the JV and stabilised engines: the shutter
    // per the settings, ten readings of each kind.
    TempLightRecord measureTempLight();
    // The reading of a Lifetime pass or a tracking point: one of each kind, no shutter,
    // timed from `startTime` on the engine's clock.
    TempLightRecord measureTempLightAt(double startTime);

    // Output to 0 V and off, shutter closed (per variant), board reset (Automated modes).
    void switchOff(const QString& channel = {});
    void switchOff(const QStringList& channels);
    // switchOff once on a new connection with every failure ignored: the ending of a run
    // after a fault, where the instrument may no longer answer. True when it went through.
    bool switchOffQuietly(const QString& channel = {}) noexcept;

    // The one way a run ends, for every engine: records the outcome in the run's control
    // and leaves the output off where the instrument still answers. With
    // outcome.switchOff, a completed or stopped run switches off (channels, or smu_no when
    // none are given); should that fail on the communication, the run becomes a fault
    // with `failureMessage` (reported through the message callback) and the switch-off is
    // tried once more. A run ended by a fault tries the switch-off once on a new
    // connection, its failure ignored. Whatever was measured stands either way.
    void endRun(RunOutcome outcome, const Callbacks& callbacks, const QString& failureMessage,
                const QStringList& channels = {});
    // The ending of a run cut short by a failure that the worker reports (the caller
    // rethrows it after this): the outcome names the failure and the output is switched
    // off where the instrument still answers. Call inside the catch block.
    void endRunAfterFailure(const Callbacks& callbacks, const QStringList& channels = {});
    // The ending of a run whose measuring threw (call inside the engine's outermost catch
    // block): a fault of the channel (channelFault) is returned for endRun, so the points
    // measured so far stand; any other failure is ended through endRunAfterFailure and
    // rethrown for the worker to report.
    RunOutcome faultOrRethrow(const Callbacks& callbacks, const QString& message,
                              const QLoggingCategory& category, const QStringList& channels = {});

    // "smu1" -> 1; "smu2" -> 2.
    static int channelNumber(const QString& channel);

private:
    const QString& orRunChannel(const QString& channel) const {
        return channel.isEmpty() ? settings.smu_no : channel;
    }
    kestrune::Device openDevice() const;
    void wait(double seconds) const;
    void setRangeAndOsr(kestrune::Device& dev, const QString& channel) const;
    // Automated modes: checks the device holder (none: ConnectionError in "Automated") and
    // resets the board; returns false, sending nothing, in "Manual".
    bool prepareBoard(kestrune::Device& dev) const;
    // Output on, the shutter opened when asked, then the 1 s wait.
    void switchOutputOn(kestrune::Device& dev, const QString& channel, bool openShutter);
    // The channel is being prepared: until it is switched off, a stopped run's ending
    // switches it off.
    void markInUse(const QString& channel);
    // "set shutter 0" on a new connection, every failure ignored (a stopped run's
    // ending when the output is already off).
    void closeShutterQuietly() noexcept;

    kestrune::InstrumentContext m_context;
    RunControl& m_control;
    ChannelVariant m_variant;
    bool m_finalSwitchOff = false;
    // The channels a preparation began on since their last switch-off.
    QStringList m_channelsInUse;
    bool m_shutterOpen = false;  // opened by a switch-on and not closed since
};

// What every engine holds: its run control and its channel. The measurement interface's
// stop, pixel acknowledgement, outcome, clock and quiet switch-off go to them; the
// engine adds its run and its settings.
class ChannelEngine : public MeasurementEngine {
public:
    void setStop() override { control.setStop(); }
    void resetStop() override { control.resetStop(); }
    bool stopped() const override { return control.stopped(); }
    void setSwitchClicked() override { control.acknowledgePixel(); }
    const RunOutcome& outcome() const override { return control.outcome(); }
    Clock& clock() const override { return control.clock(); }
    // The channels a run of this engine switches on (smu_no; the tracking engine its own).
    QStringList outputChannels() const override { return {channel.settings.smu_no}; }
    bool switchOffQuietly(const QString& c) noexcept override { return channel.switchOffQuietly(c); }

    RunControl control;
    ChannelControl channel;

protected:
    ChannelEngine(const kestrune::InstrumentContext& context, ChannelVariant variant)
        : control(context.clockRef()), channel(context, control, variant) {}
    // A new run: the control's ending and the channel's state start afresh (the stop flag
    // is the launcher's to clear).
    void beginRun() {
        control.beginRun();
        channel.beginRun();
    }
    // For the engines that resume: keeps the starting point for the next run, which takes it.
    bool keepResume(ResumePoint from) {
        m_resume = std::move(from);
        return true;
    }
    std::optional<ResumePoint> takeResume() { return std::exchange(m_resume, std::nullopt); }

private:
    std::optional<ResumePoint> m_resume;
};

}  // namespace sunvexa::models
