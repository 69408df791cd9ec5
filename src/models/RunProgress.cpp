#include "models/RunProgress.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/Errors.h"

namespace sunvexa::models {

namespace {

// The engines' own waits around a sweep: range, oversampling, start voltage and board
// settings (50 ms each), the output switched on (1 s), the output switched off.
constexpr double kPrepareSeconds = 4 * 0.05 + 1.0;
constexpr double kSwitchOffSeconds = 0.05;
// What one point of a sweep costs beyond its settle time: setting the voltage, the range
// checks with their 50 ms waits and the exchanges (measured on the simulated cell).
constexpr double kReadingSeconds = 0.08;
// The range search that starts each stabilised hold.
constexpr double kRangeSearchSeconds = 2.4;

// The points of a sweep from start to end by increment, as the engines step them.
double sweepPoints(const SettingsSection& jv) {
    const double start = jv.toDouble(QStringLiteral("start_v"));
    const double end = jv.toDouble(QStringLiteral("end_v"));
    const double inc = std::fabs(jv.toDouble(QStringLiteral("inc_v")));
    if (!std::isfinite(start) || !std::isfinite(end) || !(inc > 0.0)) return 0.0;
    return std::floor(std::fabs(end - start) / inc + 1e-9) + 1.0;
}

// One sweep of `points` points and its share of preparing and switching off.
double sweepSeconds(double points, double settle) {
    return points * (std::max(settle, 0.0) + kReadingSeconds);
}

double pixelCount(const SettingsRecord& record) {
    return static_cast<double>(
        record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")).size());
}

bool isFinite(const RunEstimate& e) {
    return std::isfinite(e.units) && std::isfinite(e.unitSeconds) && std::isfinite(e.period) &&
           std::isfinite(e.fixedSeconds);
}

// Runs an estimator, giving an unknown estimate for a record it cannot read.
template <typename F>
RunEstimate guarded(F estimate) {
    try {
        const RunEstimate e = estimate();
        return isFinite(e) ? e : RunEstimate();
    } catch (const Error&) {
        return RunEstimate();
    }
}

}  // namespace

double RunEstimate::totalSeconds(double unit) const {
    if (units <= 0.0) return fixedSeconds;
    if (period > 0.0) return fixedSeconds + (units - 1.0) * std::max(period, unit) + unit;
    return fixedSeconds + units * unit;
}

RunEstimate estimateCharacterisation(const SettingsRecord& record) {
    return guarded([&] {
        const SettingsSection& jv = record.section(QStringLiteral("JV"));
        const double points = sweepPoints(jv);
        const double sweeps = jv.toInt(QStringLiteral("hysteresis")) != 0 ? 2.0 : 1.0;
        const double pixels = pixelCount(record);
        RunEstimate e;
        // Every point is a delivery; a pixel's preparation is spread over its points.
        e.units = pixels * sweeps * points;
        if (e.units <= 0.0) return RunEstimate();
        e.unitSeconds = (sweeps * sweepSeconds(points, jv.toDouble(QStringLiteral("settle_time"))) +
                         kPrepareSeconds + kSwitchOffSeconds) /
                        (sweeps * points);
        return e;
    });
}

RunEstimate estimateLifetime(const SettingsRecord& record) {
    return guarded([&] {
        const SettingsSection& life = record.section(QStringLiteral("LIFETIME"));
        const SettingsSection& jv = record.section(QStringLiteral("JV"));
        const double duration = life.toDouble(QStringLiteral("duration")) * 3600.0;
        const double interval = life.toDouble(QStringLiteral("interval")) * 60.0;
        const double sweeps = jv.toInt(QStringLiteral("hysteresis")) != 0 ? 2.0 : 1.0;
        // A pass: every pixel prepared and swept (and back with hysteresis).
        const double pass =
            pixelCount(record) *
            (sweeps * sweepSeconds(sweepPoints(jv), jv.toDouble(QStringLiteral("settle_time"))) +
             kPrepareSeconds);
        RunEstimate e;
        e.unitSeconds = pass;
        if (duration <= 0.0) {
            e.units = 1.0;  // the run is one pass
        } else if (interval > 0.0) {
            // Passes are due at 0, interval, ...; the first one due at or after the
            // duration is the last.
            e.units = std::ceil(duration / interval - 1e-9) + 1.0;
            e.period = interval;
        } else {
            // Passes back to back until the duration; the one running then completes.
            e.units = 1.0;
            e.fixedSeconds = duration;
        }
        return e;
    });
}

RunEstimate estimateMaxPowerPoint(const SettingsRecord& record) {
    return guarded([&] {
        const SettingsSection& mppt = record.section(QStringLiteral("MPPT"));
        const SettingsSection& jv = record.section(QStringLiteral("JV"));
        const double targets = static_cast<double>(record.section(QStringLiteral("DEVICE"))
                                                       .toTextList(QStringLiteral("measurement_targets"))
                                                       .size());
        const double sweeps = jv.toInt(QStringLiteral("hysteresis")) != 0 ? 2.0 : 1.0;
        RunEstimate e;
        // The tracking lasts the duration after the initial sweep of every target.
        e.fixedSeconds =
            mppt.toDouble(QStringLiteral("duration")) * 3600.0 + kPrepareSeconds +
            targets * sweeps * sweepSeconds(sweepPoints(jv), jv.toDouble(QStringLiteral("settle_time")));
        return e;
    });
}

RunEstimate estimateStabilised(const SettingsRecord& record) {
    return guarded([&] {
        const double minutes =
            record.section(QStringLiteral("STABILISED")).toDouble(QStringLiteral("duration"));
        RunEstimate e;
        // Each pixel is prepared, held for the duration and switched off.
        e.fixedSeconds =
            pixelCount(record) * (minutes * 60.0 + kPrepareSeconds + kRangeSearchSeconds + kSwitchOffSeconds);
        return e;
    });
}

QString durationText(double seconds) {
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

void RunProgress::start(const RunEstimate& estimate) {
    m_estimate = estimate;
    m_startTime = m_clock->now();
    m_unit = 0.0;
    m_lastDone = 0.0;
    m_done = 0;
    m_running = true;
    m_stopping = false;
    m_completed = false;
    m_shown = 0.0;
}

void RunProgress::unitDone() {
    if (!m_running) return;
    const double t = elapsed();
    ++m_done;
    if (m_estimate.period > 0.0) {
        // A unit starts when it is due or when the one before it ended, whichever is later.
        const double due = (m_done - 1) * m_estimate.period;
        m_unit = std::max(0.0, t - std::max(due, m_lastDone));
    } else {
        m_unit = t / m_done;
    }
    m_lastDone = t;
}

void RunProgress::stopRequested() {
    if (m_running) m_stopping = true;
}

void RunProgress::finish(bool completed) {
    if (!m_running) return;
    (void)fraction();  // keeps the fraction reached for a run that ended early
    m_endElapsed = elapsed();
    m_running = false;
    m_completed = completed;
}

double RunProgress::elapsed() const { return m_running ? m_clock->now() - m_startTime : m_endElapsed; }

double RunProgress::expectedTotal() const {
    const double total = m_unit > 0.0 ? m_estimate.totalSeconds(m_unit) : m_estimate.totalSeconds();
    // The run is not over while it goes on, whatever the estimate said.
    return m_running ? std::max(total, elapsed()) : total;
}

double RunProgress::secondsLeft() const {
    if (!m_running) return 0.0;
    return std::max(0.0, expectedTotal() - elapsed());
}

double RunProgress::fraction() const {
    if (m_completed) return 1.0;
    if (m_running && !m_stopping && estimated()) {
        const double total = expectedTotal();
        // A slower pace lengthens the run; the bar then waits instead of moving back.
        if (total > 0.0) m_shown = std::max(m_shown, std::min(elapsed() / total, 0.999));
    }
    return m_shown;
}

int RunProgress::percent() const {
    const double f = fraction();
    if (m_completed) return 100;
    return std::min(99, static_cast<int>(std::floor(f * 100.0)));
}

QString RunProgress::statusText() const {
    QString text = QStringLiteral("Elapsed ") + durationText(elapsed());
    if (!m_running) return text;
    if (m_stopping) return text + QStringLiteral(", stopping…");
    if (!estimated()) return text;
    const double left = secondsLeft();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(std::llround(m_clock->wallTime() * 1000.0));
    const QDateTime end = now.addMSecs(std::llround(left * 1000.0));
    const QString clock = end.date() == now.date() ? end.toString(QStringLiteral("HH:mm"))
                                                   : end.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return text + QStringLiteral(", ") + durationText(left) + QStringLiteral(" left, ends at ") + clock;
}

QString RunProgress::line() const {
    if (m_running && !estimated()) return statusText();
    return QString::number(percent()) + QStringLiteral(" % — ") + statusText();
}

}  // namespace sunvexa::models
