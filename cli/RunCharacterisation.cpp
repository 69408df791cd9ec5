#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/RunSupport.h"
#include "instrument/TavrinDeviceFinder.h"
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

// Reads one line of the input on its own thread, so the run loop keeps watching for an
// abort while the operator connects a pixel.
class LineReader {
public:
    LineReader(std::istream& in, std::shared_ptr<EventQueue> queue) : m_in(in), m_queue(std::move(queue)) {}
    ~LineReader() { finish(); }

    bool busy() const { return m_thread.joinable() && !m_done->load(); }

    void request() {
        if (busy()) return;
        if (m_thread.joinable()) m_thread.join();
        m_done = std::make_shared<std::atomic<bool>>(false);
        m_thread = std::thread([&in = m_in, queue = m_queue, done = m_done] {
            std::string line;
            const bool ok = static_cast<bool>(std::getline(in, line));
            done->store(true);
            queue->push(Event{ok ? Event::Line : Event::EndOfInput, QString::fromStdString(line), 0, {}});
        });
    }

    // A reader still blocked on a terminal when the run is over is left to end with the
    // process; one on a finite stream is given a moment to return and is joined.
    void finish() {
        if (!m_thread.joinable()) return;
        for (int i = 0; i < 20 && !m_done->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_done->load())
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    std::istream& m_in;
    std::shared_ptr<EventQueue> m_queue;
    std::shared_ptr<std::atomic<bool>> m_done = std::make_shared<std::atomic<bool>>(true);
    std::thread m_thread;
};

}  // namespace

int runCharacterisationCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                               std::ostream& err, std::istream& in) {
    Arguments parsed;
    RunOptions options;
    if (auto status = parseRunOptions(args, QStringLiteral("characterisation"), RUN_HELP,
                                      {QStringLiteral("no-save-on-abort")}, options, parsed, out, err))
        return *status;
    options.saveOnAbort = !parsed.has(QStringLiteral("no-save-on-abort"));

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
    if (auto status = prepareRun([&model](const SettingsRecord& r) { model.updateSettings(r); }, options, env,
                                 record, out, err))
        return *status;
    const QString address = record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"));

    // The run: the engine on its own thread, this thread printing its messages, answering
    // pixel changes and watching for an abort.
    auto queue = std::make_shared<EventQueue>();
    Callbacks callbacks = runCallbacks(model, queue);
    callbacks.switch_callback = [&](int pixel) { queue->push(Event{Event::Switch, QString(), pixel, {}}); };

    DataMap result;
    std::optional<CapturedFailure> engineFailure;
    qCInfo(lcCli) << "Characterisation run on" << address << "with profile" << options.profile;
    writeLine(out, timePrefix() + QStringLiteral("Measurement started"));
    std::thread engine =
        startEngine([&] { result = model.measurement(record, callbacks); }, queue, engineFailure);

    LineReader reader(in, queue);
    bool awaitingPixel = false;
    bool aborting = false;
    bool inputEnded = false;
    QString reportedFailure;
    for (bool done = false; !done;) {
        for (const Event& event : queue->take(std::chrono::milliseconds(20))) {
            switch (event.kind) {
                case Event::Message:
                    printMessageLine(out, event.text);
                    if (event.text.startsWith(kCommunicationFailure) || event.text == kNoDeviceHolder)
                        reportedFailure = event.text;
                    break;
                case Event::Switch:
                    if (aborting) break;  // the stop flag ends the engine's wait
                    if (options.yes) {
                        model.setSwitchClicked();
                    } else {
                        awaitingPixel = true;
                        writeLine(
                            out,
                            timePrefix() +
                                QStringLiteral("Connect to pixel %1, then press Enter").arg(event.pixel));
                        reader.request();
                    }
                    break;
                case Event::Line:
                    if (awaitingPixel) {
                        awaitingPixel = false;
                        model.setSwitchClicked();
                    }
                    break;
                case Event::EndOfInput:
                    if (awaitingPixel && !aborting) {
                        writeLine(err, QStringLiteral("No answer on standard input: stopping the measurement "
                                                      "(use --yes to run without pixel prompts)."));
                        inputEnded = true;
                        aborting = true;
                    }
                    awaitingPixel = false;
                    break;
                case Event::Data:
                    break;
                case Event::Done:
                    done = true;
                    break;
            }
        }
        if (noticeAbort(aborting, err)) awaitingPixel = false;
        // Repeated while stopping: a request that came just before the engine cleared its
        // flag at the start of the run still takes effect.
        if (aborting && !done) model.setStop();
    }
    engine.join();
    reader.finish();

    int status = ExitOk;
    if (engineFailure) {
        // The run ended through the failure path: nothing is kept, as in the application.
        reportFailure(err, engineFailure->message, &*engineFailure);
        writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));
        return ExitFailed;
    }

    const bool saving = aborting ? options.saveOnAbort : autoSave;
    bool saveFailed = false;
    if (saving) {
        JVResultFiles files(fileMessages(out, err, saveFailed),
                            [](const CapturedFailure& captured) { logTraceback(lcCli(), captured); });
        const auto outcome = files.saveData(result, record, &model.setting_dict);
        if (outcome != JVResultFiles::Outcome::Saved &&
            !(aborting && outcome == JVResultFiles::Outcome::NoData))
            status = ExitFailed;
    } else if (!aborting && !result.isEmpty()) {
        writeLine(err, QStringLiteral("Automatic saving is off in the profile: the data was not saved."));
    }
    writeLine(out, timePrefix() + QStringLiteral("Measurement finished"));

    if (aborting) return inputEnded ? ExitFailed : ExitAborted;
    if (!reportedFailure.isEmpty()) {
        writeLine(err, reportedFailure);
        return ExitFailed;
    }
    if (saveFailed) status = ExitFailed;
    return status;
}

}  // namespace sunvexa::cli
