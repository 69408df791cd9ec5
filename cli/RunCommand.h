// The one command behind every "run <mode>": the command line's face of the run session.
// A mode describes itself (its help, its panels' record and restore, its engine, how its
// files are written) and the command does the rest the same way for all of them: the
// options, the profile restored as the tab's panels restore it, then the run session's
// checks (the save target, the engine's own check of the settings), the instrument
// (given or the first one found), then the engine on its own thread while this thread
// prints its messages with the local time, answers pixel prompts from the input (or at
// once with --yes) and turns Ctrl+C into the session's stop. The result files are
// written while the run goes on or after it, as the mode's tab writes them, and the exit
// status comes from the engine's run outcome.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "cli/Cli.h"
#include "models/Callbacks.h"
#include "models/MeasurementEngine.h"
#include "models/RunOutcome.h"
#include "models/RunProgress.h"
#include "run/RunSession.h"
#include "run/StabilityWatch.h"
#include "storage/FallbackSave.h"
#include "storage/ResultFileWriter.h"

namespace sunvexa::fleet {
class FleetStation;
}
namespace sunvexa::run {
struct JournalReading;
struct Resumption;
}  // namespace sunvexa::run

namespace sunvexa::cli {

struct RunOptions {
    QString profile;
    QString address;
    QString broker;  // --broker URL (else SUNVEXA_BROKER): publish to the lab's broker
    bool yes = false;
    bool saveOnAbort = true;
    std::optional<double> rideThrough;  // minutes
    bool resuming = false;              // an interrupted run resumed: its settings are its journal's
};

// How a save made after the run ended.
enum class SaveResult { Saved, NoData, Failed };

// What a run with automatic saving off says when it measured something.
inline const QString NOT_SAVED_AFTER_RUN =
    QStringLiteral("Automatic saving is off in the profile: the data was not saved.");
inline const QString NOT_SAVED_WHILE_RUNNING =
    QStringLiteral("Saving during the measurement is off in the profile: the data was not saved.");

// What a run command's help says of its own measurement. The session lays it out with
// the usage line, the options, the Ctrl+C paragraph and the exit status that every run
// command shares (runHelp); the texts are sentences, wrapped by the session.
struct RunHelp {
    // The tab's name ("Stabilised Current"): the measurement, and the tab its profiles
    // come from.
    const char* title = "";
    // What a run does, after "restored with the same rules: " (empty: nothing more).
    const char* what = "";
    // Which result files it writes, and when.
    const char* files = "";
    // What --yes does for it (null: it skips the prompts of manual and external switching).
    const char* yes = nullptr;
    // What becomes of the data after Ctrl+C: "the output is switched off and <onStop>."
    const char* onStop = "";
};

// What differs between the measurements the command line runs.
struct RunMode {
    // The command.
    QString name;  // as typed after "run"
    RunHelp help;
    // The panels as built, and how a profile is restored onto them.
    SettingsRecord defaults;
    void (*restore)(SettingsRecord&, const TextRecord&) = nullptr;
    // The engine: its check of the settings (throws ValueError), the run itself on the
    // measurement thread, its stop and pixel acknowledgement and how the run ended.
    models::MeasurementEngine* engine = nullptr;
    // The run's expected length from its settings, for the progress line; each report on
    // unit_callback is one unit of its work. Null: the progress shows the elapsed time.
    models::Estimator estimate = nullptr;
    // The data kept when the engine throws; empty: nothing is kept and nothing saved.
    std::function<MeasuredRun()> dataAfterFailure;

    // Files written while the run goes on (automatic saving on): created before the first
    // instrument command (false: the run must not start), appended from the measurement
    // thread as the engine reports to the sink `appending` makes (registered on the run
    // session, one report at a time). `kept` holds them whole: what is not on disk when
    // the run ends goes, with the rest, to a folder of their own.
    std::function<bool(const SettingsRecord&)> createFiles;
    // The same files of an interrupted run resumed, rebuilt from its journal where they are
    // (false: not every file could be written yet; they are tried again as results arrive).
    std::function<bool(const run::JournalReading&)> rebuildFiles;
    std::function<run::Sink(const run::RunSession&)> appending;
    KeptResultFiles* kept = nullptr;

    // Files written after the run: with automatic saving on, after Ctrl+C unless
    // --no-save-on-abort, and after an engine failure whose data is kept.
    std::function<SaveResult(MeasuredRun& result, const SettingsRecord& record)> saveAfterRun;

    // Said on standard error when data was measured but automatic saving is off.
    QString notSavedMessage;

    // The run record beside the files: the rows of the mode's settings file, and the
    // files written while running (those saved after the run are noted by saveWith).
    ColumnTable (*settingsColumns)(const SettingsRecord&) = nullptr;
    std::function<QStringList()> writtenFiles;

    // The stability figures of the run's traces (Lifetime, Max Power Point): printed
    // when the run ends, and with automatic saving written beside the results.
    std::optional<run::StabilityWatch::Source> stability;

    // The settings section of the mode's ride-through time ("ride_through", minutes; empty:
    // the mode does not ride through drop-outs).
    QString rideThroughSection;

    bool savesWhileRunning() const { return static_cast<bool>(createFiles); }
};

// The whole help of a mode's run command.
QString runHelp(const RunMode& mode);

// A mode's command, panels and engine.
inline RunMode describeRun(const QString& name, const RunHelp& help, SettingsRecord defaults,
                           void (*restore)(SettingsRecord&, const TextRecord&),
                           models::MeasurementEngine& engine) {
    RunMode mode;
    mode.name = name;
    mode.help = help;
    mode.defaults = std::move(defaults);
    mode.restore = restore;
    mode.engine = &engine;
    return mode;
}

class RunCommand {
public:
    RunCommand(const CliEnvironment& env, std::ostream& out, std::ostream& err, std::istream& in);
    ~RunCommand();
    RunCommand(const RunCommand&) = delete;
    RunCommand& operator=(const RunCommand&) = delete;

    // The whole command: returns its exit status. `resumed`: the run goes on with an
    // interrupted one (its settings, files, journal and record), and says whether it ran to
    // its end.
    int run(const QStringList& args, const RunMode& mode, run::Resumption* resumed = nullptr);

    // The message sink for the mode's result files: lines with the local time, red ones
    // on standard error (and the save counted as failed). Safe from the measurement
    // thread; lines sent during the run are printed in order with the engine's messages.
    ResultFileWriter::MessageSink fileMessages();
    // Logs a result-file failure's traceback in the command line's log category.
    static void logFileTraceback(const CapturedFailure& captured);
    // Result files written after the run, for the run record.
    void noteWrittenFiles(const QStringList& paths);
    // The results went to this folder instead of the save folder (the record follows them).
    void noteFallbackFolder(const QString& folder);

    // The engine's messages of the run, in order.
    const QStringList& messages() const;

private:
    struct Ending;
    // Everything before the run; the exit status when the command ends there.
    std::optional<int> prepareRun(const QStringList& args, const RunMode& mode, RunOptions& options,
                                  SettingsRecord& record, bool& autoSave, const run::Resumption* resumed);
    // The engine on its own thread, this one printing and watching.
    // A second signal during the run: one switch-off of at most 1 s on a connection of its
    // own, the save of what was measured (unless told not to), the run record (stopped), and
    // the program ends (130).
    [[noreturn]] void quitAtOnce(const RunMode& mode, const SettingsRecord& record, const RunOptions& options,
                                 bool autoSave);
    // The station publishing this run to the lab's broker (none: publishing is off).
    std::unique_ptr<fleet::FleetStation> startPublishing(const RunMode& mode);
    // What the engine reports to: this thread's queue, the mirror, the mode's files.
    Callbacks engineCallbacks(const RunMode& mode, bool autoSave);
    void measure(const RunMode& mode, const SettingsRecord& record, const RunOptions& options, bool autoSave,
                 Ending& ending);
    bool save(const RunMode& mode, Ending& ending, const SettingsRecord& record, const RunOptions& options,
              bool autoSave);
    int exitStatus(const Ending& ending, const models::RunOutcome& outcome, bool saved);
    // The run record ("<label> Run.json") beside the files the run wrote, as the run
    // session makes it. False when it could not be written. `ended`: the ending to record
    // instead of the engine's own (a quit at once, while the engine still runs).
    bool writeRunSidecar(const RunMode& mode, bool autoSave, const models::RunOutcome* ended = nullptr);
    // The stability figures at the end of a run: one line per label, and the summary
    // file beside the results with automatic saving. False when that file failed.
    bool reportStability(const run::StabilityWatch& watch, const SettingsRecord& record, bool autoSave);

    struct State;
    std::unique_ptr<State> d;
};

// The save after the run of a tab whose files are Files: its saveData with the record the
// engine kept from the start of the run, messages through the session.
template <typename Files, typename Model>
std::function<SaveResult(MeasuredRun&, const SettingsRecord&)> saveWith(RunCommand& command, Model& model) {
    return [&command, &model](MeasuredRun& result, const SettingsRecord& record) {
        Files files(command.fileMessages(), RunCommand::logFileTraceback);
        const run::EndOfRunSave done = run::saveAtTheEnd(
            files, result, record, &model.setting_dict,
            [&command](const QString& text) { command.fileMessages()(text.toHtmlEscaped(), true); });
        command.noteWrittenFiles(done.paths);
        if (!done.fallback.isEmpty()) command.noteFallbackFolder(done.fallback);
        return done.complete ? SaveResult::Saved : done.noData ? SaveResult::NoData : SaveResult::Failed;
    };
}

// Prints a failure (and logs its traceback when captured).
void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured = nullptr);

}  // namespace sunvexa::cli
