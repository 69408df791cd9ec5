/*
 * Sets up the characterisation command: it joins the model, the profile's restore function, the
 * time estimate and the result writer in a RunMode, and leaves parsing, running and saving to
 * RunCommand.
 */
#include <ostream>

#include "cli/Commands.h"
#include "cli/RunCommand.h"
#include "models/JVModel.h"
#include "storage/JVResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

namespace {

// The empty second text drops the extra clause after the introduction, and the null pointer
// selects the shared pixel prompt text for --yes.
const RunHelp HELP{
    "Characterisation", "",
    "At the end the result files are written as the application writes them with \"Save After "
    "Measurement\" on: J-V Data, Metrics, Light Temperature Data (Automated switching) and Settings/... J-V "
    "Settings, in the profile's save folder under its device label. With automatic saving off in the profile "
    "nothing is saved.",
    nullptr, "what was measured is saved as \"Save Data\" saves a stopped run"};

}  // namespace

int runCharacterisationCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                               std::ostream& err, std::istream& in) {
    // Declared before `command`, so the model is destroyed after it.
    models::JVModel model(env.instruments);
    RunCommand command(env, out, err, in);
    RunMode mode =
        describeRun(QStringLiteral("characterisation"), HELP, ProfileRestore::defaultCharacterisationRecord(),
                    ProfileRestore::restoreCharacterisation, model);
    mode.estimate = &models::estimateCharacterisation;
    // Setting this function also makes --no-save-on-abort a known option, in the parser and in the
    // help.
    mode.saveAfterRun = saveWith<JVResultFiles>(command, model);
    mode.notSavedMessage = NOT_SAVED_AFTER_RUN;
    mode.settingsColumns = &JVResultFiles::settingsColumns;
    return command.run(args, mode);
}

}  // namespace sunvexa::cli
