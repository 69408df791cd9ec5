#include <ostream>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/RunSession.h"
#include "models/Callbacks.h"
#include "models/JVModel.h"
#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/ProfileRestore.h"
#include "storage/SettingsProfiles.h"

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

namespace {
const QString kCommunicationFailure = QStringLiteral("Error communicating with system");
const QString kNoDeviceHolder = QStringLiteral("No device holder detected.");
}  // namespace

int runCharacterisationCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                               std::ostream& err, std::istream& in) {
    RunOptions options;
    if (auto status =
            parseRunOptions(args, QStringLiteral("characterisation"), RUN_HELP, true, options, out, err))
        return *status;

    // Settings: the profile as the panels would restore it.
    SettingsRecord record = ProfileRestore::defaultCharacterisationRecord();
    if (auto status = loadRunProfile(options.profile, record, ProfileRestore::restoreCharacterisation, err))
        return *status;
    const SettingsSection& save = record.section(QStringLiteral("SAVE"));
    const bool autoSave = save.toInt(QStringLiteral("auto_save")) != 0;
    if (autoSave) {
        // The application checks the fields at the start; the folder is checked too, so a
        // long run cannot end with nowhere to put its data.
        try {
            checkSaveFields(save);
            validSaveCheck(save.toText(QStringLiteral("directory")),
                           JVResultFiles::dataFileName(save.toText(QStringLiteral("device"))).chopped(4));
        } catch (const Error& e) {
            reportFailure(err, e.message());
            return ExitUsage;
        }
    }

    models::JVModel model(env.instruments);
    QString address = options.address;
    if (auto status = prepareRun(
            env, record, [&model](const SettingsRecord& r) { model.updateSettings(r); }, address, out, err))
        return *status;

    // The run: the engine on its own thread, this thread printing its messages, answering
    // pixel changes and watching for an abort.
    DataMap result;
    qCInfo(lcCli) << "Characterisation run on" << address << "with profile" << options.profile;
    writeLine(out, timePrefix() + QStringLiteral("Measurement started"));
    RunSession session(options, out, err, in);
    session.run([&](const Callbacks& callbacks) { result = model.measurement(record, callbacks); },
                [&model] { model.setStop(); }, [&model] { model.setSwitchClicked(); });
    const bool aborting = session.aborting();
    QString reportedFailure;
    for (const QString& text : session.messages())
        if (text.startsWith(kCommunicationFailure) || text == kNoDeviceHolder) reportedFailure = text;

    int status = ExitOk;
    if (const auto& engineFailure = session.engineFailure()) {
        // The run ended through the failure path: nothing is kept, as in the application.
        reportFailure(err, engineFailure->message, &*engineFailure);
        writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));
        return ExitFailed;
    }

    const bool saving = aborting ? options.saveOnAbort : autoSave;
    bool saveFailed = false;
    if (saving) {
        JVResultFiles files(
            [&](const QString& html, bool error) {
                writeLine(error ? err : out, timePrefix() + plainText(html));
                if (error) saveFailed = true;
            },
            [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
        const auto outcome = files.saveData(result, record, &model.setting_dict);
        if (outcome != JVResultFiles::Outcome::Saved &&
            !(aborting && outcome == JVResultFiles::Outcome::NoData))
            status = ExitFailed;
    } else if (!aborting && !result.isEmpty()) {
        writeLine(err, QStringLiteral("Automatic saving is off in the profile: the data was not saved."));
    }
    writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));

    if (aborting) return session.inputEnded() ? ExitFailed : ExitAborted;
    if (!reportedFailure.isEmpty()) {
        writeLine(err, reportedFailure);
        return ExitFailed;
    }
    if (saveFailed) status = ExitFailed;
    return status;
}

}  // namespace sunvexa::cli
