/*
 * Runs maximum power point tracking with result files that grow during the run. One result files
 * object is shared by the callbacks that create, append to, rebuild and list the files, so they
 * work on the same state. The mode is filled in completely before command.run receives it, and
 * that call's result is returned as it is.
 */
#include <ostream>

#include "cli/Commands.h"
#include "cli/RunCommand.h"
#include "models/MaxPowerPointModel.h"
#include "run/RunRecovery.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

namespace {

// The texts fill RunHelp by position, so a new or moved one shifts the meaning of those after it.
const RunHelp HELP{
    "Max Power Point",
    "one current-voltage sweep of each target, then perturb-and-observe tracking for the profile's duration",
    "With \"Save During Measurement\" on, the result files are created at the start and appended while the "
    "run goes on, as the application does: one tracking file per target, the J-V Data files of the sweeps, "
    "the "
    "light and temperature file (Automated) and Settings/... MPPT Settings.csv.",
    "Run without asking anything (this measurement has no prompts).",
    "everything measured is already in the files"};

}  // namespace

int runMaxPowerPointCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                            std::ostream& err, std::istream& in, run::Resumption* resumed) {
    models::MaxPowerPointModel model(env.instruments);
    RunCommand command(env, out, err, in);
    MaxPowerPointResultFiles files(command.fileMessages(), RunCommand::logFileTraceback);
    RunMode mode =
        describeRun(QStringLiteral("max-power-point"), HELP, ProfileRestore::defaultMaxPowerPointRecord(),
                    ProfileRestore::restoreMaxPowerPoint, model);
    mode.estimate = &models::estimateMaxPowerPoint;
    // The sweeps and the tracking points go to the files as they arrive.
    mode.createFiles = [&files](const SettingsRecord& r) { return files.createDataFiles(r); };
    // The session goes unused: unlike the lifetime sink, this one is made from the files alone and
    // needs no arrival time.
    mode.appending = [&files](const run::RunSession&) { return run::maxPowerPointFileSink(files); };
    mode.rebuildFiles = [&files](const run::JournalReading& journal) {
        return run::rebuildFiles(files, journal);
    };
    mode.notSavedMessage = NOT_SAVED_WHILE_RUNNING;
    mode.settingsColumns = &MaxPowerPointResultFiles::settingsColumns;
    mode.stability = run::StabilityWatch::Source::TrackedPower;
    // Asks for the paths when called, because at this point createDataFiles has not yet run and a
    // list taken now would miss what it creates.
    mode.writtenFiles = [&files] { return files.pathsOnDisk(); };
    mode.kept = &files.kept();
    mode.rideThroughSection = QStringLiteral("MPPT");
    return command.run(args, mode, resumed);
}

}  // namespace sunvexa::cli
