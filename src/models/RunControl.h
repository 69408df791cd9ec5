// The control of one run that every engine holds: the stop flag, the operator's pixel
// handshake, and how the run ends (its outcome and the points it could not read). The
// engine's channel (ChannelControl) looks at the same flag between its exchanges and
// writes the ending here.
//
// The stop flag means stop and nothing else (the shutter has its own state in the
// channel). Whoever launches a run clears it, before the run's thread starts; engines
// never clear it, so a stop given between the launch and the first command is kept.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "base/Clock.h"
#include "models/Callbacks.h"
#include "models/RunOutcome.h"

namespace sunvexa::models {

class RunControl {
public:
    explicit RunControl(Clock& clock) : m_clock(&clock) {}
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    Clock& clock() const { return *m_clock; }

    // --- The stop flag ---
    // Sets it and wakes the run's waits on the real clock at once; safe from any thread.
    void setStop();
    // Clears it and the pixel acknowledgement for a new run (the launcher's step).
    void resetStop();
    bool stopped() const { return m_stop.load(); }
    // Throws Interrupted when the flag is set.
    void interruptIfStopped() const;
    // A wait of a preparation: cut short by the flag (on the real clock at once, through
    // setStop's wake), and then Interrupted.
    void preparationWait(double seconds) const;

    // --- The operator's pixel handshake (Manual and Automated - External switching) ---
    // The operator has connected the requested pixel. Safe from any thread.
    void acknowledgePixel() { m_switchClicked.store(true); }
    // Clears the acknowledgement, asks for the pixel through the sink's switchPixel and
    // waits, polling every millisecond, until the operator acknowledges or the flag is
    // set (so a lost prompt can never hang a run). True when acknowledged and not stopped.
    bool awaitPixelChange(int pixel, const Callbacks& callbacks);

    // --- How the run ends ---
    // A new run: completed until told otherwise, no unread points yet.
    void beginRun();
    // The settings check every engine makes before its first command: `read` takes the
    // run's settings; settings it refuses (ValueError) end the run there, its message said
    // through `callbacks`, as a fault that switched nothing on. False when refused.
    bool acceptSettings(const std::function<void()>& read, const Callbacks& callbacks);
    // Points of `sweep` without a reading (voltages in the operator's sign): a red warning
    // naming how many and where (the sweep shown as `shown`: "Pixel 3 Reverse", "SMU2") and
    // what became of them (`consequence`), and an entry in the run's outcome (merged per
    // label).
    void noteUnread(
        const QString& sweep, const QString& shown, const std::vector<double>& voltages,
        const Callbacks& callbacks,
        const QString& consequence = QStringLiteral("written with current 0 and left out of the figures"));
    // The run's ending, with the unread points noted so far.
    void end(RunOutcome outcome);
    const RunOutcome& outcome() const { return m_outcome; }

private:
    Clock* m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_switchClicked{false};
    RunOutcome m_outcome;
    std::vector<UnreadPoints> m_unread;  // of the run so far; end() puts it in the outcome
};

// The fault outcome of the failure being handled (call inside a catch block): logs its
// trace, reports `message` and keeps the failure's own words as the cause (unless they
// are the message itself).
RunOutcome faultOnFailure(const Callbacks& callbacks, const QString& message,
                          const QLoggingCategory& category);
// The failure being handled (call inside a catch block) as a fault of the instrument
// channel: a communication failure and a reply that cannot be read (ValueError, which
// after the settings were read only replies raise) end the run with `message`, a missing
// device holder (ConnectionError) with its own text, each through faultOnFailure. A stop
// seen while preparing (Interrupted) is a stopped ending. Any other failure is rethrown
// as it is.
RunOutcome channelFault(const Callbacks& callbacks, const QString& message, const QLoggingCategory& category);

}  // namespace sunvexa::models
