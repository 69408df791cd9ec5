/*
 * Carries a run's stop flag and pixel acknowledgement between threads and builds the outcome the
 * run ends with. The waits here end when the flag is set, either by throwing Interrupted or by
 * returning false. beginRun starts the outcome afresh, noteUnread gathers points while the run
 * measures, and end joins them to the final outcome. The two free functions turn the exception
 * being handled into such an outcome.
 */
#include "models/RunControl.h"

#include <QStringList>
#include <algorithm>
#include <exception>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "models/RangeController.h"

namespace sunvexa::models {

namespace {
constexpr double kSwitchPoll = 0.001;  // between looks at the pixel-change acknowledgement
}

void RunControl::setStop() {
    // The flag is set before the wake, so a woken wait finds it set and ends.
    m_stop.store(true);
    m_clock->wakeWaiters();
}

void RunControl::resetStop() {
    m_stop.store(false);
    m_switchClicked.store(false);
}

void RunControl::interruptIfStopped() const {
    if (stopped()) throw Interrupted{};
}

void RunControl::preparationWait(double seconds) const {
    // One step for the whole wait: the virtual clock records it as one wait, and the real
    // clock is woken by the stop.
    if (m_clock->sleepUnless(
            seconds, [this] { return stopped(); }, seconds))
        throw Interrupted{};
}

bool RunControl::awaitPixelChange(int pixel, const Callbacks& callbacks) {
    // Cleared before the request: an acknowledgement left from an earlier pixel does not count,
    // while one given during switchPixel is kept.
    m_switchClicked.store(false);
    callbacks.switchPixel(pixel);
    while (!m_switchClicked.load() && !stopped()) m_clock->sleep(kSwitchPoll);
    // A stop wins over an acknowledgement that arrived as well.
    return !stopped();
}

void RunControl::beginRun() {
    m_outcome = RunOutcome::completed();
    m_unread.clear();
}

bool RunControl::acceptSettings(const std::function<void()>& read, const Callbacks& callbacks) {
    try {
        read();
        return true;
    } catch (const ValueError& e) {
        // Only ValueError counts as a refusal; other exceptions pass through to the caller.
        callbacks.message(e.message());
        m_outcome = RunOutcome::fault(e.message());
        m_outcome.switchOff = false;
        return false;
    }
}

void RunControl::noteUnread(const QString& sweep, const QString& shown, const std::vector<double>& voltages,
                            const Callbacks& callbacks, const QString& consequence) {
    if (voltages.empty()) return;
    QStringList at;
    for (double v : voltages) at << QString::number(v, 'g', 6);
    callbacks.warning(
        QStringLiteral("%1: %2 without a reading (out of range or current compliance) at %3 V; %4.")
            .arg(shown,
                 voltages.size() == 1 ? QStringLiteral("1 point")
                                      : QStringLiteral("%1 points").arg(voltages.size()),
                 at.join(QStringLiteral(", ")), consequence));
    // Entries are merged by the exact sweep label. The count grows with every point, but each
    // voltage is listed once: 0.1 and 0.2 V, then 0.2 V again, give a count of 3 and two voltages.
    auto entry = std::find_if(m_unread.begin(), m_unread.end(),
                              [&sweep](const UnreadPoints& u) { return u.sweep == sweep; });
    // insert returns the new element's position; the old end iterator is no longer valid once the
    // vector has grown.
    if (entry == m_unread.end()) entry = m_unread.insert(m_unread.end(), UnreadPoints{sweep, 0, {}});
    entry->count += int(voltages.size());
    for (double v : voltages)
        if (std::find(entry->voltages.begin(), entry->voltages.end(), v) == entry->voltages.end())
            entry->voltages.push_back(v);
}

void RunControl::end(RunOutcome outcome) {
    // Replaces whatever unread points the given outcome held.
    outcome.unread = m_unread;
    m_outcome = std::move(outcome);
}

RunOutcome faultOnFailure(const Callbacks& callbacks, const QString& message,
                          const QLoggingCategory& category) {
    const CapturedFailure failure = captureException(std::current_exception());
    logTraceback(category, failure);
    callbacks.message(message);
    RunOutcome outcome = RunOutcome::fault(message);
    if (failure.message != message) outcome.cause = failure.message;
    return outcome;
}

RunOutcome channelFault(const Callbacks& callbacks, const QString& message,
                        const QLoggingCategory& category) {
    try {
        // Rethrows the current exception so that the handlers below can sort it by type; with none
        // being handled, this would terminate the program.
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

}  // namespace sunvexa::models
