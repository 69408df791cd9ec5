/*
 * Runs the stabilised current measurement and saves its results once at the end. No callbacks for
 * creating, appending to or rebuilding files are set, so the readings stay in the model until
 * saving. The model is declared first because the mode and its callbacks refer to it until
 * command.run returns.
 */
#include <ostream>

#include "cli/Commands.h"
#include "cli/RunCommand.h"
#include "models/StabilisedModel.h"
#include "storage/ProfileRestore.h"
#include "storage/StabilisedResultFiles.h"

namespace sunvexa::cli {

namespace {

// The null fills the place where the lifetime and tracking commands put their text on prompts; it
// cannot be dropped, because the last text follows it by position.
const RunHelp HELP{
    "Stabilised Current",
    "each pixel is held at the voltage and its current density read at the interval for the total time",
    "At the end the result files are written as the application writes them with \"Save After "
    "Measurement\" on: Stabilised Current Data, Stabilised Light Temperature Data (Automated switching) and "
    "Settings/... Stabilised Current Settings, in the profile's save folder under its device label. With "
    "automatic saving off in the profile nothing is saved.",
    nullptr, "what was measured is saved"};

}  // namespace

int runStabilisedCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                         std::ostream& err, std::istream& in, run::Resumption* resumed) {
    models::StabilisedModel model(env.instruments);
    RunCommand command(env, out, err, in);
    RunMode mode = describeRun(QStringLiteral("stabilised"), HELP, ProfileRestore::defaultStabilisedRecord(),
                               ProfileRestore::restoreStabilisedRecord, model);
    mode.estimate = &models::estimateStabilised;
    // After a failure the readings taken before it are the run's data.
    mode.dataAfterFailure = [&model] { return model.lastResult(); };
    // The result files class is passed as a type, as no files object exists in this function;
    // writtenFiles and kept are left unset for the same reason.
    mode.saveAfterRun = saveWith<StabilisedResultFiles>(command, model);
    mode.notSavedMessage = NOT_SAVED_AFTER_RUN;
    mode.settingsColumns = &StabilisedResultFiles::settingsColumns;
    mode.stability = run::StabilityWatch::Source::StabilisedPower;
    mode.rideThroughSection = QStringLiteral("STABILISED");
    return command.run(args, mode, resumed);
}

}  // namespace sunvexa::cli
