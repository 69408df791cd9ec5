/*
 * Runs the update check from the command line and turns its outcome into one line on standard
 * output and an exit status. The arguments are settled first, so help and bad usage end before the
 * check starts. A failure adds its reason on standard error, which keeps standard output to a
 * single line in each outcome.
 */
#include "base/Defaults.h"
#include "base/TextForms.h"
#include "cli/Commands.h"
#include "update/UpdateCheck.h"

namespace sunvexa::cli {

const char* const CHECK_UPDATE_HELP =
    "Usage: sunvexa-cli check-update\n"
    "\n"
    "Asks the download storage for the latest released version, as the application's\n"
    "\"Check for updates\" does, and prints one line: the newer version with the downloads\n"
    "page's address, \"Software is up to date\", or the error line (the reason follows on\n"
    "standard error). The request gives up after 10 s.\n"
    "\n"
    "Environment: SUNVEXA_UPDATE_URL (the version file's address), SUNVEXA_DOWNLOAD_PAGE,\n"
    "SUNVEXA_UPDATE_CA_FILE (one more certificate authority to trust, PEM).\n"
    "Exit status: 0 when the check worked, 1 when it failed.\n";

int checkUpdateCommand(const QStringList& args, std::ostream& out, std::ostream& err) {
    Arguments parsed;
    if (auto error = parseArguments(args, {}, {QStringLiteral("help")}, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(CHECK_UPDATE_HELP));
        return ExitOk;
    }
    // With "help" as the one accepted name, parseArguments has already refused other options; what
    // is left here are words such as "now" or "-1".
    if (!parsed.positionals.isEmpty()) {
        writeLine(err, QStringLiteral("check-update takes no arguments"));
        return ExitUsage;
    }

    const update::UpdateResult result = update::runUpdateCheck();
    // Both successful outcomes return inside the switch, so the lines below it are reached by a
    // failure alone. Being up to date and finding a newer version both give status 0.
    switch (result.outcome) {
        case update::UpdateResult::Outcome::NewerVersion:
            writeLine(out, versioncheck::updateAvailableText(text::printable(result.version)) +
                               QStringLiteral(" (") + Defaults::downloadPage() + QLatin1Char(')'));
            return ExitOk;
        case update::UpdateResult::Outcome::UpToDate:
            writeLine(out, versioncheck::upToDateText());
            return ExitOk;
        case update::UpdateResult::Outcome::Failed:
            break;
    }
    writeLine(out, versioncheck::updateErrorText());
    writeLine(err, text::printable(result.reason));  // it may quote the server's answer
    return ExitFailed;
}

}  // namespace sunvexa::cli
