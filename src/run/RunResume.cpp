/*
 * Works out from an interrupted run's journal where the run can go on, and carries out the choice
 * made for it. resumptionOf reads the journal and replays it into a Replayed, from which one
 * function per mode fills the ResumePoint with the gaps, the time passed and what the mode needs,
 * and decides whether anything is left to measure. Times are seconds on an axis of the run's own,
 * and the present comes in as `now` instead of being read here.
 */
#include "run/RunResume.h"

#include <QHash>
#include <algorithm>

#include "base/Errors.h"
#include "storage/RunSidecar.h"

namespace sunvexa::run {

namespace {

double secondsBetween(const QDateTime& from, const QDateTime& to) { return from.msecsTo(to) / 1000.0; }

// What the journal holds that a resume goes on from, in one reading of it.
struct Replayed {
    double lastSweepTime = 0.0;  // the start of the last sweep, on the run's axis
    std::optional<LifetimePass> lastPass;
    std::vector<TrackingPoint> tracked;
    std::vector<StabilisedHold> holds;
    std::optional<TempLightRecord> lightTemp;
    std::vector<RunGap> gaps;

    explicit Replayed(const JournalReading& journal) {
        Callbacks c;
        c.sweep_callback = [this](const SweepRecord& s) {
            if (s.time) lastSweepTime = std::max(lastSweepTime, *s.time);
        };
        c.pass_callback = [this](const LifetimePass& pass) {
            lastPass = pass;
            for (const SweepRecord& s : pass.sweeps)
                if (s.time) lastSweepTime = std::max(lastSweepTime, *s.time);
        };
        c.tracking_callback = [this](const TrackingPoint& p) {
            // One point is kept per target, a newer one replacing the older in place. Points for
            // target A at 10 s, B at 12 s and A at 20 s leave A (20 s), then B (12 s): the last
            // element need not be the newest, so maxPowerPointPoint searches for the largest time.
            auto same = std::find_if(tracked.begin(), tracked.end(),
                                     [&p](const TrackingPoint& t) { return t.target == p.target; });
            if (same == tracked.end())
                tracked.push_back(p);
            else
                *same = p;
        };
        // A report for the pixel at the back replaces the whole hold, so each report has to carry
        // the readings up to its moment. Only a change of pixel adds an entry, which leaves the
        // hold under way at the back, where stabilisedPoint looks for it.
        c.hold_callback = [this](const StabilisedHold& h) {
            if (holds.empty() || holds.back().pixel != h.pixel)
                holds.push_back(h);
            else
                holds.back() = h;
        };
        c.light_temp_callback = [this](const TempLightRecord& r) {
            if (!lightTemp)
                lightTemp = r;
            else
                lightTemp->append(r);
        };
        c.gap_callback = [this](const RunGap& g) { gaps.push_back(g); };
        journal.replay(c, nullptr);
    }
};

// The interruption from `from` to `to` seconds on the run's axis, after the earlier gaps.
void interrupted(models::ResumePoint& point, std::vector<RunGap> earlier, double from, double to) {
    // A clock set back can put `to` before `from`; the larger is taken, so the gap is never
    // negative. With `from` 3600 and `to` 3500 the run goes on at 3600 after a gap of no length.
    point.gaps = std::move(earlier);
    point.elapsed = std::max(from, to);
    point.gaps.push_back(RunGap{from, point.elapsed, interruptionCause()});
}

void lifetimePoint(Resumption& r, const Replayed& replayed, const QDateTime& now) {
    const SettingsSection& life = r.journal.record.section(QStringLiteral("LIFETIME"));
    const double from =
        std::max(secondsBetween(r.journal.started, r.journal.lastReport), replayed.lastSweepTime);
    interrupted(r.point, replayed.gaps, from, secondsBetween(r.journal.started, now));
    r.point.lastPass = replayed.lastPass;
    const double duration = life.toDouble(QStringLiteral("duration")) * 3600.0;
    const double interval = life.toDouble(QStringLiteral("interval")) * 60.0;
    // The run can be over before its duration is: with 36000 s planned and 35000 s passed, a next
    // slot at 37000 s leaves nothing to measure, while one at exactly 36000 s still counts.
    r.nothingLeft = r.point.elapsed >= duration || models::nextSlot(r.point.elapsed, interval) > duration;
}

// The tracking's axis begins at its first point: the last point's arrival less its time.
void maxPowerPointPoint(Resumption& r, const Replayed& replayed, const QDateTime& now) {
    if (replayed.tracked.empty()) {
        r.refusal = QStringLiteral("its tracking had not begun");
        return;
    }
    double last = 0.0;
    for (const TrackingPoint& p : replayed.tracked) last = std::max(last, p.time);
    // With the last point at 120.5 s and the last report at 10:02:00.500, the axis begins at
    // 10:00:00. Counting from the run's start instead would take what came before the tracking as
    // tracked time.
    const QDateTime origin = r.journal.lastReport.addMSecs(-qint64(last * 1000.0));
    interrupted(r.point, replayed.gaps, last, secondsBetween(origin, now));
    r.point.tracked = replayed.tracked;
    const double duration =
        r.journal.record.section(QStringLiteral("MPPT")).toDouble(QStringLiteral("duration")) * 3600.0;
    r.nothingLeft = r.point.elapsed >= duration;
}

// A hold's readings are timed from its own start; its first reading's line carries the
// arrival (the last timed report of a hold under way), so its start is that less the
// reading's time.
void stabilisedPoint(Resumption& r, const Replayed& replayed, const QDateTime& now) {
    const double duration =
        r.journal.record.section(QStringLiteral("STABILISED")).toDouble(QStringLiteral("duration")) * 60.0;
    r.point.holds = replayed.holds;
    r.point.lightTemp = replayed.lightTemp;
    const double toNow = secondsBetween(r.journal.started, now);
    if (replayed.holds.empty() || replayed.holds.back().time.empty()) {
        interrupted(r.point, replayed.gaps, secondsBetween(r.journal.started, r.journal.lastReport), toNow);
    } else {
        const Series& t = replayed.holds.back().time;
        // Say the run started at 10:00:00, the hold's first reading is at 1 s and arrived at
        // 10:05:01, its last is at 41 s and it is now 10:10:00. The hold then began at 10:05:00,
        // 300 s into the run; holdElapsed becomes 300 and the gap runs from 341 s to 600 s.
        const QDateTime holdStart = r.journal.lastReport.addMSecs(-qint64(t[0] * 1000.0));
        const double startsAt = secondsBetween(r.journal.started, holdStart);
        r.point.holdElapsed = std::max(secondsBetween(holdStart, now), t.back());
        interrupted(r.point, replayed.gaps, startsAt + t.back(), startsAt + r.point.holdElapsed);
    }
    std::vector<long long> left =
        r.journal.record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    for (const StabilisedHold& h : replayed.holds)
        left.erase(std::remove(left.begin(), left.end(), h.pixel), left.end());
    // The loop above struck out the last hold's pixel too, so that hold is judged here. Its time
    // goes on while the program is down: a 300 s hold read up to 41 s is still open at a
    // holdElapsed of 200, but over at 300.
    const bool lastCutShort =
        !replayed.holds.empty() && r.point.holdElapsed < duration &&
        (replayed.holds.back().time.empty() || replayed.holds.back().time.back() < duration);
    r.nothingLeft = left.empty() && !lastCutShort;
}

}  // namespace

SettingsRecord Resumption::leftToMeasure() const {
    SettingsRecord left = journal.record;
    // `elapsed` is in seconds and the setting in its own unit: 10 h with 9000 s passed becomes 7.5
    // h. An overrun gives 0, not a negative duration.
    const auto shorten = [&left](const QString& section, double secondsPerUnit, double elapsed) {
        SettingsSection& s = left.section(section);
        const double duration = s.toDouble(QStringLiteral("duration"));
        s.set(QStringLiteral("duration"), std::max(0.0, duration - elapsed / secondsPerUnit));
    };
    if (journal.mode == SIDECAR_LIFETIME) {
        shorten(QStringLiteral("LIFETIME"), 3600.0, point.elapsed);
    } else if (journal.mode == SIDECAR_MAX_POWER_POINT) {
        shorten(QStringLiteral("MPPT"), 3600.0, point.elapsed);
    } else if (journal.mode == SIDECAR_STABILISED) {
        SettingsSection& device = left.section(QStringLiteral("DEVICE"));
        std::vector<long long> pixels = device.toIntList(QStringLiteral("pixel_list"));
        // The last hold is passed over, so its pixel stays in the list. The bound `i + 1 < size`
        // also holds with no holds, where `size - 1` would wrap round to a huge unsigned number.
        for (std::size_t i = 0; i + 1 < point.holds.size(); ++i)
            pixels.erase(std::remove(pixels.begin(), pixels.end(), point.holds[i].pixel), pixels.end());
        if (!pixels.empty()) device.set(QStringLiteral("pixel_list"), pixels);
    }
    return left;
}

RunSession::Journalling::Resumed Resumption::taken() const {
    QHash<long long, int> holdSent;
    for (const StabilisedHold& h : point.holds) holdSent.insert(h.pixel, static_cast<int>(h.time.size()));
    return {run.journal, run.record, journal.started, journal.files, holdSent};
}

// A mode added here needs its own branch in resumptionOf, whose last branch treats whatever
// remains as Stabilised Current, and in leftToMeasure, which returns the settings unshortened for
// a mode it has no branch for.
bool resumable(const QString& mode) {
    return mode == SIDECAR_LIFETIME || mode == SIDECAR_MAX_POWER_POINT || mode == SIDECAR_STABILISED;
}

QString interruptionCause() { return QStringLiteral("the program ended before the run did"); }

std::vector<OfferedRun> runsToOffer(const QStringList& folders, const ResultFileWriter::MessageSink& say,
                                    const ResultFileWriter::TracebackLogger& logTraceback,
                                    const QDateTime& now) {
    std::vector<OfferedRun> offered;
    for (const InterruptedRun& found : interruptedRunsIn(folders)) {
        OfferedRun o;
        o.run = found;
        try {
            o.resumption = resumptionOf(found, now);
        } catch (const Error& e) {
            if (logTraceback) logTraceback(e.capture());
            say(e.message().toHtmlEscaped(), true);
            continue;
        }
        const Resumption& r = o.resumption;
        o.canResume = r.refusal.isEmpty() && !r.nothingLeft;
        o.text = describeRun(found) +
                 QStringLiteral(" did not reach its end (the program or the computer stopped).");
        // The two reasons exclude each other: a refusal returns before nothingLeft is worked out,
        // so when that flag is false here, `refusal` has text.
        if (!o.canResume)
            o.text += r.nothingLeft
                          ? QStringLiteral(" Its planned duration is over.")
                          : QStringLiteral(" It cannot be resumed: ") + r.refusal + QLatin1Char('.');
        offered.push_back(std::move(o));
    }
    return offered;
}

bool resumeOrSay(OfferedRun& offered, const std::function<bool(Resumption&)>& resume,
                 const ResultFileWriter::MessageSink& say) {
    if (resume(offered.resumption)) return true;
    say(QStringLiteral("%1 could not be resumed now; it stays to be recovered or resumed.")
            .arg(offered.run.record.toHtmlEscaped()),
        true);
    return false;
}

int offerRecoveryOrResume(const QStringList& folders,
                          const std::function<RecoveryChoice(const QString& text, bool canResume)>& choose,
                          const std::function<bool(Resumption&)>& resume,
                          const ResultFileWriter::MessageSink& say,
                          const ResultFileWriter::TracebackLogger& logTraceback, const QDateTime& now) {
    int done = 0;
    // The whole list is built before the first question, so every run's point is worked out for
    // the same `now`, however long the answers take.
    for (OfferedRun& offered : runsToOffer(folders, say, logTraceback, now)) {
        const RecoveryChoice choice = choose(offered.text, offered.canResume);
        if (choice == RecoveryChoice::WriteResults && recoverAndSay(offered.run, say, logTraceback)) ++done;
        if (choice == RecoveryChoice::Resume && offered.canResume && resumeOrSay(offered, resume, say))
            ++done;
    }
    return done;
}

Resumption resumptionOf(const InterruptedRun& run, const QDateTime& now) {
    Resumption r;
    r.run = run;
    r.journal = readJournal(run.journal);
    if (!resumable(r.journal.mode)) {
        r.refusal = QStringLiteral("a %1 run is only recovered").arg(r.journal.mode);
        return r;
    }
    const Replayed replayed(r.journal);
    if (r.journal.mode == SIDECAR_LIFETIME)
        lifetimePoint(r, replayed, now);
    else if (r.journal.mode == SIDECAR_MAX_POWER_POINT)
        maxPowerPointPoint(r, replayed, now);
    else
        stabilisedPoint(r, replayed, now);
    return r;
}

}  // namespace sunvexa::run
