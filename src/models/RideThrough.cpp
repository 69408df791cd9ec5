/*
 * Reads the ride-through time of a run and, when the instrument falls silent, asks it again at
 * growing intervals. The waits run on the run's clock and look at its stop flag. Whether the
 * instrument returns or not, the silent stretch is added to the run's gaps and reported through
 * the callbacks.
 */
#include "models/RideThrough.h"

#include <algorithm>
#include <cmath>

#include "base/Errors.h"

namespace sunvexa::models {

namespace {
constexpr double kPoll = 0.5;  // seconds between looks at the stop flag while waiting
}  // namespace

double rideThroughSeconds(const SettingsSection& section) {
    const QString key = QStringLiteral("ride_through");
    const double seconds = section.contains(key) ? section.toDouble(key) * 60.0 : 0.0;
    // NaN passes a plain sign test, and an infinite limit would never run out in rideOut.
    if (!std::isfinite(seconds) || seconds < 0.0)
        throw ValueError(QStringLiteral("The ride-through time must be finite and not negative."));
    return seconds;
}

bool rideOut(RunControl& control, const Callbacks& callbacks, double limit, double startTime,
             const QString& cause, const std::function<QString()>& reconnect, std::vector<RunGap>& gaps,
             std::optional<double> since) {
    Clock& clock = control.clock();
    const double from = since.value_or(clock.now());
    RunGap gap{from - startTime, from - startTime, cause};
    const QString minutes = QString::number(limit / 60.0);
    callbacks.warning(QStringLiteral("The instrument does not answer (%1): asking it again for up to %2 min.")
                          .arg(cause, minutes));
    for (double wait = 1.0; clock.now() - from < limit && !control.stopped();
         wait = std::min(2 * wait, 60.0)) {
        // The last wait is cut to end at the limit. With a limit of 60 s and attempts that fail at
        // once, the asks come at 1, 3, 7, 15, 31 and 60 s.
        const double until = std::min(clock.now() + wait, from + limit);
        while (clock.now() < until && !control.stopped()) clock.sleep(std::min(kPoll, until - clock.now()));
        if (control.stopped()) break;
        try {
            // Taken before the attempt, so the time reconnect needs is not counted in the gap; a
            // failed attempt's value is overwritten later.
            gap.to = clock.now() - startTime;
            const QString held = reconnect();
            gaps.push_back(gap);
            callbacks.gapEnded(gap);
            callbacks.warning(QStringLiteral("The instrument answers again after %1 s; %2, the run goes on.")
                                  .arg(QString::number(gap.to - gap.from, 'f', 1), held));
            return true;
        } catch (const Error&) {
            // Still gone: asked again after a longer wait.
        }
    }
    gap.to = clock.now() - startTime;
    gaps.push_back(gap);
    callbacks.gapEnded(gap);
    if (!control.stopped())
        callbacks.warning(
            QStringLiteral("The instrument did not answer again within %1 min: the run ends.").arg(minutes));
    return false;
}

}  // namespace sunvexa::models
