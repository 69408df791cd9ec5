// The run plumbing of "run max-power-point", kept apart from the shared cli/RunSession:
// its options, the profile and address checks, and the session that runs the engine on
// its own thread while this thread prints its messages with the local time and watches
// for Ctrl+C.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <iosfwd>
#include <optional>

#include "base/Errors.h"
#include "base/SettingsRecord.h"
#include "cli/Commands.h"
#include "models/Callbacks.h"

namespace sunvexa::cli::mppt_run {

struct RunOptions {
    QString profile;
    QString address;
    bool yes = false;
    bool saveOnAbort = true;
};

// Reads "--profile FILE --address ADDR --yes [--no-save-on-abort] --help" for the
// measurement `name` ("characterisation"). Returns the exit status when the command ends
// here (help shown, or bad usage reported).
std::optional<int> parseRunOptions(const QStringList& args, const QString& name, const char* help,
                                   bool withSaveOnAbort, RunOptions& options, std::ostream& out,
                                   std::ostream& err);

// Writes the message to standard error, logging the traceback when there is one.
void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured = nullptr);

// Reads the profile file and restores it onto `record` (which holds the tab's defaults)
// with `restore`. Returns ExitUsage after reporting when it cannot be used.
std::optional<int> loadRunProfile(const QString& path, SettingsRecord& record,
                                  const std::function<void(SettingsRecord&, const TextRecord&)>& restore,
                                  std::ostream& err);

// The instrument of the run: the given address, else the first one discovery finds.
// Returns ExitFailed after reporting when there is none.
std::optional<int> resolveAddress(const CliEnvironment& env, QString& address, std::ostream& out,
                                  std::ostream& err);

// The checks before the first instrument command: the engine's settings check
// (`updateSettings`; refused: ExitUsage), the instrument (`address`, discovered when
// empty, then written into the record's "SYSTEM" section) and an early Ctrl+C
// (ExitAborted). Returns the exit status when the run must not begin.
std::optional<int> prepareRun(const CliEnvironment& env, SettingsRecord& record,
                              const std::function<void(const SettingsRecord&)>& updateSettings,
                              QString& address, std::ostream& out, std::ostream& err);

class RunSession {
public:
    RunSession(const RunOptions& options, std::ostream& out, std::ostream& err, std::istream& in);
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Callbacks for the engine: messages are printed by this thread with the local time;
    // pixel-change requests become prompts (or are acknowledged at once with --yes). The
    // caller may add data and metric callbacks; each callback looks for an abort first.
    Callbacks callbacks();
    // A line printed like the engine's messages (to standard error when `error`); safe
    // from the engine's thread.
    void print(const QString& html, bool error = false);

    // Runs `measure` on its own thread until it returns. `setStop` stops the engine (an
    // abort, or the input ending at a prompt); `switchClicked` acknowledges a pixel.
    void run(const std::function<void(const Callbacks&)>& measure, const std::function<void()>& setStop,
             const std::function<void()>& switchClicked = {});

    // How it went.
    bool aborting() const;
    bool inputEnded() const;
    const std::optional<CapturedFailure>& engineFailure() const;
    const QStringList& messages() const;  // the engine's messages, in order

private:
    struct State;
    State* d;
};

}  // namespace sunvexa::cli::mppt_run
