// sunvexa-cli: discovery, the four measurement runs from a profile file, and the figures
// of merit of a saved result file, from the command line. Uses the application's engines,
// result-file writers and profile restore; nothing is implemented twice.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QStringList>
#include <functional>
#include <iosfwd>

#include "instrument/TavrinDeviceFinder.h"
#include "kestrune/Device.h"

Q_DECLARE_LOGGING_CATEGORY(lcCli)

namespace sunvexa::cli {

// Exit statuses.
enum ExitStatus : int {
    ExitOk = 0,
    ExitFailed = 1,    // the run or the analysis failed; the reason is on standard error
    ExitUsage = 2,     // bad usage, or a profile that cannot be used
    ExitAborted = 130  // the run was stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT
};

// How the commands reach instruments. The instrument context opens every handle and
// supplies the clock; the port enumerator lists the serial ports that discovery probes
// (empty: the system's ports).
struct CliEnvironment {
    kestrune::InstrumentContext instruments;
    TavrinDeviceFinder::PortEnumerator ports;
    // The local time (null: the system's): where a resumed run stands on its time axis.
    std::function<QDateTime()> now;
};

// Runs one command. `args` are the command-line arguments without the program name
// ("run", "characterisation", "--profile", "p.ini", ...). Output for people and scripts
// goes to `out`, errors to `err`; pixel-change prompts are answered by lines of `in`.
// Returns the exit status.
int runCli(const QStringList& args, kestrune::InstrumentContext ctx, std::ostream& out, std::ostream& err,
           std::istream& in);
int runCli(const QStringList& args, const CliEnvironment& env, std::ostream& out, std::ostream& err,
           std::istream& in);

// ---- Abort requests ---------------------------------------------------------------
// A handler only records the request (an atomic store, async-signal-safe); the run loop
// sees it and stops the engine from ordinary code. cli/AbortSignals.cpp holds the
// platform's part: signals on POSIX systems, console control events on Windows.

// Installs handlers for SIGINT, SIGTERM, SIGHUP (the terminal or remote session closed)
// and SIGQUIT (Ctrl+Break and Ctrl+C on a Windows console) that call requestAbort once; a
// second request asks to quit at once (quitRequested), which the run does after one
// bounded switch-off and the save of what was measured; a third has its default effect
// (the program ends there and then).
void installAbortHandlers();
// Whether a second request asked to quit at once; async-signal-safe.
bool quitRequested() noexcept;
// Records an abort request (the signal number); async-signal-safe.
void requestAbort(int signal) noexcept;
// The signal number of the pending request, 0 when none.
int abortRequested() noexcept;
// Forgets a pending request (each run starts clean).
void clearAbort() noexcept;

// ---- Text helpers -----------------------------------------------------------------
// A message of the application's log (rich text) as plain text for a terminal: an anchor
// becomes its text and address in brackets, <sup>x</sup> becomes ^x, other tags are
// dropped and the common entities decoded.
QString plainText(const QString& html);
// The local-time prefix of message lines: "14:05: ".
QString timePrefix();

}  // namespace sunvexa::cli
