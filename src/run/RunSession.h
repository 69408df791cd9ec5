// The one run session under the window and the command line: what a run does the same
// way whichever front end started it. It refuses what cannot run before any file or
// command, clears the stop flag before the run's thread starts, runs the engine with
// every registered consumer of its reports (result files, then the front end's own sink),
// passes stop and the pixel acknowledgement on, keeps the progress, and makes the run
// record from the facts of the run. The end-of-run save of the tabs that keep their
// results until the run ends, and the sinks of the files written while a run goes on,
// are here too, so each front end only shows, asks and prints.
//
// Threads: begin, stop, finish and runRecord belong to the front end's thread; measure
// runs on the measurement's thread; the sinks and the progress's watch are called there.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/Errors.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"
#include "models/MeasurementEngine.h"
#include "models/RunProgress.h"
#include "storage/FallbackSave.h"
#include "storage/FileFunctions.h"
#include "storage/ResultFileWriter.h"
#include "storage/RunSidecar.h"

namespace sunvexa {
class LifetimeResultFiles;
class MaxPowerPointResultFiles;
}  // namespace sunvexa

namespace sunvexa::run {

class RunJournal;

// Whether the record's "SAVE" section asks for automatic saving.
bool autoSaveOn(const SettingsRecord& record);

// What the end-of-run save of a tab that keeps its results until the run ends did.
struct EndOfRunSave {
    bool done = false;      // the files were written (or tried)
    bool complete = false;  // every file was written
    bool noData = false;    // nothing was measured
    bool refused = false;   // the save folder or label was refused
    QStringList paths;      // the files written
    QString fallback;       // the folder they went to instead of the save folder
};

// The save at the end of a run of Files (JVResultFiles or StabilisedResultFiles): when
// the save folder cannot take every file, the same files go to a folder of their own
// (`say` names it, in red). `runRecord` is the engine's record of the run (null: none).
template <typename Files>
EndOfRunSave saveAtTheEnd(Files& files, MeasuredRun result, const SettingsRecord& record,
                          const SettingsRecord* runRecord, const std::function<void(const QString&)>& say) {
    EndOfRunSave done;
    const auto outcome = saveOrFallBack(files, result, record, runRecord, say, &done.fallback);
    done.done = true;
    done.paths = files.writtenPaths();
    done.complete = files.completelySaved(outcome);
    done.noData = outcome == Files::Outcome::NoData;
    done.refused = outcome == Files::Outcome::FieldsRefused;
    return done;
}

// A consumer of a run's reports, and what it does once the engine has returned (on the
// measurement's thread, also when the engine threw).
struct Sink {
    // Callbacks alone make a sink with nothing to do at the end.
    Sink(Callbacks reports = {}, std::function<void()> end = {})
        : callbacks(std::move(reports)), atTheEnd(std::move(end)) {}
    Callbacks callbacks;
    std::function<void()> atTheEnd;
};

// The sinks of the files written while a run goes on: each report is added to the run's
// files (kept whole in memory) and written as it arrives; what cannot be written stays
// pending and is tried again with the next report and at the end of the run. `onDisk`
// hears (on the measurement's thread) after each report and at the end whether
// everything is on disk. `arrived` gives a Lifetime pass's arrival time. A gap the run
// rode through is marked in the files of timed rows when it ends.
Sink lifetimeFileSink(LifetimeResultFiles& files, std::function<QDateTime()> arrived,
                      std::function<void(bool)> onDisk = {});
Sink maxPowerPointFileSink(MaxPowerPointResultFiles& files, std::function<void(bool)> onDisk = {});

// A watcher of every run of a session (the fleet's publishing, say), registered once and
// kept across runs: told at each launch (front end's thread), hearing each run's reports
// after the progress (measurement's thread), told of a stop and of the run's end (front
// end's thread; the session then holds the run's outcome and record).
class RunSession;
struct RunWatcher {
    const void* owner = nullptr;  // whose it is (removeWatchers)
    std::function<void(const SettingsRecord& record, const QDateTime& started)> launched;
    Callbacks reports;
    std::function<void()> stopping;
    std::function<void(const RunSession& session)> ended;
};

class RunSession {
public:
    // `engine` may be null only for a front end's stand-in (tests); the progress then
    // runs on `clock`. `logTrace` logs the traceback of a failure the session handles.
    RunSession(models::MeasurementEngine* engine, const Clock& clock,
               std::function<void(const CapturedFailure&)> logTrace = {});

    models::MeasurementEngine* engine() const { return m_engine; }

    // --- Before the run; each throws the operator's message, before any file or command ---
    // Settings and a save target the result files could not take (Error).
    static void checkSettings(const SettingsRecord& record);
    // Settings the engine cannot run (ValueError).
    void checkWithEngine(const SettingsRecord& record) const;

    // The instrument the run uses, for its record: the boards discovery found (number ->
    // address) and the riser board's id (none: 0).
    void setDevices(const QMap<int, QString>& devices) { m_devices = devices; }
    void setRiserId(std::optional<long long> riserId) { m_riserId = riserId; }

    // A consumer of the next run's reports (its result files, say), called on the
    // measurement's thread before the front end's own sink, in the order registered. The
    // registrations end with the run (finish).
    void addSink(Sink sink) { m_sinks.push_back(std::move(sink)); }
    // A part of the next run's record from a consumer of its reports (the stability
    // figures, say): called on the record as runRecord makes it. Kept from the launch
    // until the next launch, so a record made after the run has it.
    void addRecordPart(std::function<void(RunSidecar&)> part) {
        m_nextRecordParts.push_back(std::move(part));
    }

    // The journal and the record made at the start of each run that saves automatically
    // (registered once by a front end): the journal beside the result files takes every
    // report as it arrives, and "<label> Run.json" says "running" until the record of the
    // run's end is written over it (writeRecord). `files` lists the result files written
    // so far (null: none while the run goes on); `messages` and `logTraceback` report a
    // record that could not be written.
    struct Journalling {
        QString mode;
        ColumnTable (*settingsColumns)(const SettingsRecord&) = nullptr;
        std::function<QStringList()> files;
        ResultFileWriter::MessageSink messages;
        ResultFileWriter::TracebackLogger logTraceback;
        std::function<QDateTime()> now;  // the local time (null: the system's)
        // An interrupted run resumed: its journal and its record are taken up again (the
        // record "running" once more, with the original start) instead of new ones.
        struct Resumed {
            QString journal;
            QString record;
            QDateTime started;
            // What the journal held when the resume was found (none: it is read again as
            // it is taken up): its result files and each hold's readings, by pixel.
            std::optional<QStringList> files;
            QHash<long long, int> holdSent;
        };
        std::optional<Resumed> resumed;
    };
    void keepJournal(Journalling journalling);
    // The local time at which the pass being reported arrived, the same for its journal
    // line and its J-V file's name (measurement's thread).
    std::function<QDateTime()> passArrival() const;
    // The files of the end-of-run save were written: the journal says so, so a recovery
    // does not write them again.
    void noteSaved(const QStringList& paths) const;
    // The record of the run's end: over the one made at its start when it goes to the
    // same folder, else as a new one (and then over the one made at the start as well).
    QString writeRecord(const RunSidecar& sidecar, ResultFileWriter& writer);
    // A watcher of this and every later run of the session.
    void addWatcher(RunWatcher watcher) { m_watchers.push_back(std::move(watcher)); }
    // Lets go of `owner`'s watchers; only while no run goes on (a run's reports hold them).
    void removeWatchers(const void* owner);

    // The launch, on the front end's thread before the run's thread starts: the stop flag
    // is cleared here and never by the engine, so a stop given from now on is kept. The
    // progress starts with `estimate` (none: the elapsed time alone).
    void begin(const SettingsRecord& record, std::unique_ptr<models::RunEstimate> estimate);
    // The run itself, on the measurement's thread: the engine with the progress's watch,
    // every registered sink and then `frontEnd`; then each sink's end.
    MeasuredRun measure(const SettingsRecord& record, const Callbacks& frontEnd) const;
    // Stop at the engine's next check (any thread for the engine; the progress is the
    // front end's). True the first time for this run.
    bool stop();
    bool stopRequested() const { return m_stopRequested; }
    // Whether the engine's stop flag is set; callable from any thread.
    std::function<bool()> engineStopped() const;
    // The operator has connected the pixel the run asked for (any thread).
    void acknowledgePixel();
    // The engine threw instead of returning: the run record says so.
    void failed(const QString& message) { m_failure = message; }
    // The run is over (any way); the progress shows a completed run at 100 %. The sinks
    // registered for it are let go.
    void finish();
    bool running() const { return m_running; }

    const models::RunProgress& progress() const { return m_progress; }

    // The record of the last run (nothing when none began), naming `files`. A run leaves
    // one when files were written, or at its automatic save once the engine may have
    // sent a command (an early fault, a stop at a pixel prompt); not when it was refused
    // before any command. `save`: the record whose "SAVE" section placed the files (null:
    // the run's own); `fallbackFolder`: where the results went instead; `ended`: the
    // ending to record instead of the engine's own (a quit while the engine still runs).
    std::optional<RunSidecar> runRecord(const QString& mode,
                                        ColumnTable (*settingsColumns)(const SettingsRecord&),
                                        const QStringList& files, bool automaticSave,
                                        const SettingsRecord* save = nullptr,
                                        const QString& fallbackFolder = QString(),
                                        const models::RunOutcome* ended = nullptr) const;

private:
    // The record of the run as it stands, naming `files`.
    RunSidecar recordNow(const QString& mode, ColumnTable (*settingsColumns)(const SettingsRecord&),
                         const QStringList& files, const SettingsRecord* save, const QString& fallbackFolder,
                         const models::RunOutcome* outcome) const;
    // The journal and the "running" record of a run that saves automatically.
    void startJournal();
    Callbacks journalSinks(Callbacks then) const;
    // The interrupted run this one resumes (null: a fresh run).
    const Journalling::Resumed* resumed() const;

    models::MeasurementEngine* m_engine;
    std::function<void(const CapturedFailure&)> m_logTrace;
    models::RunProgress m_progress;
    Callbacks m_progressWatch;
    std::vector<Sink> m_sinks;
    std::vector<RunWatcher> m_watchers;
    std::vector<std::function<void(RunSidecar&)>> m_nextRecordParts, m_recordParts;
    SettingsRecord m_record;
    QDateTime m_started, m_ended;
    std::optional<QString> m_failure;
    QMap<int, QString> m_devices;
    std::optional<long long> m_riserId;
    bool m_running = false;
    bool m_stopRequested = false;
    std::optional<Journalling> m_journalling;
    std::shared_ptr<RunJournal> m_journal;
    QString m_recordPath;  // the record made at the start
    // A run without automatic saving keeps its journal in the application's journal folder
    // only against a crash: at its end (its results are in the tab) both go.
    bool m_journalOnly = false;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    std::shared_ptr<QDateTime> m_passArrived = std::make_shared<QDateTime>();
};

}  // namespace sunvexa::run
