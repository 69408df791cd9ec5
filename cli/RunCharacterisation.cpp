#include <ostream>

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
    models::JVModel model(env.instruments);
    RunSession session(env, out, err, in);
    RunMode mode = describeRun(QStringLiteral("characterisation"), RUN_HELP,
                               ProfileRestore::defaultCharacterisationRecord(),
                               ProfileRestore::restoreCharacterisation, model);
    mode.estimate = &models::estimateCharacterisation;
    mode.saveAfterRun = saveWith<JVResultFiles>(session, model);
    mode.notSavedMessage = NOT_SAVED_AFTER_RUN;
    mode.settingsColumns = &JVResultFiles::settingsColumns;
    return session.run(args, mode);
}

}  // namespace sunvexa::cli
