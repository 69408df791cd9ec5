// What the "run" commands share: the options, the profile restored as a tab's view
// restores it, the save-target check, finding the instrument, and the run itself with the
// engine on its own thread while this thread prints its messages with the local time,
// answers pixel prompts from the input (or at once with --yes) and turns Ctrl+C into the
// engine's stop.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <iosfwd>
#include <optional>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "cli/Cli.h"
#include "models/Callbacks.h"
#include "models/ChannelControl.h"

namespace sunvexa::cli {

struct RunOptions {
    QString profile;
    QString address;
    bool yes = false;
    bool saveOnAbort = true;
};

// Reads the options of "run <mode>". Returns the exit status when the command ends here
// (help shown, or bad usage reported on err).
std::optional<int> parseRunOptions(const QStringList& args, const QString& mode, const char* help,
                                   std::ostream& out, std::ostream& err, RunOptions& options);

// The profile at `path` restored onto `record` (the panels' initial values) by `restore`.
// Returns the exit status on failure (reported on err).
std::optional<int> loadProfile(const QString& path, SettingsRecord& record,
                               void (*restore)(SettingsRecord&, const TextRecord&), std::ostream& err);

// Puts the instrument address into the record: --address, else the first instrument
// discovery finds. Returns the exit status when there is none.
std::optional<int> resolveAddress(const RunOptions& options, const CliEnvironment& env,
                                  SettingsRecord& record, std::ostream& out, std::ostream& err);

// What differs between the measurements the command line runs, for prepareRun.
struct RunMode {
    QString name;             // as typed after "run"
    const char* help;         // the command's help text
    SettingsRecord defaults;  // the tab's panels as built
    void (*restore)(SettingsRecord&, const TextRecord&);
    QString (*dataFileName)(const QString& label);
};

// Everything before the run: the options, the profile, the tabs' check of the settings
// and save target (storage/SettingsCheck), the engine's own check of the settings (`updateSettings` throws
// ValueError) and the instrument address. Returns the exit status when the command ends here.
std::optional<int> prepareRun(const QStringList& args, const RunMode& mode, const CliEnvironment& env,
                              const std::function<void(const SettingsRecord&)>& updateSettings,
                              RunOptions& options, SettingsRecord& record, bool& autoSave, std::ostream& out,
                              std::ostream& err);

// How the run loop ended.
struct RunEnding {
    DataMap result;
    std::optional<CapturedFailure> failure;  // the engine threw
    bool aborting = false;                   // Ctrl+C, or the input ended at a prompt
    bool inputEnded = false;
    QStringList messages;  // the engine's messages, in order
};

// Runs measure(record, callbacks) on its own thread; `engine` receives the stop and the
// pixel acknowledgements.
RunEnding runMeasurement(models::ChannelControl& engine,
                         const std::function<DataMap(const SettingsRecord&, const Callbacks&)>& measure,
                         const SettingsRecord& record, const RunOptions& options, std::ostream& out,
                         std::ostream& err, std::istream& in);

// Prints a failure (and logs its traceback when captured).
void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured = nullptr);

// The result files after a run, written as the tab writes them: when automatic saving is
// on, or after an abort unless --no-save-on-abort. `save(sink)` writes them and returns
// true when saved (or, after an abort, when there was nothing to save); messages go
// through sink (red ones to err). Returns false when saving failed.
bool saveAfterRun(const RunEnding& ending, const RunOptions& options, bool autoSave,
                  const std::function<bool(const std::function<void(const QString&, bool)>& sink)>& save,
                  std::ostream& out, std::ostream& err);

// The exit status of a finished run: 130 after Ctrl+C, 1 after a run fault, a failed save
// or input that ended at a prompt, else 0. A run fault's message goes to err.
int exitStatus(const RunEnding& ending, const std::optional<QString>& faultMessage, bool saved,
               std::ostream& err);

}  // namespace sunvexa::cli
