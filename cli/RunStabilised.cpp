#include <ostream>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/RunSession.h"
#include "models/StabilisedModel.h"
#include "storage/ProfileRestore.h"
#include "storage/StabilisedResultFiles.h"

namespace sunvexa::cli {

const char* const RUN_STABILISED_HELP =
    "Usage: sunvexa-cli run stabilised --profile FILE.ini [--address ADDR] [--yes]\n"
    "                                  [--no-save-on-abort]\n"
    "\n"
    "Runs the Stabilised Current measurement with the settings of a profile file in the\n"
    "application's own INI form (for example one saved from the Stabilised Current tab),\n"
    "restored with the same rules: each pixel is held at the voltage and its current\n"
    "density read at the interval for the total time. Every message is printed with the\n"
    "local time. At the end the result files are written as the application writes them\n"
    "with \"Save After Measurement\" on: Stabilised Current Data, Stabilised Light\n"
    "Temperature Data (Automated switching) and Settings/... Stabilised Current Settings,\n"
    "in the profile's save folder under its device label. With automatic saving off in the\n"
    "profile nothing is saved.\n"
    "\n"
    "Options:\n"
    "  --profile FILE.ini   The settings profile (required).\n"
    "  --address ADDR       The instrument: a serial port (/dev/ttyACM0, COM3) or an IPv4\n"
    "                       address (TCP port 8888). Default: the first instrument found\n"
    "                       by 'sunvexa-cli discover'.\n"
    "  --yes                Do not wait for Enter before each pixel when the pixels are\n"
    "                       switched by hand or through the external connector.\n"
    "  --no-save-on-abort   After Ctrl+C, do not save what was measured.\n"
    "  -h, --help           Show this help.\n"
    "\n"
    "Ctrl+C (SIGINT) or SIGTERM stops the run at the measurement's next check; the output\n"
    "is switched off and what was measured is saved. A second Ctrl+C quits at once.\n"
    "Exit status: 0 normal end, 1 the run failed (reason on standard error), 2 bad usage\n"
    "or unusable profile, 130 stopped by a signal.\n";

int runStabilisedCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                         std::ostream& err, std::istream& in) {
    const RunMode mode{QStringLiteral("stabilised"), RUN_STABILISED_HELP,
                       ProfileRestore::defaultStabilisedRecord(), ProfileRestore::restoreStabilisedRecord,
                       StabilisedResultFiles::dataFileName};
    models::StabilisedModel model(env.instruments);
    RunOptions options;
    SettingsRecord record;
    bool autoSave = false;
    if (auto status = prepareRun(
            args, mode, env, [&model](const SettingsRecord& r) { model.updateSettings(r); }, options, record,
            autoSave, out, err))
        return *status;

    RunEnding ending = runMeasurement(
        model, [&model](const SettingsRecord& r, const Callbacks& c) { return model.measurement(r, c); },
        record, options, out, err, in);
    // After a failure the readings taken before it are the run's data.
    if (ending.failure) ending.result = model.lastResult();

    const bool saved = saveAfterRun(
        ending, options, autoSave || ending.failure.has_value(),
        [&](const std::function<void(const QString&, bool)>& sink) {
            StabilisedResultFiles files(
                sink, [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
            const auto outcome = files.saveData(ending.result, record, &model.setting_dict);
            return outcome == StabilisedResultFiles::Outcome::Saved ||
                   ((ending.aborting || ending.failure) && outcome == StabilisedResultFiles::Outcome::NoData);
        },
        out, err);
    writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));

    const models::RunOutcome& outcome = model.outcome();
    std::optional<QString> fault;
    if (outcome.isFault() && !ending.failure) fault = outcome.message;
    return exitStatus(ending, fault, saved, err);
}

}  // namespace sunvexa::cli
