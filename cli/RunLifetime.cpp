#include <QDateTime>
#include <ostream>

#include "cli/Commands.h"
#include "cli/RunSession.h"
#include "models/LifetimeModel.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

const char* const RUN_LIFETIME_HELP =
    "Usage: sunvexa-cli run lifetime --profile FILE.ini [--address ADDR] [--yes]\n"
    "\n"
    "Runs the Lifetime measurement with the settings of a profile file in the application's\n"
    "own INI form (for example one saved from the Lifetime tab), restored with the same\n"
    "rules: a pass of J-V sweeps every interval for the duration, the cells held between\n"
    "passes. Every message of the measurement is printed with the local time. With\n"
    "\"Save During Measurement\" on in the profile, the result files are created at the\n"
    "start and every pass is appended as it arrives, as the application writes them: one\n"
    "file of figures per pixel, Light Temperature Data (Automated switching), one file per\n"
    "pass in \"J-V Data\" and the settings in \"Settings\", in the profile's save folder\n"
    "under its device label.\n"
    "\n"
    "Options:\n"
    "  --profile FILE.ini   The settings profile (required).\n"
    "  --address ADDR       The instrument: a serial port (/dev/ttyACM0, COM3) or an IPv4\n"
    "                       address (TCP port 8888). Default: the first instrument found\n"
    "                       by 'sunvexa-cli discover'.\n"
    "  --yes                Accepted for symmetry with 'run characterisation'; a lifetime\n"
    "                       run never asks for a pixel change.\n"
    "  -h, --help           Show this help.\n"
    "\n"
    "Ctrl+C (SIGINT) or SIGTERM stops the run at the measurement's next check: the output\n"
    "is switched off and every pass appended so far stays in the files. A second Ctrl+C\n"
    "quits at once, without switching off.\n"
    "Exit status: 0 normal end, 1 the run failed (reason on standard error), 2 bad usage\n"
    "or unusable profile, 130 stopped by a signal.\n";

int runLifetimeCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                       std::ostream& err, std::istream& in) {
    models::LifetimeModel model(env.instruments);
    RunSession session(env, out, err, in);
    LifetimeResultFiles files(session.fileMessages(), RunSession::logFileTraceback);
    RunMode mode =
        describeRun(QStringLiteral("lifetime"), RUN_LIFETIME_HELP, ProfileRestore::defaultLifetimeRecord(),
                    ProfileRestore::restoreLifetime, model);
    mode.estimate = &models::estimateLifetime;
    // Each pass is appended as it arrives, named by its arrival.
    mode.createFiles = [&files](const SettingsRecord& r) { return files.createDataFiles(r); };
    mode.appendData = [&files](const DataMap& pass) { files.appendPass(pass, QDateTime::currentDateTime()); };
    mode.notSavedMessage = NOT_SAVED_WHILE_RUNNING;
    mode.settingsColumns = &LifetimeResultFiles::settingsColumns;
    mode.writtenFiles = [&files] { return files.writtenPaths(); };
    return session.run(args, mode);
}

}  // namespace sunvexa::cli
