/*
 * Turns command-line arguments into one command call and returns that command's exit status. The
 * first word picks the command, a second picks the measurement under run, and the remaining words
 * go on unread to the chosen function, which can split them with parseArguments. Requested output
 * and usage errors go to separate streams, so scripts can tell them apart. The text helpers for
 * terminal messages live here too.
 */
#include "cli/Cli.h"

#include <QRegularExpression>
#include <QTime>
#include <ostream>

#include "base/Defaults.h"
#include "base/NumberText.h"
#include "cli/Commands.h"

Q_LOGGING_CATEGORY(lcCli, "cli")

namespace sunvexa::cli {

namespace {

// The command names are plain text here, so a command added to the dispatch in runCli must be
// added by hand.
const char* const MAIN_HELP =
    "Usage: sunvexa-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  discover                  List the instruments found over USB and the local network.\n"
    "  run characterisation      Run a Characterisation measurement from a profile file.\n"
    "  run lifetime              Run a Lifetime measurement from a profile file.\n"
    "  run stabilised            Run a Stabilised Current measurement from a profile file.\n"
    "  run max-power-point       Run a Max Power Point measurement from a profile file.\n"
    "  analyse FILE.csv          Print the figures of merit of every sweep of a J-V Data file,\n"
    "                            or the summary of a Max Power Point tracking file.\n"
    "  check-update              Check whether a newer version of the software is available.\n"
    "  recover [FOLDER]          Write the result files of runs that never reached their end\n"
    "                            from their journals; --resume goes on with them.\n"
    "  fleet                     Show the lab's stations as they publish to the lab's broker.\n"
    "\n"
    "Options:\n"
    "  -h, --help                Show this help.\n"
    "  --version                 Show the program version.\n"
    "\n"
    "Run 'sunvexa-cli <command> --help' for the options of a command.\n"
    "Exit status: 0 success, 1 failure, 2 bad usage or unusable profile, 130 stopped by a signal.\n";

bool isHelp(const QString& arg) { return arg == QLatin1String("--help") || arg == QLatin1String("-h"); }

}  // namespace

// The order of passes matters: links, superscripts and line breaks are rewritten while their tags
// are still there, because withoutTags drops what is left. The static patterns are built once, on
// first use.
QString plainText(const QString& html) {
    QString text = html;
    static const QRegularExpression anchor(
        QStringLiteral("<a\\s+[^>]*href\\s*=\\s*\"([^\"]*)\"[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A link with text manual and address help.html becomes 'manual (help.html)'. The lazy match
    // stops at the first closing tag, so two links in one message stay separate.
    text.replace(anchor, QStringLiteral("\\2 (\\1)"));
    static const QRegularExpression sup(QStringLiteral("<sup>(.*?)</sup>"),
                                        QRegularExpression::CaseInsensitiveOption);
    text.replace(sup, QStringLiteral("^\\1"));
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"),
                                       QRegularExpression::CaseInsensitiveOption);
    // A space keeps the words around the break from running together.
    text.replace(br, QStringLiteral(" "));
    return withoutTags(text);
}

QString timePrefix() { return QTime::currentTime().toString(QStringLiteral("hh:mm")) + QStringLiteral(": "); }

// Flushing after each text lets a pipe or terminal show it at once, not when a buffer fills.
void write(std::ostream& stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    stream.write(bytes.constData(), bytes.size());
    stream.flush();
}

void writeLine(std::ostream& stream, const QString& text) { write(stream, text + QLatin1Char('\n')); }

// Reads left to right and stops at the first error. By then parsed may hold the earlier arguments,
// so callers must not use it after an error.
std::optional<QString> parseArguments(const QStringList& args, const QStringList& valued,
                                      const QStringList& flags, Arguments& parsed) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            // A bare -- ends the options, so later words are positional even with leading dashes.
            if (arg == QLatin1String("--")) {
                for (int j = i + 1; j < args.size(); ++j) parsed.positionals << args[j];
                break;
            }
            // A lone dash, or a dash before a digit such as -5, is positional; -x is refused.
            if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1 && !arg[1].isDigit())
                return QStringLiteral("Unknown option '%1'").arg(arg);
            parsed.positionals << arg;
            continue;
        }
        // The first equals sign splits the argument, so later ones stay in the value. For
        // --seconds=30 it is at index 9: mid(2, 7) gives seconds and mid(10) gives 30.
        const int eq = arg.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? arg.mid(2) : arg.mid(2, eq - 2);
        if (valued.contains(name)) {
            QString value;
            if (eq >= 0) {
                value = arg.mid(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return QStringLiteral("Option '--%1' needs a value").arg(name);
            }
            // Refuses a repeat rather than silently picking one of two values; a repeated flag
            // changes nothing in a set.
            if (parsed.values.contains(name)) return QStringLiteral("Option '--%1' given twice").arg(name);
            parsed.values.insert(name, value);
        } else if (flags.contains(name)) {
            if (eq >= 0) return QStringLiteral("Option '--%1' takes no value").arg(name);
            parsed.flags.insert(name);
        } else {
            return QStringLiteral("Unknown option '--%1'").arg(name);
        }
    }
    return std::nullopt;
}

// Leaves ports and now empty, which selects the system's serial ports and clock.
int runCli(const QStringList& args, kestrune::InstrumentContext ctx, std::ostream& out, std::ostream& err,
           std::istream& in) {
    CliEnvironment env;
    env.instruments = std::move(ctx);
    return runCli(args, env, out, err, in);
}

int runCli(const QStringList& args, const CliEnvironment& env, std::ostream& out, std::ostream& err,
           std::istream& in) {
    try {
        if (args.isEmpty()) {
            write(err, QString::fromUtf8(MAIN_HELP));
            return ExitUsage;
        }
        const QString command = args.first();
        const QStringList rest = args.mid(1);
        if (isHelp(command)) {
            write(out, QString::fromUtf8(MAIN_HELP));
            return ExitOk;
        }
        if (command == QLatin1String("--version")) {
            writeLine(out, QStringLiteral("sunvexa-cli ") + Defaults::PROGRAM_VERSION);
            return ExitOk;
        }
        if (command == QLatin1String("discover")) return discoverCommand(rest, env, out, err);
        if (command == QLatin1String("analyse") || command == QLatin1String("analyze"))
            return analyseCommand(rest, out, err);
        if (command == QLatin1String("check-update")) return checkUpdateCommand(rest, out, err);
        if (command == QLatin1String("recover")) return recoverCommand(rest, env, out, err, in);
        if (command == QLatin1String("fleet")) return fleetCommand(rest, out, err);
        if (command == QLatin1String("run")) {
            // The empty test must come first, since first() needs an element. A bare run is a
            // usage error, on err with status 2; run --help is a request, answered on out with 0.
            if (rest.isEmpty() || isHelp(rest.first())) {
                write(rest.isEmpty() ? err : out, runHelpOverview());
                return rest.isEmpty() ? ExitUsage : ExitOk;
            }
            if (rest.first() == QLatin1String("characterisation"))
                return runCharacterisationCommand(rest.mid(1), env, out, err, in);
            if (rest.first() == QLatin1String("lifetime"))
                return runLifetimeCommand(rest.mid(1), env, out, err, in);
            if (rest.first() == QLatin1String("stabilised"))
                return runStabilisedCommand(rest.mid(1), env, out, err, in);
            if (rest.first() == QLatin1String("max-power-point"))
                return runMaxPowerPointCommand(rest.mid(1), env, out, err, in);
            writeLine(err, QStringLiteral("Unknown measurement '%1'; the command line runs "
                                          "'characterisation', 'lifetime', 'stabilised' and "
                                          "'max-power-point'")
                               .arg(rest.first()));
            return ExitUsage;
        }
        writeLine(err, QStringLiteral("Unknown command '%1'; see 'sunvexa-cli --help'").arg(command));
        return ExitUsage;
    } catch (const std::exception& e) {
        // Commands report their own failures; this keeps anything unforeseen to one line.
        writeLine(err, QStringLiteral("Unexpected failure: %1").arg(QString::fromUtf8(e.what())));
        // An exception from a command thus ends as an ordinary failure status instead of
        // terminating the program.
        return ExitFailed;
    }
}

}  // namespace sunvexa::cli
