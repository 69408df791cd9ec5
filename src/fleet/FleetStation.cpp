/*
 * Publishes what a station and its runs are doing: status, events, alarms, live points and
 * figures. watch() hooks a run session with callbacks that share one RunState; launched() resets
 * it, the report callbacks turn measurements into messages, and ended() closes the run with its
 * last figures, alarms and end event. The messages go into an outbox, and the publisher is started
 * and stopped apart from the runs. One mutex guards the run states and the event sequence:
 * launched(), ended(), sweepPoints() and sweepEnded() take it themselves, while event(), alarm(),
 * putFigures(), publishStability() and checkLightAndTemperature() expect it to be held.
 */
#include "fleet/FleetStation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <chrono>

#include "base/Defaults.h"
#include "base/Errors.h"
#include "run/StabilityWatch.h"
#include "storage/ResultFileWriter.h"
#include "storage/RunSidecar.h"

namespace sunvexa::fleet {

namespace {

constexpr long long kStatusEveryMs = 1000;      // progress updates while a run goes on
constexpr long long kStabilityEveryMs = 10000;  // the stability figures' fits while a run goes on

// A steady clock for measuring intervals: setting the computer's time neither delays nor hurries
// the periodic updates. The times put in messages come from now() instead.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString now() { return isoTime(QDateTime::currentDateTime()); }

// A figure that could not be determined is sent as null, not as a number;
// FleetModel::takeFigures() then passes over a label whose PCE is null.
QJsonValue orNull(const Figure& f) {
    return f.determined ? QJsonValue(f.value) : QJsonValue(QJsonValue::Null);
}

QJsonObject sweepFigures(const MetricMap& m) {
    return QJsonObject{{QStringLiteral("pce"), orNull(m.pce)},     {QStringLiteral("ff"), orNull(m.ff)},
                       {QStringLiteral("jsc"), orNull(m.jsc)},     {QStringLiteral("voc"), orNull(m.voc)},
                       {QStringLiteral("p_max"), orNull(m.p_max)}, {QStringLiteral("updated"), now()}};
}

// Every reading of a sweep is missing or zero: the pixel gave nothing the whole sweep.
std::optional<QString> deadSweep(const SweepRecord& sweep) {
    const std::size_t n = sweep.current_density.size();
    // A sweep without points says nothing about the pixel, so it raises no alarm.
    if (n == 0) return std::nullopt;
    // Tested before the zeros, so a sweep with no reading at all gets its own message and is not
    // reported as zero current.
    if (sweep.unread.size() == n)
        return QStringLiteral("no reading in the whole sweep (out of range or at compliance)");
    // One current other than zero is enough to clear the sweep.
    for (std::size_t i = 0; i < n; ++i)
        if (sweep.current_density[i] != 0.0) return std::nullopt;
    return QStringLiteral("current zero in the whole sweep");
}

// The run's device label; publishing never ends a run, whatever its record lacks.
QString label(const SettingsRecord& record) {
    try {
        return ResultFileWriter::deviceLabel(record);
    } catch (const Error&) {
        return QString();
    }
}

}  // namespace

// What the callbacks of one watched session share. Each callback holds a shared pointer to it, so
// it lives as long as the last of them. The mode and session are set in watch() before the watcher
// is added; the rest is read and changed under the station's mutex.
struct FleetStation::RunState {
    QString mode;
    // Not owned. publishStatus() reads the progress through it, so the session must be alive while
    // the state is running or stopping.
    run::RunSession* session = nullptr;
    QString label;
    QDateTime started;
    QString state = QStringLiteral("idle");
    int alarms = 0;
    std::map<QString, std::size_t> sent;  // points of each label's current series already queued
    long long lastStatusMs = 0;
    // Lifetime and Max Power Point runs: the labels' stability figures, fitted again at
    // most every kStabilityEveryMs and at the end.
    std::shared_ptr<run::StabilityWatch> stability;
    // The report callbacks call it in runs without stability figures too, where it stays a
    // default-made Callbacks.
    Callbacks stabilitySink;
    long long lastStabilityMs = 0;
    // Kept whole because putFigures() merges new fields into the old ones and sends the full set.
    std::map<QString, QJsonObject> figures;  // each label's figures as last published
};

// The topics are built from m_settings, not from the parameter, which has been moved from by then;
// m_settings must therefore be declared before m_topics.
FleetStation::FleetStation(LabSettings settings, MqttPublisher::Notice notice)
    : m_settings(std::move(settings)), m_topics{m_settings.stationName()} {
    // The reason is what lets FleetModel tell a lost connection from an orderly shutdown. The will
    // is made up here, long before it may be sent, and holds no time, so the model falls back on
    // the time it arrives.
    const QJsonObject will{{QStringLiteral("station"), m_topics.station},
                           {QStringLiteral("state"), QStringLiteral("offline")},
                           {QStringLiteral("version"), Defaults::PROGRAM_VERSION},
                           {QStringLiteral("reason"), QStringLiteral("connection lost")}};
    m_publisher =
        std::make_unique<MqttPublisher>(m_settings, m_outbox, statusPayload(will), std::move(notice));
}

FleetStation::~FleetStation() { shutDown(); }

QByteArray FleetStation::statusPayload(const QJsonObject& fields) {
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

void FleetStation::start() {
    // Set before the publisher starts, so a status is waiting from the beginning.
    publishStatus(QStringLiteral("idle"), nullptr);
    m_publisher->start();
}

// May be called more than once, as the destructor calls it too; the flag lets only the first call
// through. The lock covers just the flag and is released before the publisher is stopped, so a
// callback that needs the mutex is not held up by the draining.
void FleetStation::shutDown(int drainMs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shutDown) return;
        m_shutDown = true;
    }
    // Has to come before stop(), which is given the time to drain what is waiting. Sent without a
    // reason, it shows as a plain "offline".
    publishStatus(QStringLiteral("offline"), nullptr);
    m_publisher->stop(drainMs);
}

void FleetStation::watch(run::RunSession& session, const QString& mode) {
    // Shared, because the watcher's callbacks go on using it after watch() has returned.
    auto state = std::make_shared<RunState>();
    state->mode = mode;
    state->session = &session;
    run::RunWatcher watcher;
    watcher.owner = this;
    watcher.launched = [this, state](const SettingsRecord& record, const QDateTime& started) {
        launched(*state, record, started);
    };
    watcher.reports = reports(state);
    // Takes the lock here, since publishStatus() does not. The launched and ended callbacks must
    // not do the same: the functions they call lock the mutex themselves, and it cannot be locked
    // twice by one thread.
    watcher.stopping = [this, state] {
        std::lock_guard<std::mutex> lock(m_mutex);
        state->state = QStringLiteral("stopping");
        publishStatus(state->state, state.get());
    };
    watcher.ended = [this, state](const run::RunSession& s) { ended(*state, s); };
    session.addWatcher(std::move(watcher));
}

// Takes no lock; a caller that passes a run must hold the mutex, as the run's fields are read
// here. `change` is handed on to the outbox, and the timed progress updates pass false for it.
void FleetStation::publishStatus(const QString& state, const RunState* run, bool change) {
    QJsonObject status{{QStringLiteral("station"), m_topics.station},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("version"), Defaults::PROGRAM_VERSION},
                       {QStringLiteral("updated"), now()},
                       {QStringLiteral("points_dropped"), double(m_outbox.pointsDropped())}};
    // The run's fields go only into a running or stopping status. ended() passes its run with the
    // state "idle", and the missing mode tells the model that no run is going on.
    if (run && run->session && (state == QLatin1String("running") || state == QLatin1String("stopping"))) {
        const models::RunProgress& progress = run->session->progress();
        status.insert(QStringLiteral("mode"), run->mode);
        status.insert(QStringLiteral("label"), run->label);
        status.insert(QStringLiteral("started"), isoTime(run->started));
        status.insert(QStringLiteral("alarms"), run->alarms);
        status.insert(QStringLiteral("progress"),
                      progress.estimated() ? QJsonValue(progress.percent()) : QJsonValue());
        // Without an estimate the progress is sent as null and these two keys are left out. The
        // end is the present time plus the seconds left in milliseconds: 90.5 s adds 90500 ms.
        if (progress.estimated()) {
            const double left = progress.secondsLeft();
            status.insert(QStringLiteral("seconds_left"), left);
            status.insert(QStringLiteral("expected_end"),
                          isoTime(QDateTime::currentDateTime().addMSecs(static_cast<qint64>(left * 1000))));
        }
    }
    m_outbox.setStatus(Message{m_topics.status(), statusPayload(status), 1, true, 0}, change);
}

void FleetStation::event(const QJsonObject& payload) {
    QJsonObject p = payload;
    p.insert(QStringLiteral("station"), m_topics.station);
    // Run events and alarms share this one count, so their order can be told across the two
    // topics. The increment relies on the caller holding the mutex.
    p.insert(QStringLiteral("seq"), double(++m_sequence));
    p.insert(QStringLiteral("time"), now());
    // The "alarm" key alone chooses the topic; a run event must not contain it.
    const bool isAlarm = p.contains(QStringLiteral("alarm"));
    m_outbox.addEvent(Message{isAlarm ? m_topics.alarms() : m_topics.run(),
                              QJsonDocument(p).toJson(QJsonDocument::Compact), 1, false, 0});
}

void FleetStation::launched(RunState& state, const SettingsRecord& record, const QDateTime& started) {
    // Built only for the JSON form of the program and the record, so the start event writes them
    // just as the run's record does. The end time is a filler equal to the start and is not
    // published. None of this needs the lock.
    RunSidecar start;
    start.mode = state.mode;
    start.record = record;
    start.started = started;
    start.ended = started;
    const QJsonObject document = start.toJson();
    std::lock_guard<std::mutex> lock(m_mutex);
    state.label = label(record);
    state.started = started;
    state.state = QStringLiteral("running");
    state.alarms = 0;
    // A further launch of the session would meet the same RunState, so the counts, figures and
    // stability watch of the last one are dropped here.
    state.sent.clear();
    state.figures.clear();
    // Both intervals count from the launch, so the first timed status comes after at least 1 s and
    // the first timed fit after at least 10 s.
    state.lastStatusMs = nowMs();
    state.lastStabilityMs = nowMs();
    state.stability.reset();
    state.stabilitySink = Callbacks();
    // Other modes keep a null stability pointer, on which publishStability() returns early.
    if (state.mode == SIDECAR_LIFETIME || state.mode == SIDECAR_MAX_POWER_POINT) {
        try {
            state.stability = run::StabilityWatch::forRun(state.mode == SIDECAR_LIFETIME
                                                              ? run::StabilityWatch::Source::LifetimePasses
                                                              : run::StabilityWatch::Source::TrackedPower,
                                                          record);
            state.stabilitySink = state.stability->sink();
        } catch (const Error&) {
            // A record without the light's setting: no stability figures, the rest as ever.
        }
    }
    event(QJsonObject{{QStringLiteral("event"), QStringLiteral("start")},
                      {QStringLiteral("mode"), state.mode},
                      {QStringLiteral("label"), state.label},
                      {QStringLiteral("started"), isoTime(started)},
                      {QStringLiteral("program"), document.value(QStringLiteral("program"))},
                      {QStringLiteral("record"), document.value(QStringLiteral("record"))}});
    publishStatus(state.state, &state);
}

void FleetStation::ended(RunState& state, const run::RunSession& session) {
    std::optional<RunSidecar> record;
    try {
        // Asked for before the lock is taken. If it throws, the optional stays empty and the end
        // event reports "refused" without a record.
        record = session.runRecord(state.mode, nullptr, {}, true);
    } catch (const Error&) {
        // A record the run's files could not be named from: the end event says less.
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // One last fit whatever the interval, so reports that came after the last timed fit are
    // included.
    publishStability(state);
    QJsonObject end{{QStringLiteral("event"), QStringLiteral("end")},
                    {QStringLiteral("mode"), state.mode},
                    {QStringLiteral("label"), state.label},
                    {QStringLiteral("started"), isoTime(state.started)},
                    {QStringLiteral("ended"), now()}};
    if (record) {
        end.insert(QStringLiteral("ending"), endingText(record->ending));
        end.insert(QStringLiteral("record"), record->toJson());
        // Only a fault or a stop by the operator counts as an early end; other endings raise no
        // alarm.
        if (record->ending == RunSidecar::Ending::Fault || record->ending == RunSidecar::Ending::Stopped) {
            const QString why = record->ending == RunSidecar::Ending::Fault
                                    ? record->faultMessage
                                    : QStringLiteral("stopped by the operator");
            alarm(state, QStringLiteral("ended-early"), QString(),
                  QStringLiteral("The run ended early: %1").arg(why));
        }
    } else {
        end.insert(QStringLiteral("ending"), QStringLiteral("refused"));
    }
    // Checked whether or not there is a record, since the output matters even when the run could
    // not be described. A session may have no engine, hence the first test.
    if (session.engine() && session.engine()->outcome().outputMayBeOn)
        alarm(state, QStringLiteral("output-on"), QString(),
              QStringLiteral("The output may still be on: switching it off failed when the run ended"));
    // Sent after the alarms, so the end event has the highest sequence number of the run.
    event(end);
    state.state = QStringLiteral("idle");
    publishStatus(state.state, &state);
}

// Raises the run's count, which the next running or stopping status carries, and sends the alarm
// as an event. `label` is the measured target and is left out when empty; the device's own label
// goes under "device_label".
void FleetStation::alarm(RunState& state, const QString& kind, const QString& label, const QString& message) {
    ++state.alarms;
    QJsonObject a{{QStringLiteral("alarm"), kind},
                  {QStringLiteral("mode"), state.mode},
                  {QStringLiteral("device_label"), state.label},
                  {QStringLiteral("message"), message}};
    if (!label.isEmpty()) a.insert(QStringLiteral("label"), label);
    event(a);
}

Callbacks FleetStation::reports(std::shared_ptr<RunState> state) {
    Callbacks c;
    // No lock in these two: sweepPoints() and sweepEnded() take it.
    c.sweep_callback = [this, state](const SweepRecord& sweep) { sweepPoints(*state, sweep); };
    c.sweep_end_callback = [this, state](const SweepRecord& sweep) { sweepEnded(*state, sweep); };
    c.hold_callback = [this, state](const StabilisedHold& hold) {
        const QString label = QStringLiteral("Pixel %1").arg(hold.pixel);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t& sent = state->sent[label];
        // The hold reports its whole series each time. Fewer points than already sent means a new
        // hold on the same pixel, so sending starts again at the first point: with 40 sent and 1
        // reported, the count returns to 0 and that point goes out.
        if (hold.current_density.size() < sent) sent = 0;
        const QString t = now();
        for (; sent < hold.current_density.size(); ++sent)
            m_outbox.addPoint(
                LivePoint{label, QJsonObject{{QStringLiteral("t"), t},
                                             {QStringLiteral("elapsed"), hold.time[sent]},
                                             {QStringLiteral("v"), hold.voltage[sent]},
                                             {QStringLiteral("j"), hold.current_density[sent]}}});
    };
    c.tracking_callback = [this, state](const TrackingPoint& p) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outbox.addPoint(LivePoint{p.target, QJsonObject{{QStringLiteral("t"), now()},
                                                          {QStringLiteral("elapsed"), p.time},
                                                          {QStringLiteral("p"), p.p_max},
                                                          {QStringLiteral("v"), p.p_max_v},
                                                          {QStringLiteral("j"), p.p_max_j}}});
        // These fields have no PCE, so by themselves they do not change the efficiency in the
        // model's row.
        putFigures(*state, p.target,
                   QJsonObject{{QStringLiteral("p_max"), p.p_max},
                               {QStringLiteral("p_max_v"), p.p_max_v},
                               {QStringLiteral("updated"), now()}});
        if (p.stats) checkLightAndTemperature(*state, *p.stats);
        // The point goes to the stability watch before the interval is tested, so a fit made now
        // includes it.
        state->stabilitySink.tracked(p);
        if (nowMs() - state->lastStabilityMs >= kStabilityEveryMs) publishStability(*state);
    };
    c.pass_callback = [this, state](const LifetimePass& pass) {
        // Has to stay ahead of the lock below: sweepEnded() locks the same mutex, and calling it
        // with the lock held would block for good.
        for (const SweepRecord& sweep : pass.sweeps) sweepEnded(*state, sweep);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (pass.stats) checkLightAndTemperature(*state, *pass.stats);
        state->stabilitySink.pass(pass);
        if (nowMs() - state->lastStabilityMs >= kStabilityEveryMs) publishStability(*state);
    };
    c.unit_callback = [this, state] {
        std::lock_guard<std::mutex> lock(m_mutex);
        const long long t = nowMs();
        // Lets through at most one progress update in kStatusEveryMs. The idle test keeps a late
        // report from publishing after the run has ended.
        if (t - state->lastStatusMs < kStatusEveryMs || state->state == QLatin1String("idle")) return;
        state->lastStatusMs = t;
        publishStatus(state->state, state.get(), false);
    };
    return c;
}

// The sweep comes with its points so far, and only those past the label's sent count are queued.
// Forward and reverse sweeps have different label texts and so separate counts.
void FleetStation::sweepPoints(RunState& state, const SweepRecord& sweep) {
    const QString label = sweep.label.text();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t& sent = state.sent[label];
    if (sweep.current_density.size() < sent) sent = 0;  // the label's next sweep
    const QString t = now();
    // `unread` must hold ascending indices, for this search and for the single walk below. With 5
    // points sent and unread {2, 6} the search lands on 6: point 5 is queued, 6 is skipped and 7
    // is queued. A skipped point still counts as sent, so it is not looked at again.
    auto unread = std::lower_bound(sweep.unread.begin(), sweep.unread.end(), int(sent));
    for (; sent < sweep.current_density.size(); ++sent) {
        if (unread != sweep.unread.end() && *unread == int(sent)) {
            ++unread;
            continue;  // no reading: no point
        }
        m_outbox.addPoint(LivePoint{label, QJsonObject{{QStringLiteral("t"), t},
                                                       {QStringLiteral("v"), sweep.voltage[sent]},
                                                       {QStringLiteral("j"), sweep.current_density[sent]}}});
    }
}

void FleetStation::sweepEnded(RunState& state, const SweepRecord& sweep) {
    const QString label = sweep.label.text();
    std::lock_guard<std::mutex> lock(m_mutex);
    state.sent.erase(label);  // the next sweep of the label starts from its first point
    state.stabilitySink.sweepEnded(sweep);
    // A sweep without figures leaves the label's last published ones as they are.
    if (sweep.figures) putFigures(state, label, sweepFigures(*sweep.figures));
    if (const auto dead = deadSweep(sweep)) alarm(state, QStringLiteral("pixel"), label, *dead);
}

// Merges by key and passes on the whole set. After a sweep, a tracking point under the same label
// replaces "p_max" and "updated" but keeps "pce" and "voc".
void FleetStation::putFigures(RunState& state, const QString& label, const QJsonObject& fields) {
    QJsonObject& figures = state.figures[label];
    for (auto it = fields.begin(); it != fields.end(); ++it) figures.insert(it.key(), it.value());
    m_outbox.setFigures(label, figures);
}

void FleetStation::publishStability(RunState& state) {
    // Noted even when the run has no stability watch, so the timed callers come back only after
    // the next interval.
    state.lastStabilityMs = nowMs();
    if (!state.stability) return;
    for (const QJsonValue& v : state.stability->toJson()) {
        QJsonObject figures = v.toObject();
        // take() removes the label from the object while reading it: it becomes the key of the
        // figures and is not repeated inside them.
        const QString label = figures.take(QStringLiteral("label")).toString();
        // The fit goes in as one nested object that replaces the last one whole; "updated" is left
        // alone, so a new fit does not make an old sweep look recent.
        putFigures(state, label, QJsonObject{{QStringLiteral("stability"), figures}});
    }
}

// Raises at most one alarm for light and one for temperature per record, at the first value
// outside the band. With a light band of 900 to 1100 and readings 1000, 850, 800, the one alarm
// says "light 850 lx outside the band set for the lab".
void FleetStation::checkLightAndTemperature(RunState& state, const TempLightRecord& stats) {
    const auto check = [&](const QVector<QVariant>& values, const Band& band, const char* kind,
                           const char* unit) {
        // A band that is not set switches off the check of that quantity.
        if (!band.isSet()) return;
        for (const QVariant& v : values) {
            bool ok = false;
            const double x = v.toDouble(&ok);
            // A value that does not convert to a number is passed over, not treated as outside the
            // band.
            if (!ok || band.contains(x)) continue;
            alarm(state, QString::fromLatin1(kind), QString(),
                  QStringLiteral("%1 %2 %3 outside the band set for the lab")
                      .arg(QString::fromLatin1(kind))
                      .arg(x)
                      .arg(QString::fromUtf8(unit)));
            return;
        }
    };
    check(stats.light, m_settings.light, "light", "lx");
    check(stats.temp, m_settings.temperature, "temperature", "°C");
}

}  // namespace sunvexa::fleet
