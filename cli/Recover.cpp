/*
 * Finds the interrupted runs of a folder and, one after the other, lists them, writes their
 * results from their journals, or goes on measuring. recoverCommand checks the arguments and loops
 * over the runs; with --resume each goes through resumeOrRecover, which either hands it to the run
 * command of its mode or falls back to recoverOne, the path taken directly without --resume. Each
 * run yields one truth value, and a single false makes the exit status 1. The abort request is
 * shared with the run commands, so a Ctrl+C that stops a resumed run also ends the loop.
 */
#include <QDir>
#include <ostream>

#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "run/RunResume.h"
#include "storage/RunSidecar.h"

namespace sunvexa::cli {

// The line breaks are set by hand, since recoverCommand writes this text as it stands.
const char* const RECOVER_HELP =
    "Usage: sunvexa-cli recover [FOLDER] [--list]\n"
    "       sunvexa-cli recover --resume [FOLDER] [--address ADDRESS] [--yes] [--broker URL]\n"
    "\n"
    "Lists the runs in FOLDER that never reached their end (the program was killed or the\n"
    "computer lost power): their record \"<label> Run.json\" still says \"running\" and no\n"
    "program holds their journal \"<label> Run Journal.jsonl\". Each is then recovered: its\n"
    "result files are written from its journal as the run would have written them (the\n"
    "files a Lifetime or Max Power Point run wrote get what they lack, no row twice), and\n"
    "its record says \"interrupted\". Without FOLDER the application's journal folder is\n"
    "searched: where a journal goes when the save folder cannot take it, and the journal of\n"
    "every run without automatic saving, whose files are written into a folder of their own\n"
    "there (\"<label> <start>\"). --list only lists them.\n"
    "\n"
    "--resume goes on with each Lifetime, Max Power Point and Stabilised Current run found,\n"
    "one after the other, into the same files for the rest of its planned duration, with\n"
    "the settings of its journal: its times continue from its original start, Lifetime\n"
    "passes keep their schedule (those due during the interruption are not made up), Max\n"
    "Power Point tracking goes on from each target's last tracked voltage (no new initial\n"
    "sweep), and the Stabilised Current hold that was cut short is held again for the rest\n"
    "of its time on its reading slots. The interruption is a gap in the run's record, which\n"
    "says \"running\" again until the run ends (\"completed with gaps\" when it completes).\n"
    "A run whose planned duration is over, a Characterisation run, and a tracking run that\n"
    "had not begun tracking are only recovered. The instrument is found or given as for\n"
    "'run' (--address, --yes, --broker; the journal's address is not assumed); Ctrl+C stops\n"
    "the run being resumed as it stops a run, and no later one is begun.\n"
    "\n"
    "One line per run: record, mode, start, reports in its journal (tab-separated).\n"
    "Exit status: 0 when every run listed was recovered or resumed to its end (or none was\n"
    "found), 1 otherwise; 130 after Ctrl+C.\n";

namespace {

// Writes the run's results from its journal and says so; true when it was recovered completely.
bool recoverOne(const run::InterruptedRun& found, std::ostream& out,
                const ResultFileWriter::MessageSink& messages, const QString& note = QString()) {
    const run::Recovery done = run::recoverRun(
        found, messages, [](const CapturedFailure& failure) { logTraceback(lcCli(), failure); }, note);
    // Printed for an incomplete recovery too; only the return value, and with it the exit status,
    // tells the two apart.
    writeLine(out, QStringLiteral("%1\t%2\t%3\t%4 reports")
                       .arg(found.record, found.mode, found.started.toString(Qt::ISODate))
                       .arg(done.reports));
    return done.complete;
}

// The run goes on: the mode's own run command, with the journal's settings.
int resumeOne(run::Resumption& resumption, const QStringList& deviceArgs, const CliEnvironment& env,
              std::ostream& out, std::ostream& err, std::istream& in) {
    const QString& mode = resumption.journal.mode;
    // One entry of the list is left out of the count: a list of three prints "2 gaps before".
    writeLine(out, QStringLiteral("Resuming %1 at %2 s of its run (%3 gaps before)")
                       .arg(resumption.run.record, QString::number(resumption.point.elapsed, 'f', 1))
                       .arg(resumption.point.gaps.size() - 1));
    // The resumption goes along as a pointer so that the run can report back through its
    // reachedItsEnd. Any mode other than the two tested here ends up in the stabilised command, so
    // a mode that cannot go on has to be refused before this function is called.
    if (mode == SIDECAR_LIFETIME) return runLifetimeCommand(deviceArgs, env, out, err, in, &resumption);
    if (mode == SIDECAR_MAX_POWER_POINT)
        return runMaxPowerPointCommand(deviceArgs, env, out, err, in, &resumption);
    return runStabilisedCommand(deviceArgs, env, out, err, in, &resumption);
}

// Resumes `found` (or recovers it when it cannot go on); true when it reached its end.
bool resumeOrRecover(const run::InterruptedRun& found, const Arguments& parsed, const CliEnvironment& env,
                     std::ostream& out, std::ostream& err, std::istream& in,
                     const ResultFileWriter::MessageSink& messages) {
    run::Resumption resumption;
    try {
        // The environment's clock, when it has one, stands in for the system time.
        resumption = run::resumptionOf(found, env.now ? env.now() : QDateTime::currentDateTime());
    } catch (const Error& e) {
        writeLine(err, e.message());
        // This run is then neither resumed nor recovered; the caller counts it as failed and goes
        // on to the next.
        return false;
    }
    // A refused run and one with nothing left both fall through to recoverOne at the end; only the
    // second gives it a note.
    QString note;
    if (!resumption.refusal.isEmpty()) {
        writeLine(out, QStringLiteral("%1 is not resumed (%2): its results are written from its journal.")
                           .arg(found.record, resumption.refusal));
    } else if (resumption.nothingLeft) {
        note = QStringLiteral(" Its planned duration was over by then: nothing was left to measure.");
        writeLine(out, found.record + QStringLiteral(" has nothing left to measure: its results are written "
                                                     "from its journal."));
    } else {
        // The run command parses its own arguments, so the options are turned back into text:
        // "recover --resume --address COM3 --yes" passes on "--address COM3 --yes". Options not
        // given are left out, so that the run command's defaults apply, such as the search for an
        // instrument. No --profile is needed, as the settings come from the journal.
        QStringList deviceArgs;
        for (const QString& option : {QStringLiteral("address"), QStringLiteral("broker")})
            if (parsed.values.contains(option))
                deviceArgs << QStringLiteral("--") + option << parsed.values.value(option);
        if (parsed.has(QStringLiteral("yes"))) deviceArgs << QStringLiteral("--yes");
        // The exit status is not used: RunCommand returns ExitFailed for a run completed with
        // gaps, although a resumed run may well have reached its end that way. reachedItsEnd is
        // false after an abort, a failure, faulted passes or a failed save, but not because of
        // gaps.
        resumeOne(resumption, deviceArgs, env, out, err, in);
        return resumption.reachedItsEnd;
    }
    return recoverOne(found, out, messages, note);
}

}  // namespace

int recoverCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out, std::ostream& err,
                   std::istream& in) {
    Arguments parsed;
    if (auto error = parseArguments(
            args, {QStringLiteral("address"), QStringLiteral("broker")},
            {QStringLiteral("help"), QStringLiteral("list"), QStringLiteral("resume"), QStringLiteral("yes")},
            parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    // Comes before the checks below, so --help works with any combination of known options.
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(RECOVER_HELP));
        return ExitOk;
    }
    const bool resume = parsed.has(QStringLiteral("resume"));
    // "recover --yes" is refused rather than ignored, because without --resume no instrument is
    // used.
    if (parsed.positionals.size() > 1 ||
        (!resume && (parsed.has(QStringLiteral("address")) || parsed.has(QStringLiteral("broker")) ||
                     parsed.has(QStringLiteral("yes"))))) {
        writeLine(err,
                  QStringLiteral("recover takes one folder; --address, --broker and --yes go with --resume"));
        return ExitUsage;
    }
    // A relative folder is taken from the current working directory.
    const QString folder = parsed.positionals.isEmpty() ? run::journalFallbackFolder()
                                                        : QDir(parsed.positionals.first()).absolutePath();
    if (!QDir(folder).exists()) {
        writeLine(err, QStringLiteral("No such folder: ") + folder);
        return ExitUsage;
    }
    const std::vector<run::InterruptedRun> runs = run::findInterruptedRuns(folder);
    // The loop then has nothing to do and the status is ExitOk.
    if (runs.empty()) writeLine(out, QStringLiteral("No interrupted runs in ") + folder);
    bool allRecovered = true;
    const auto messages = [&out, &err](const QString& html, bool error) {
        writeLine(error ? err : out, plainText(html));
    };
    for (const run::InterruptedRun& found : runs) {
        // Looked at before --resume, so with both options the runs are only listed and the status
        // stays ExitOk.
        if (parsed.has(QStringLiteral("list"))) {
            writeLine(out, QStringLiteral("%1\t%2\t%3")
                               .arg(found.record, found.mode, found.started.toString(Qt::ISODate)));
            continue;
        }
        if (resume && abortRequested()) return ExitAborted;  // Ctrl+C: no later run is begun
        const bool done = resume ? resumeOrRecover(found, parsed, env, out, err, in, messages)
                                 : recoverOne(found, out, messages);
        // One failure sticks while later runs still get their turn: true, false, true ends as
        // false.
        allRecovered = done && allRecovered;
    }
    // Catches a Ctrl+C during the last run, after which the check in the loop is not reached
    // again; without it the status would be 1 or 0 instead of 130.
    if (resume && abortRequested()) return ExitAborted;
    return allRecovered ? ExitOk : ExitFailed;
}

}  // namespace sunvexa::cli
