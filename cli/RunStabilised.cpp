#include <ostream>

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
    models::StabilisedModel model(env.instruments);
    RunSession session(env, out, err, in);
    RunMode mode = describeRun(QStringLiteral("stabilised"), RUN_STABILISED_HELP,
                               ProfileRestore::defaultStabilisedRecord(),
                               ProfileRestore::restoreStabilisedRecord, model);
    mode.estimate = &models::estimateStabilised;
    // After a failure the readings taken before it are the run's data.
    mode.dataAfterFailure = [&model] { return model.lastResult(); };
    mode.saveAfterRun = saveWith<StabilisedResultFiles>(session, model);
    mode.notSavedMessage = NOT_SAVED_AFTER_RUN;
    mode.settingsColumns = &StabilisedResultFiles::settingsColumns;
    return session.run(args, mode);
}

}  // namespace sunvexa::cli
