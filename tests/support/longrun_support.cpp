/*
 * Runs a Lifetime measurement on virtual time against a simulated instrument and stores what came
 * of it in the struct that described it. The struct's inputs become a settings record, the result
 * files are created from that, and a session then drives the model with a journal and a file sink
 * attached. Each pass is reduced to a few times as it arrives; the outcome, file list and run
 * record are gathered after the session has finished.
 */
#include "longrun_support.h"

#include <QDateTime>
#include <QDir>

#include "base/Clock.h"
#include "models/LifetimeModel.h"
#include "run/RunSession.h"
#include "sim/Instrument.h"
#include "storage/LifetimeResultFiles.h"
#include "support/model_fakes.h"

namespace testsupport {

using namespace sunvexa;

namespace {

SettingsRecord longRecord(const LongLifetimeRun& spec) {
    SettingsRecord r = lifetimeRecord();
    r.section("JV").set("start_v", 0.0);
    r.section("JV").set("end_v", 0.2);
    auto& life = r.section("LIFETIME");
    life.set("duration", spec.hours);
    life.set("interval", spec.intervalMinutes);
    life.set("ride_through", spec.rideThroughMinutes);
    auto& save = r.section("SAVE");
    save.set("auto_save", 1LL);
    save.set("directory", spec.folder);
    save.set("device", QString("cell"));
    // Applied last, so it can override every value above. The journal path in run() is built from
    // `folder` and "cell", so a changed directory or device label would not be followed there.
    if (spec.adjust) spec.adjust(r);
    return r;
}

LongLifetimeRun::Pass seen(const LifetimePass& pass) {
    LongLifetimeRun::Pass p;
    if (pass.stats) p.statsTime = pass.stats->time.value_or(-1.0);
    p.hasSweeps = !pass.sweeps.empty();
    // A sweep without figures adds no time: two sweeps, one with figures at 600 s, give hasSweeps
    // true and completedTimes {600}.
    for (const SweepRecord& s : pass.sweeps)
        if (s.figures) p.completedTimes.push_back(s.time.value_or(-1.0));
    return p;
}

}  // namespace

void LongLifetimeRun::run() {
    // Declared first so that it outlives the instrument, model and session, which hold its
    // address.
    VirtualClock clock(VirtualClock::Waits::Unrecorded);
    sim::SimConfig cfg;
    cfg.noise_scale = 0.0;
    cfg.reply_bound = 10.0;
    const double start = clock.now();
    // Silences count from the run's start, while the simulator gets clock times, hence the shift
    // by `start`.
    for (const auto& [from, to] : silences) cfg.silences.push_back({start + from, start + to});
    auto inst = std::make_shared<sim::Instrument>(cfg, &clock);
    models::LifetimeModel model(kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock});

    const auto say = [this](const QString& html, bool error) {
        if (error) red << html;
    };
    LifetimeResultFiles resultFiles(say, {});
    const SettingsRecord record = longRecord(*this);
    if (!resultFiles.createDataFiles(record)) return;
    run::RunSession session(&model, clock);
    // The local time follows the virtual clock, so each pass's J-V file has a name of its own.
    const auto local = [&clock] { return QDateTime::fromMSecsSinceEpoch(qint64(clock.wallTime() * 1000.0)); };
    session.keepJournal({QStringLiteral("lifetime"),
                         &LifetimeResultFiles::settingsColumns,
                         [&resultFiles] { return resultFiles.pathsOnDisk(); },
                         say,
                         {},
                         local,
                         std::nullopt});
    session.addSink(run::lifetimeFileSink(resultFiles, session.passArrival()));

    Callbacks front;
    front.pass_callback = [&](const LifetimePass& pass) {
        passes.push_back(seen(pass));
        inst->clearLog();  // the simulator's own record of commands, not the program's
        if (afterPass) afterPass((clock.now() - start) / 3600.0);
    };
    front.warning_callback = [this](const QString& m) { warnings << m; };
    session.begin(record, nullptr);
    session.measure(record, front);
    session.finish();

    outcome = model.outcome();
    files = resultFiles.pathsOnDisk();
    filesComplete = resultFiles.kept().history().complete;
    journal = QDir(folder).filePath(QStringLiteral("cell Run Journal.jsonl"));
    std::optional<RunSidecar> sidecar =
        session.runRecord(QStringLiteral("lifetime"), &LifetimeResultFiles::settingsColumns, files, true);
    if (!sidecar) return;
    sidecar->saving = resultFiles.kept().history();
    ResultFileWriter writer(say, {});
    // `this->` is needed because the local settings record hides the member of the same name.
    this->record = session.writeRecord(*sidecar, writer);
}

}  // namespace testsupport
