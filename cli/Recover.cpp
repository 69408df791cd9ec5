#include <QDir>
#include <ostream>

#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "run/RunJournal.h"
#include "run/RunRecovery.h"

namespace sunvexa::cli {

const char* const RECOVER_HELP =
    "Usage: sunvexa-cli recover [FOLDER] [--list]\n"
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
    "One line per run: record, mode, start, reports in its journal (tab-separated).\n"
    "Exit status: 0 when every run listed was recovered (or none was found), 1 otherwise.\n";

int recoverCommand(const QStringList& args, std::ostream& out, std::ostream& err) {
    Arguments parsed;
    if (auto error = parseArguments(args, {}, {QStringLiteral("help"), QStringLiteral("list")}, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(RECOVER_HELP));
        return ExitOk;
    }
    if (parsed.positionals.size() > 1) {
        writeLine(err, QStringLiteral("recover takes one folder"));
        return ExitUsage;
    }
    const QString folder = parsed.positionals.isEmpty() ? run::journalFallbackFolder()
                                                        : QDir(parsed.positionals.first()).absolutePath();
    if (!QDir(folder).exists()) {
        writeLine(err, QStringLiteral("No such folder: ") + folder);
        return ExitUsage;
    }
    const std::vector<run::InterruptedRun> runs = run::findInterruptedRuns(folder);
    if (runs.empty()) writeLine(out, QStringLiteral("No interrupted runs in ") + folder);
    bool allRecovered = true;
    const auto messages = [&out, &err](const QString& html, bool error) {
        writeLine(error ? err : out, plainText(html));
    };
    for (const run::InterruptedRun& found : runs) {
        if (parsed.has(QStringLiteral("list"))) {
            writeLine(out, QStringLiteral("%1\t%2\t%3")
                               .arg(found.record, found.mode, found.started.toString(Qt::ISODate)));
            continue;
        }
        const run::Recovery done = run::recoverRun(
            found, messages, [](const CapturedFailure& failure) { logTraceback(lcCli(), failure); });
        writeLine(out, QStringLiteral("%1\t%2\t%3\t%4 reports")
                           .arg(found.record, found.mode, found.started.toString(Qt::ISODate))
                           .arg(done.reports));
        allRecovered = allRecovered && done.complete;
    }
    return allRecovered ? ExitOk : ExitFailed;
}

}  // namespace sunvexa::cli
