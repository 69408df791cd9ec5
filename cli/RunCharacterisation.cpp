#include <ostream>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/RunSession.h"
#include "models/JVModel.h"
#include "storage/JVResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

const char* const RUN_HELP =
    "Usage: sunvexa-cli run characterisation --profile FILE.ini [--address ADDR] [--yes]\n"
    "                                        [--no-save-on-abort]\n"
    "\n"
    "Runs the Characterisation measurement with the settings of a profile file in the\n"
    "application's own INI form (for example one saved from the Characterisation tab),\n"
    "restored with the same rules. Every message of the measurement is printed with the\n"
    "local time. At the end the result files are written as the application writes them\n"
    "with \"Save After Measurement\" on: J-V Data, Metrics, Light Temperature Data\n"
    "(Automated switching) and Settings/... J-V Settings, in the profile's save folder\n"
    "under its device label. With automatic saving off in the profile nothing is saved.\n"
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
    "is switched off and what was measured is saved as \"Save Data\" saves a stopped run.\n"
    "A second Ctrl+C quits at once, without switching off or saving.\n"
    "Exit status: 0 normal end, 1 the run failed (reason on standard error), 2 bad usage\n"
    "or unusable profile, 130 stopped by a signal.\n";

int runCharacterisationCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                               std::ostream& err, std::istream& in) {
    const RunMode mode{QStringLiteral("characterisation"), RUN_HELP,
                       ProfileRestore::defaultCharacterisationRecord(),
                       ProfileRestore::restoreCharacterisation, JVResultFiles::dataFileName};
    models::JVModel model(env.instruments);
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

    if (ending.failure) {
        // The run ended through the failure path: nothing is kept, as in the application.
        reportFailure(err, ending.failure->message, &*ending.failure);
        writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));
        return ExitFailed;
    }
    const bool saved = saveAfterRun(
        ending, options, autoSave,
        [&](const std::function<void(const QString&, bool)>& sink) {
            JVResultFiles files(sink,
                                [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
            const auto outcome = files.saveData(ending.result, record, &model.setting_dict);
            return outcome == JVResultFiles::Outcome::Saved ||
                   (ending.aborting && outcome == JVResultFiles::Outcome::NoData);
        },
        out, err);
    writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));

    std::optional<QString> fault;
    const models::RunOutcome& outcome = model.outcome();
    if (outcome.isFault()) fault = outcome.message;
    return exitStatus(ending, fault, saved, err);
}

}  // namespace sunvexa::cli
