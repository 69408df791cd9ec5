#include <ostream>

#include "cli/Commands.h"
#include "cli/RunSession.h"
#include "models/MaxPowerPointModel.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

const char* const RUN_MPPT_HELP =
    "Usage: sunvexa-cli run max-power-point --profile FILE.ini [--address ADDR] [--yes]\n"
    "\n"
    "Runs the Max Power Point measurement with the settings of a profile file in the\n"
    "application's own INI form (for example one saved from the Max Power Point tab),\n"
    "restored with the same rules: one current-voltage sweep of each target, then\n"
    "perturb-and-observe tracking for the profile's duration. Every message is printed\n"
    "with the local time. With \"Save During Measurement\" on, the result files are\n"
    "created at the start and appended while the run goes on, as the application does:\n"
    "one tracking file per target, the J-V Data files of the sweeps, the light and\n"
    "temperature file (Automated) and Settings/... MPPT Settings.csv.\n"
    "\n"
    "Options:\n"
    "  --profile FILE.ini   The settings profile (required).\n"
    "  --address ADDR       The instrument: a serial port (/dev/ttyACM0, COM3) or an IPv4\n"
    "                       address (TCP port 8888). Default: the first instrument found\n"
    "                       by 'sunvexa-cli discover'.\n"
    "  --yes                Run without asking anything (this measurement has no prompts).\n"
    "  -h, --help           Show this help.\n"
    "\n"
    "Ctrl+C (SIGINT) or SIGTERM stops the run at the measurement's next check; the output\n"
    "is switched off and everything measured is already in the files. A second Ctrl+C\n"
    "quits at once, without switching off.\n"
    "Exit status: 0 normal end, 1 the run failed or ended early (reason on standard\n"
    "error), 2 bad usage or unusable profile, 130 stopped by a signal.\n";

int runMaxPowerPointCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                            std::ostream& err, std::istream& in) {
    models::MaxPowerPointModel model(env.instruments);
    RunSession session(env, out, err, in);
    MaxPowerPointResultFiles files(session.fileMessages(), RunSession::logFileTraceback);
    RunMode mode = describeRun(QStringLiteral("max-power-point"), RUN_MPPT_HELP,
                               ProfileRestore::defaultMaxPowerPointRecord(),
                               ProfileRestore::restoreMaxPowerPoint, model);
    mode.estimate = &models::estimateMaxPowerPoint;
    // The sweeps and the tracking points go to the files as they arrive.
    mode.createFiles = [&files](const SettingsRecord& r) { return files.createDataFiles(r); };
    mode.appendData = [&files](const DataMap& sweep) {
        if (sweep.value(QStringLiteral("finished")).toBool()) files.appendSweep(sweep);
    };
    mode.appendMetric = [&files](const QString& target, const DataMap& point) {
        files.appendTrackingPoint(target, point);
        if (point.contains(QStringLiteral("stats")))
            files.appendLightTemp(point.map(QStringLiteral("stats")));
    };
    mode.notSavedMessage = NOT_SAVED_WHILE_RUNNING;
    mode.settingsColumns = &MaxPowerPointResultFiles::settingsColumns;
    mode.writtenFiles = [&files] { return files.writtenPaths(); };
    return session.run(args, mode);
}

}  // namespace sunvexa::cli
