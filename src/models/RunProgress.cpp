/*
 * Turns the engine's reports into the elapsed time, time left, percentage and status line of one
 * run. start() resets the state, the callbacks from watch() then feed the estimate through
 * reported(), and finish() freezes the figures; reports outside a run are dropped. Waits for the
 * operator are added up separately, so the estimate is given work time while the display shows
 * full elapsed time. The mutex is not recursive: public methods lock once and then call only the
 * Locked helpers, which must never call a public method.
 */
#include "models/RunProgress.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace sunvexa::models {

namespace {

// The bar stops short of the end until the run has completed.
constexpr double kMostBeforeTheEnd = 0.99;

}  // namespace

QString durationText(double seconds) {
    // Rounding happens once, before the split, so 59.6 s gives 0:01:00 and never 60 in the seconds
    // field. The finite check comes first because llround has no defined result for NaN or
    // infinity.
    const long long total = std::llround(std::max(0.0, std::isfinite(seconds) ? seconds : 0.0));
    const long long days = total / 86400;
    const long long h = total % 86400 / 3600;
    const long long m = total % 3600 / 60;
    const long long s = total % 60;
    const QString hms =
        QStringLiteral("%1:%2:%3")
            .arg(days > 0 ? QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')) : QString::number(h))
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return days > 0 ? QStringLiteral("%1 d %2").arg(days).arg(hms) : hms;
}

RunProgress::RunProgress(const Clock& clock) : m_clock(&clock) {}

void RunProgress::start(std::unique_ptr<RunEstimate> estimate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_estimate = std::move(estimate);
    m_startTime = m_clock->now();
    m_endElapsed = 0.0;
    m_waited = 0.0;
    m_waitPixel = 0;
    m_frozen = 0.0;
    m_running = true;
    m_stopping = false;
    m_completed = false;
}

template <typename F>
void RunProgress::reported(F report) {
    // The estimate is updated under the lock, so its methods must not call back into this object's
    // public methods.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) return;
    // A report means the engine works again, whoever answered its prompt.
    endWaitLocked();
    if (m_estimate) report(*m_estimate, workTimeLocked());
}

Callbacks RunProgress::watch() {
    Callbacks sink;
    sink.sweep_callback = [this](const SweepRecord& sweep) {
        reported([&](RunEstimate& e, double t) { e.sweepPoint(sweep, t); });
    };
    sink.sweep_end_callback = [this](const SweepRecord& sweep) {
        reported([&](RunEstimate& e, double t) { e.sweepEnded(sweep, t); });
    };
    sink.pass_callback = [this](const LifetimePass&) {
        reported([](RunEstimate& e, double t) { e.passEnded(t); });
    };
    sink.hold_callback = [this](const StabilisedHold& hold) {
        reported([&](RunEstimate& e, double t) { e.holdReading(hold, t); });
    };
    sink.tracking_callback = [this](const TrackingPoint& point) {
        reported([&](RunEstimate& e, double t) { e.tracked(point, t); });
    };
    // A new wait first closes one still open, so its seconds are not lost. The pixel must not be
    // 0, which stands for no wait.
    sink.switch_callback = [this](int pixel) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) return;
        endWaitLocked();
        m_waitPixel = pixel;
        m_waitStart = elapsedLocked();
    };
    return sink;
}

// Does nothing without an open wait, so a report and pixelConnected() may both end the same one. A
// wait begun at 100 s and ended at 130 s adds 30 s to m_waited.
void RunProgress::endWaitLocked() {
    if (m_waitPixel == 0) return;
    m_waited += elapsedLocked() - m_waitStart;
    m_waitPixel = 0;
}

void RunProgress::pixelConnected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    endWaitLocked();
}

void RunProgress::stopRequested() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running || m_stopping) return;
    // Taken before the wait ends and before m_stopping is set: fractionLocked() would otherwise
    // count the wait as elapsed time, or just return the old m_frozen.
    m_frozen = fractionLocked();
    endWaitLocked();
    m_stopping = true;
}

void RunProgress::finish(bool completed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) return;
    if (!m_stopping) m_frozen = fractionLocked();  // a run that ended early keeps what it reached
    endWaitLocked();
    // Must be read while m_running is still true; afterwards elapsedLocked() returns m_endElapsed
    // itself.
    m_endElapsed = elapsedLocked();
    m_running = false;
    m_completed = completed;
}

bool RunProgress::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

bool RunProgress::stopping() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running && m_stopping;
}

bool RunProgress::estimated() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_estimate != nullptr;
}

int RunProgress::waitingForPixel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running ? m_waitPixel : 0;
}

double RunProgress::elapsedLocked() const { return m_running ? m_clock->now() - m_startTime : m_endElapsed; }

// With 200 s elapsed, 30 s of ended waits and a present wait begun at 180 s, the work time is 200
// - 30 - 20 = 150 s, and it stays there until the wait ends.
double RunProgress::workTimeLocked() const {
    const double waiting = m_waitPixel != 0 ? elapsedLocked() - m_waitStart : 0.0;
    return elapsedLocked() - m_waited - waiting;
}

double RunProgress::elapsed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return elapsedLocked();
}

double RunProgress::secondsLeftLocked() const {
    if (!m_running || !m_estimate) return 0.0;
    const double left = m_estimate->secondsLeft(workTimeLocked());
    return std::isfinite(left) ? std::max(0.0, left) : 0.0;
}

double RunProgress::secondsLeft() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return secondsLeftLocked();
}

double RunProgress::fractionLocked() const {
    if (m_completed) return 1.0;
    if (!m_running || m_stopping || !m_estimate) return m_frozen;
    // While the run waits for the operator the time left stands still, and so does the
    // bar: the elapsed time is taken from the wait's start.
    const double elapsed = m_waitPixel != 0 ? m_waitStart : elapsedLocked();
    // Ended waits stay in the elapsed part: 720 s elapsed with 2880 s left gives 720 / 3600 = 0.2.
    // With no time elapsed and none left the result is 0, which avoids dividing by zero.
    const double total = elapsed + secondsLeftLocked();
    return total > 0.0 ? std::clamp(elapsed / total, 0.0, kMostBeforeTheEnd) : 0.0;
}

int RunProgress::percentLocked() const {
    if (m_completed) return 100;
    return std::min(99, static_cast<int>(std::floor(fractionLocked() * 100.0)));
}

int RunProgress::percent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return percentLocked();
}

QString RunProgress::statusTextLocked() const {
    QString text = QStringLiteral("Elapsed ") + durationText(elapsedLocked());
    if (!m_running) return text;
    if (m_stopping) return text + QStringLiteral(", stopping…");
    if (m_waitPixel != 0) return text + QStringLiteral(", waiting for pixel %1").arg(m_waitPixel);
    if (!m_estimate) return text;
    const double left = secondsLeftLocked();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(std::llround(m_clock->wallTime() * 1000.0));
    const QDateTime end = now.addMSecs(std::llround(left * 1000.0));
    // The date is compared after adding the time left, so a run at 23:30 with 48 minutes to go
    // shows the next day's date with 00:18.
    const QString clock = end.date() == now.date() ? end.toString(QStringLiteral("HH:mm"))
                                                   : end.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return text + QStringLiteral(", ") + durationText(left) + QStringLiteral(" left, ends at ") + clock;
}

QString RunProgress::statusText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return statusTextLocked();
}

QString RunProgress::line() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without an estimate the percentage is left out only during the run; once ended, it reads 100
    // if completed and otherwise the frozen 0.
    if (m_running && !m_estimate) return statusTextLocked();
    return QString::number(percentLocked()) + QStringLiteral(" % — ") + statusTextLocked();
}

}  // namespace sunvexa::models
