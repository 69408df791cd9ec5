#include <ostream>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/MaxPowerPointRunSession.h"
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
    mppt_run::RunOptions options;
    if (auto status = mppt_run::parseRunOptions(args, QStringLiteral("max-power-point"), RUN_MPPT_HELP, false,
                                                options, out, err))
        return *status;

    SettingsRecord record = ProfileRestore::defaultMaxPowerPointRecord();
    if (auto status =
            mppt_run::loadRunProfile(options.profile, record, ProfileRestore::restoreMaxPowerPoint, err))
        return *status;

    models::MaxPowerPointModel model(env.instruments);
    QString address = options.address;
    if (auto status = mppt_run::prepareRun(
            env, record, [&model](const SettingsRecord& r) { model.updateSettings(r); }, address, out, err))
        return *status;

    mppt_run::RunSession session(options, out, err, in);
    bool saveFailed = false;
    MaxPowerPointResultFiles files(
        [&](const QString& html, bool error) {
            session.print(html, error);
            if (error) saveFailed = true;
        },
        [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
    const bool autoSave = record.section(QStringLiteral("SAVE")).toInt(QStringLiteral("auto_save")) == 1;
    if (autoSave) {
        // As the application: the files exist before the first instrument command.
        MaxPowerPointResultFiles starting(
            [&](const QString& html, bool) { writeLine(err, plainText(html)); },
            [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
        if (!starting.createDataFiles(record)) return ExitUsage;
        files.metrics_file_path_map = starting.metrics_file_path_map;
        files.JV_file_path_map = starting.JV_file_path_map;
        files.light_temp_path = starting.light_temp_path;
    }

    qCInfo(lcCli) << "Max Power Point run on" << address << "with profile" << options.profile;
    writeLine(out, timePrefix() + QStringLiteral("Measurement started"));
    bool measured = false;
    session.run(
        [&](const Callbacks& base) {
            Callbacks callbacks = base;
            // The points go to the files from the engine's thread, as they arrive.
            callbacks.data_callback = [&, check = base.data_callback](const DataMap& sweep) {
                check(sweep);
                measured = true;
                if (autoSave && sweep.value(QStringLiteral("finished")).toBool()) files.appendSweep(sweep);
            };
            callbacks.metric_callback = [&, check = base.metric_callback](const QString& target,
                                                                          const DataMap& point) {
                check(target, point);
                measured = true;
                if (!autoSave) return;
                files.appendTrackingPoint(target, point);
                if (point.contains(QStringLiteral("stats")))
                    files.appendLightTemp(point.map(QStringLiteral("stats")));
            };
            model.measurement(record, callbacks);
        },
        [&model] { model.setStop(); });

    const models::RunOutcome& outcome = model.outcome();
    if (const auto& failure = session.engineFailure()) {
        mppt_run::reportFailure(err, failure->message, &*failure);
    } else if (outcome.isFault()) {
        writeLine(err, outcome.message);
    }
    if (!autoSave && measured)
        writeLine(err, QStringLiteral(
                           "Saving during the measurement is off in the profile: the data was not saved."));
    writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));

    if (session.aborting()) return ExitAborted;
    if (session.engineFailure() || !outcome.isCompleted() || saveFailed) return ExitFailed;
    return ExitOk;
}

}  // namespace sunvexa::cli
