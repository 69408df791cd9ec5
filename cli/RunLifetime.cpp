#include <QDateTime>
#include <ostream>
#include <thread>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/RunSupport.h"
#include "models/Callbacks.h"
#include "models/LifetimeModel.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/ProfileRestore.h"

namespace sunvexa::cli {

// The lifetime run keeps its own copy of the run plumbing for now; see cli/RunSupport.h.
using namespace lifetime_run;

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
                       std::ostream& err) {
    Arguments parsed;
    RunOptions options;
    if (auto status = parseRunOptions(args, QStringLiteral("lifetime"), RUN_LIFETIME_HELP, {}, options,
                                      parsed, out, err))
        return *status;

    SettingsRecord record = ProfileRestore::defaultLifetimeRecord();
    if (auto status = loadRunProfile(options.profile, record, ProfileRestore::restoreLifetime, err))
        return *status;

    models::LifetimeModel model(env.instruments);
    if (auto status = prepareRun([&model](const SettingsRecord& r) { model.updateSettings(r); }, options, env,
                                 record, out, err))
        return *status;

    // The files exist before the first pass, as in the application.
    const bool autoSave = record.section(QStringLiteral("SAVE")).toInt(QStringLiteral("auto_save")) != 0;
    bool saveFailed = false;
    LifetimeResultFiles files(fileMessages(out, err, saveFailed),
                              [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
    if (autoSave && !files.createDataFiles(record)) return ExitUsage;

    // The engine on its own thread; this one prints, appends each pass and watches for
    // an abort.
    auto queue = std::make_shared<EventQueue>();
    Callbacks callbacks = runCallbacks(model, queue);
    callbacks.data_callback = [check = callbacks.data_callback, queue](const DataMap& pass) {
        check(pass);
        queue->push(Event{Event::Data, QString(), 0, pass});
    };

    std::optional<CapturedFailure> engineFailure;
    qCInfo(lcCli) << "Lifetime run on"
                  << record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"))
                  << "with profile" << options.profile;
    writeLine(out, timePrefix() + QStringLiteral("Measurement started"));
    std::thread engine = startEngine([&] { model.measurement(record, callbacks); }, queue, engineFailure);

    bool aborting = false;
    for (bool done = false; !done;) {
        for (const Event& event : queue->take(std::chrono::milliseconds(20))) {
            if (event.kind == Event::Message) printMessageLine(out, event.text);
            if (event.kind == Event::Data && autoSave)
                files.appendPass(event.data, QDateTime::currentDateTime());
            if (event.kind == Event::Done) done = true;
        }
        noticeAbort(aborting, err);
        // Repeated while stopping: a request that came just before the engine cleared its
        // flag at the start of the run still takes effect.
        if (aborting && !done) model.setStop();
    }
    engine.join();
    writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));

    if (engineFailure) {
        reportFailure(err, engineFailure->message, &*engineFailure);
        return ExitFailed;
    }
    const models::RunOutcome& outcome = model.outcome();
    if (outcome.isFault()) reportFailure(err, outcome.message);
    const int status = exitStatusOf(outcome);
    return status == ExitOk && saveFailed ? ExitFailed : status;
}

}  // namespace sunvexa::cli
