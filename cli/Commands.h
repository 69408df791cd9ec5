// The commands of sunvexa-cli and the small argument reader they share.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <iosfwd>
#include <optional>

#include "cli/Cli.h"

namespace sunvexa::run {
struct Resumption;
}

namespace sunvexa::cli {

// Options of one command: "--name value" / "--name=value" for valued options, "--name"
// for flags; everything else is positional.
struct Arguments {
    QStringList positionals;
    QMap<QString, QString> values;
    QSet<QString> flags;

    bool has(const QString& name) const { return flags.contains(name) || values.contains(name); }
};

// Reads the arguments; returns the error text for an unknown option or a missing value.
std::optional<QString> parseArguments(const QStringList& args, const QStringList& valued,
                                      const QStringList& flags, Arguments& parsed);

// Writes text (UTF-8) and flushes.
void write(std::ostream& stream, const QString& text);
void writeLine(std::ostream& stream, const QString& text);

// Discovery as the application runs it, through the environment's transports and ports.
TavrinDeviceFinder::FinderContext finderContext(const CliEnvironment& env);

int discoverCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out, std::ostream& err);
int runCharacterisationCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                               std::ostream& err, std::istream& in);
// `resumed`: the interrupted run this one goes on with (its settings from its journal).
int runMaxPowerPointCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                            std::ostream& err, std::istream& in, run::Resumption* resumed = nullptr);
// `resumed`: the interrupted run this one goes on with (its settings from its journal).
int runLifetimeCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                       std::ostream& err, std::istream& in, run::Resumption* resumed = nullptr);
// `resumed`: the interrupted run this one goes on with (its settings from its journal).
int runStabilisedCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                         std::ostream& err, std::istream& in, run::Resumption* resumed = nullptr);
// The help of "run" itself: the measurements, and the options they share.
QString runHelpOverview();
int analyseCommand(const QStringList& args, std::ostream& out, std::ostream& err);
int checkUpdateCommand(const QStringList& args, std::ostream& out, std::ostream& err);
int recoverCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out, std::ostream& err,
                   std::istream& in);
int fleetCommand(const QStringList& args, std::ostream& out, std::ostream& err);

extern const char* const DISCOVER_HELP;
extern const char* const ANALYSE_HELP;
extern const char* const CHECK_UPDATE_HELP;
extern const char* const RECOVER_HELP;
extern const char* const FLEET_HELP;

}  // namespace sunvexa::cli
