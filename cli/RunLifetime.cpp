/*
 * Runs the lifetime measurement by filling a RunMode with callbacks and handing it to RunCommand,
 * whose result is returned unchanged. The model, the command, the result files and the mode all
 * live on one function's stack, and the mode's lambdas and one pointer reach into the result
 * files. Those files must therefore outlive command.run, which holds because it is called before
 * the function returns.
 */
#include <QDateTime>
#include <ostream>

#include "cli/Commands.h"
#include "cli/RunCommand.h"
#include "models/LifetimeModel.h"
#include "run/RunRecovery.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

namespace {

const RunHelp HELP{
    "Lifetime", "a pass of J-V sweeps every interval for the duration, the cells held between passes",
    "With \"Save During Measurement\" on in the profile, the result files are created at the start and every "
    "pass is appended as it arrives, as the application writes them: one file of figures per pixel, Light "
    "Temperature Data (Automated switching), one file per pass in \"J-V Data\" and the settings in "
    "\"Settings\", in the profile's save folder under its device label.",
    "Accepted for symmetry with 'run characterisation'; a lifetime run never asks for a pixel change.",
    "every pass appended so far stays in the files"};

}  // namespace

int runLifetimeCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                       std::ostream& err, std::istream& in, run::Resumption* resumed) {
    models::LifetimeModel model(env.instruments);
    RunCommand command(env, out, err, in);
    // Built after the command, which supplies its message sink, and before the mode, whose lambdas
    // capture it by reference.
    LifetimeResultFiles files(command.fileMessages(), RunCommand::logFileTraceback);
    RunMode mode = describeRun(QStringLiteral("lifetime"), HELP, ProfileRestore::defaultLifetimeRecord(),
                               ProfileRestore::restoreLifetime, model);
    mode.estimate = &models::estimateLifetime;
    // Each pass is appended as it arrives, named by its arrival.
    mode.createFiles = [&files](const SettingsRecord& r) { return files.createDataFiles(r); };
    // The arrival is read from the session when a sink is asked for, since at set-up there is no
    // session to ask.
    mode.appending = [&files](const run::RunSession& session) {
        return run::lifetimeFileSink(files, session.passArrival());
    };
    mode.rebuildFiles = [&files](const run::JournalReading& journal) {
        return run::rebuildFiles(files, journal);
    };
    mode.notSavedMessage = NOT_SAVED_WHILE_RUNNING;
    mode.settingsColumns = &LifetimeResultFiles::settingsColumns;
    mode.stability = run::StabilityWatch::Source::LifetimePasses;
    mode.writtenFiles = [&files] { return files.pathsOnDisk(); };
    // Points at the object instead of copying it, so later changes to it are seen through the
    // mode.
    mode.kept = &files.kept();
    mode.rideThroughSection = QStringLiteral("LIFETIME");
    return command.run(args, mode, resumed);
}

}  // namespace sunvexa::cli
