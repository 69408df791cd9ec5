#include "cli/RunCommand.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "cli/ProgressLine.h"
#include "fleet/FleetStation.h"
#include "instrument/TavrinDeviceFinder.h"
#include "run/RunResume.h"
#include "storage/FilePathCheck.h"
#include "storage/ProfileRestore.h"
#include "storage/RunDetails.h"
#include "storage/RunSidecar.h"
#include "storage/SettingsProfiles.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace sunvexa::cli {

namespace {

// What the measurement thread and the input reader hand to the run loop, in order.
struct Event {
    enum Kind { Message, Print, PrintError, Switch, Done, Line, EndOfInput, Unit } kind;
    QString text;
    int pixel = 0;
};

class EventQueue {
public:
    void push(Event event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_ready.notify_one();
    }
    // Waits up to `timeout` for events and takes all that are queued.
    std::deque<Event> take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait_for(lock, timeout, [this] { return !m_events.empty(); });
        std::deque<Event> out;
        out.swap(m_events);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Event> m_events;
};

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
            queue->push(Event{ok ? Event::Line : Event::EndOfInput, QString::fromStdString(line), 0});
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

// ---- Help ----
// What every run command's help shares; each mode adds its RunHelp.

constexpr int kHelpWidth = 86;
const char* const kOptionsIndent = "                       ";  // the column of the option texts

// `text` in lines of at most kHelpWidth characters (a longer word stands alone): the first
// after `first`, the others after `indent`.
QString wrapped(const QString& text, const QString& first, const QString& indent) {
    QString out = first;
    int lineLength = int(first.size());
    bool lineEmpty = true;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!lineEmpty && lineLength + 1 + word.size() > kHelpWidth) {
            out += QLatin1Char('\n') + indent;
            lineLength = int(indent.size());
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += QLatin1Char(' ');
            ++lineLength;
        }
        out += word;
        lineLength += int(word.size());
        lineEmpty = false;
    }
    return out + QLatin1Char('\n');
}

QString option(const char* name, const QString& text) {
    return wrapped(text, QStringLiteral("  %1").arg(QString::fromLatin1(name), -20) + QLatin1Char(' '),
                   QString::fromLatin1(kOptionsIndent));
}

// The help of "run <command>": `about` describes the measurement (or all of them), `yes`
// and `noSaveOnAbort` the options that differ (null: no --no-save-on-abort), `onStop`
// what becomes of the data after Ctrl+C.
QString helpText(const QString& command, const QString& about, const QString& yes, const char* noSaveOnAbort,
                 const QString& onStop, bool rideThrough = false) {
    const QString usage = QStringLiteral("Usage: sunvexa-cli run %1 ").arg(command);
    QString text = usage + QStringLiteral("--profile FILE.ini [--address ADDR] [--yes]\n");
    text += QString(usage.size(), QLatin1Char(' ')) + QStringLiteral("[--broker URL]");
    text += noSaveOnAbort ? QStringLiteral(" [--no-save-on-abort]\n") : QStringLiteral("\n");
    if (rideThrough)
        text += QString(usage.size(), QLatin1Char(' ')) +
                QStringLiteral("[--ride-through] [--ride-through-minutes MIN]\n");
    text += QLatin1Char('\n') + wrapped(about, QString(), QString());
    text += QStringLiteral("\nOptions:\n");
    text += option("--profile FILE.ini", QStringLiteral("The settings profile (required)."));
    text +=
        option("--address ADDR",
               QStringLiteral("The instrument: a serial port (/dev/ttyACM0, COM3) or an IPv4 address (TCP "
                              "port 8888). Default: the first instrument found by 'sunvexa-cli discover'."));
    text += option(
        "--broker URL",
        QStringLiteral("Publish the run to the lab's MQTT broker: mqtt://[user@]host[:port], or mqtts:// "
                       "for TLS. Default: SUNVEXA_BROKER; off when neither is set. The password comes "
                       "from SUNVEXA_BROKER_PASSWORD only."));
    text += option("--yes", yes);
    if (noSaveOnAbort) text += option("--no-save-on-abort", QString::fromUtf8(noSaveOnAbort));
    if (rideThrough)
        text +=
            option("--ride-through",
                   QStringLiteral("Ride through drop-outs of the instrument: when it stops answering, ask it "
                                  "again with growing pauses (1 s, 2 s, 4 s ... at most 60 s) for up to 10 "
                                  "minutes, the stretch marked as a gap in the run record, the log and the "
                                  "files of timed rows (a row of its start and empty cells) with no reading "
                                  "made up; when it answers the hold is applied again and the passes "
                                  "go on on their schedule, else the run ends as without the option. The run "
                                  "then ends \"completed with gaps\" (status 1). Off by default.")) +
            option("--ride-through-minutes MIN", QStringLiteral("The same, asking for up to MIN minutes."));
    text += option("-h, --help", QStringLiteral("Show this help."));
    text += QLatin1Char('\n');
    text += wrapped(
        QStringLiteral("Ctrl+C (SIGINT), SIGTERM, SIGHUP (a closed terminal) or SIGQUIT stops the run at "
                       "the measurement's next check; the "
                       "output is switched off and %1. A second Ctrl+C quits at once, after one "
                       "attempt of at most 1 s to switch the output off%2; a third ends the program there "
                       "and then.")
            .arg(onStop, noSaveOnAbort ? QStringLiteral(" and the save of what was measured") : QString()),
        QString(), QString());
    text +=
        wrapped(QStringLiteral("Exit status: 0 normal end, 1 the run failed or ended early (reason on "
                               "standard error), 2 bad usage or unusable profile, 130 stopped by a signal."),
                QString(), QString());
    return text;
}

const char* const kPixelPromptYes =
    "Do not wait for Enter before each pixel when the pixels are switched by hand or through the external "
    "connector.";

void printLine(std::ostream& stream, const QString& html) {
    writeLine(stream, timePrefix() + plainText(html));
}

// A serial port (a character device, also through a link, or COMn) or a network host: an
// IPv4 address or a host name (the port is the instrument's own). "999.1.1.1",
// "host:8888" and a path to anything but a device are not.
bool isInstrumentAddress(const QString& address) {
    if (QRegularExpression(QStringLiteral("^COM[0-9]{1,3}$"), QRegularExpression::CaseInsensitiveOption)
            .match(address)
            .hasMatch())
        return true;
    if (address.startsWith(QLatin1Char('/'))) {
#ifdef Q_OS_UNIX
        struct stat info {};
        return ::stat(QFile::encodeName(address).constData(), &info) == 0 && S_ISCHR(info.st_mode);
#else
        return false;
#endif
    }
    // Only digits and dots: it must be an IPv4 address.
    if (QRegularExpression(QStringLiteral("^[0-9.]+$")).match(address).hasMatch()) {
        QHostAddress host;
        return host.setAddress(address) && host.protocol() == QAbstractSocket::IPv4Protocol &&
               address.count(QLatin1Char('.')) == 3;
    }
    return QRegularExpression(
               QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*$"))
        .match(address)
        .hasMatch();
}

std::optional<int> parseRunOptions(const QStringList& args, const RunMode& mode, std::ostream& out,
                                   std::ostream& err, RunOptions& options) {
    Arguments parsed;
    QStringList flags{QStringLiteral("yes"), QStringLiteral("help")};
    // Only a mode that saves after the run has a save to leave out after Ctrl+C.
    if (mode.saveAfterRun) flags << QStringLiteral("no-save-on-abort");
    QStringList valued{QStringLiteral("profile"), QStringLiteral("address"), QStringLiteral("broker")};
    if (!mode.rideThroughSection.isEmpty()) {
        valued << QStringLiteral("ride-through-minutes");
        flags << QStringLiteral("ride-through");
    }
    if (auto error = parseArguments(args, valued, flags, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("help"))) {
        write(out, runHelp(mode));
        return ExitOk;
    }
    if (!parsed.positionals.isEmpty()) {
        writeLine(err, QStringLiteral("Unexpected argument '%1'").arg(parsed.positionals.first()));
        return ExitUsage;
    }
    options.profile = parsed.values.value(QStringLiteral("profile"));
    options.address = parsed.values.value(QStringLiteral("address")).trimmed();
    options.broker = parsed.values.value(QStringLiteral("broker")).trimmed();
    options.yes = parsed.has(QStringLiteral("yes"));
    options.saveOnAbort = !parsed.has(QStringLiteral("no-save-on-abort"));
    if (options.profile.isEmpty() && !options.resuming) {
        writeLine(err, QStringLiteral("run %1 needs --profile FILE.ini; see 'sunvexa-cli run %1 --help'")
                           .arg(mode.name));
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("ride-through"))) options.rideThrough = 10.0;
    if (parsed.values.contains(QStringLiteral("ride-through-minutes"))) {
        bool number = false;
        options.rideThrough = parsed.values.value(QStringLiteral("ride-through-minutes")).toDouble(&number);
        if (!number || !std::isfinite(*options.rideThrough) || *options.rideThrough <= 0.0) {
            writeLine(err, QStringLiteral("--ride-through-minutes needs a number of minutes above 0"));
            return ExitUsage;
        }
    }
    if (parsed.values.contains(QStringLiteral("address")) && options.address.isEmpty()) {
        writeLine(err, QStringLiteral("--address needs an instrument address"));
        return ExitUsage;
    }
    if (!options.address.isEmpty() && !isInstrumentAddress(options.address)) {
        writeLine(err, QStringLiteral(
                           "--address %1 is not an instrument address: give a serial port (/dev/ttyACM0, "
                           "COM3), an IPv4 address (192.168.1.20) or a host name")
                           .arg(options.address));
        return ExitUsage;
    }
    return std::nullopt;
}

// The profile at `path` restored onto `record` (the panels' initial values).
std::optional<int> loadProfile(const QString& path, SettingsRecord& record,
                               void (*restore)(SettingsRecord&, const TextRecord&), std::ostream& err) {
    try {
        const TextRecord stored = ProfileRestore::readProfileFile(path);
        restore(record, stored);
        RunDetails::restored(stored).addTo(record);
        // A run never uses a value other than the one its profile holds: what the panels
        // would clamp, round or drop is refused here, before any command.
        const QStringList changed = ProfileRestore::changedOnRestore(stored, record);
        if (changed.isEmpty()) return std::nullopt;
        for (const QString& line : changed) writeLine(err, QStringLiteral("Refused: ") + line);
        return ExitUsage;
    } catch (const FileNotFoundError& e) {
        const CapturedFailure captured = e.capture();
        reportFailure(err, QStringLiteral("%1 (%2)").arg(PROFILE_NOT_FOUND_MESSAGE, path), &captured);
    } catch (const Error& e) {
        const CapturedFailure captured = e.capture();
        reportFailure(err,
                      plainText(loadingSettingsErrorMessage()) + QStringLiteral(" Cause: ") + e.message(),
                      &captured);
    }
    return ExitUsage;
}

// Puts the instrument address into the record: --address, else the first instrument
// discovery finds.
std::optional<int> resolveAddress(const RunOptions& options, const CliEnvironment& env,
                                  SettingsRecord& record, run::RunSession& session, std::ostream& out,
                                  std::ostream& err) {
    QString address = options.address;
    if (address.isEmpty()) {
        QMap<int, QString> devices;
        try {
            devices = TavrinDeviceFinder::findSMUs(finderContext(env));
        } catch (...) {
            const CapturedFailure captured = captureException(std::current_exception());
            reportFailure(err, QStringLiteral("Instrument search failed: %1").arg(captured.message),
                          &captured);
            return ExitFailed;
        }
        if (devices.isEmpty()) {
            reportFailure(err, QStringLiteral("No instrument found; connect one or give --address."));
            return ExitFailed;
        }
        address = devices.first();
        session.setDevices(devices);
        writeLine(out,
                  timePrefix() +
                      QStringLiteral("Using instrument %1 (board %2)").arg(address).arg(devices.firstKey()));
    }
    record.section(QStringLiteral("SYSTEM")).set(QStringLiteral("address"), address);
    return std::nullopt;
}

}  // namespace

void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured) {
    if (captured) logTraceback(lcCli(), *captured);
    writeLine(err, message);
}

QString runHelp(const RunMode& mode) {
    const RunHelp& h = mode.help;
    const QString title = QString::fromUtf8(h.title);
    QString about = QStringLiteral(
                        "Runs the %1 measurement with the settings of a profile file in the "
                        "application's own INI form (for example one saved from the %1 tab), "
                        "restored with the same rules")
                        .arg(title);
    if (*h.what) about += QStringLiteral(": ") + QString::fromUtf8(h.what);
    about += QStringLiteral(". Every message of the measurement is printed with the local time. ") +
             QString::fromUtf8(h.files);
    return helpText(mode.name, about, QString::fromUtf8(h.yes ? h.yes : kPixelPromptYes),
                    mode.saveAfterRun ? "After Ctrl+C, do not save what was measured." : nullptr,
                    QString::fromUtf8(h.onStop), !mode.rideThroughSection.isEmpty());
}

QString runHelpOverview() {
    return helpText(
        QStringLiteral("<measurement>"),
        QStringLiteral(
            "Runs a measurement (characterisation, lifetime, stabilised or max-power-point) with "
            "the settings of a profile file in the application's own INI form, restored with the "
            "same rules as its tab restores it. Run 'sunvexa-cli run <measurement> --help' for what "
            "each measurement does and which files it writes."),
        QString::fromUtf8(kPixelPromptYes),
        "After Ctrl+C, do not save what was measured (the measurements that save after the run: "
        "characterisation and stabilised).",
        QStringLiteral("what was measured is saved, or is already in the files of a measurement that saves "
                       "while it runs"));
}

struct RunCommand::State {
    State(const CliEnvironment& e, std::ostream& o, std::ostream& er, std::istream& i)
        : env(e), out(o), err(er), in(i) {}
    const CliEnvironment& env;
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
    // While the engine runs, lines from other threads go through the queue.
    std::atomic<bool> running{false};
    std::atomic<bool> fileFailed{false};
    std::atomic<bool> measured{false};
    QStringList messages;
    // The run: its checks, its start and stop, its progress and its record.
    std::optional<run::RunSession> session;
    // For the run record.
    QStringList written;
    QString fallbackFolder;  // where the results went when the save folder could not take them
    QStringList summaries;   // written after the run's own files (the stability summary)
    fleet::LabSettings lab;  // publishing to the lab's broker (off unless a broker is given)
    // What a tab that saves at the end has measured so far, as its result holds it
    // (sweeps or holds by label, with their figures), kept from the engine's reports for
    // a quit at once, when the engine's own result cannot be waited for.
    std::mutex mirrorMutex;
    // Held by the measurement thread while it appends to the result files, and by a quit
    // at once from the moment it lists them to the end: no file is left with half a row.
    std::timed_mutex filesMutex;
    MeasuredRun mirror;
    // What the progress estimates (a resumed run: what is left of it; none: the run's record).
    std::optional<SettingsRecord> estimated;
};

// How the run loop ended.
struct RunCommand::Ending {
    MeasuredRun result;
    std::optional<CapturedFailure> failure;  // the engine threw
    bool aborting = false;                   // Ctrl+C, or the input ended at a prompt
    bool inputEnded = false;
};

RunCommand::RunCommand(const CliEnvironment& env, std::ostream& out, std::ostream& err, std::istream& in)
    : d(std::make_unique<State>(env, out, err, in)) {}

RunCommand::~RunCommand() = default;

const QStringList& RunCommand::messages() const { return d->messages; }

ResultFileWriter::MessageSink RunCommand::fileMessages() {
    State* s = d.get();
    return [s](const QString& html, bool error) {
        if (error) s->fileFailed = true;
        if (s->running)
            s->queue->push(Event{error ? Event::PrintError : Event::Print, html, 0});
        else
            printLine(error ? s->err : s->out, html);
    };
}

void RunCommand::logFileTraceback(const CapturedFailure& captured) { logTraceback(lcCli(), captured); }

void RunCommand::noteWrittenFiles(const QStringList& paths) {
    d->written << paths;
    if (d->session) d->session->noteSaved(paths);
}

void RunCommand::noteFallbackFolder(const QString& folder) { d->fallbackFolder = folder; }

std::optional<int> RunCommand::prepareRun(const QStringList& args, const RunMode& mode, RunOptions& options,
                                          SettingsRecord& record, bool& autoSave,
                                          const run::Resumption* resumed) {
    options.resuming = resumed != nullptr;
    if (auto status = parseRunOptions(args, mode, d->out, d->err, options)) return status;
    if (auto error = fleet::settingsFromCommandLine(options.broker, d->lab)) {
        writeLine(d->err, *error);
        return ExitUsage;
    }
    // Settings: the profile as the panels would restore it.
    record = mode.defaults;
    if (resumed)
        record = resumed->journal.record;
    else if (auto status = loadProfile(options.profile, record, mode.restore, d->err))
        return status;
    if (options.rideThrough)
        record.section(mode.rideThroughSection).set(QStringLiteral("ride_through"), *options.rideThrough);
    autoSave = run::autoSaveOn(record);
    run::RunSession& session = d->session.emplace(mode.engine, systemClock(), &logFileTraceback);
    try {
        session.checkSettings(record);    // the tabs' own check: settings and save target
        session.checkWithEngine(record);  // refuses settings the engine cannot run
    } catch (const Error& e) {
        reportFailure(d->err, e.message());
        return ExitUsage;
    }
    if (auto status = resolveAddress(options, d->env, record, session, d->out, d->err)) return status;
    if (const int sig = abortRequested()) {
        writeLine(d->err, QStringLiteral("Stopped before the measurement began (signal %1).").arg(sig));
        return ExitAborted;
    }
    return std::nullopt;
}

int RunCommand::run(const QStringList& args, const RunMode& mode, run::Resumption* resumed) {
    RunOptions options;
    SettingsRecord record;
    bool autoSave = false;
    if (auto status = prepareRun(args, mode, options, record, autoSave, resumed)) return *status;
    // Files written while running exist before the first instrument command, as in the
    // application; those of a resumed run are its own, rebuilt from its journal.
    if (resumed && mode.savesWhileRunning() && autoSave && mode.rebuildFiles)
        mode.rebuildFiles(resumed->journal);
    else if (mode.savesWhileRunning() && autoSave && !mode.createFiles(record))
        return ExitUsage;

    run::RunSession::Journalling journalling{
        mode.name, mode.settingsColumns, mode.writtenFiles, fileMessages(), logFileTraceback, d->env.now, {}};
    if (resumed) {
        d->estimated = resumed->leftToMeasure();
        journalling.resumed = resumed->taken();
        mode.engine->resumeNextRun(resumed->point);
    }
    d->session->keepJournal(std::move(journalling));
    std::shared_ptr<run::StabilityWatch> stability;
    if (mode.stability) {
        stability = run::StabilityWatch::forRun(*mode.stability, record);
        // A resumed run's figures are of the whole run: what its journal holds first (a
        // Stabilised Current engine reports its earlier holds again itself).
        if (resumed && mode.savesWhileRunning()) resumed->journal.replay(stability->sink(), nullptr);
        d->session->addSink(stability->sink());
        d->session->addRecordPart(
            [stability](RunSidecar& sidecar) { sidecar.stability = stability->toJson(); });
    }
    const std::unique_ptr<fleet::FleetStation> station = startPublishing(mode);
    Ending ending;
    measure(mode, record, options, autoSave, ending);
    bool saved = save(mode, ending, record, options, autoSave);
    if (stability) saved = reportStability(*stability, record, autoSave) && saved;
    const bool recorded = writeRunSidecar(mode, autoSave);
    if (station) {
        station->shutDown(10000);  // what waits for a broker that is away, at most 10 s
        // What the publisher said after the run's last line.
        for (const Event& event : d->queue->take(std::chrono::milliseconds(0)))
            if (event.kind == Event::Print || event.kind == Event::PrintError)
                printLine(event.kind == Event::Print ? d->out : d->err, event.text);
    }
    writeLine(d->out, timePrefix() + QStringLiteral("Measurement finished"));
    if (resumed)
        resumed->reachedItsEnd = !ending.aborting && !ending.failure &&
                                 mode.engine->outcome().isCompleted() &&
                                 !mode.engine->outcome().completedWithFaults() && saved && recorded;
    return exitStatus(ending, mode.engine->outcome(), saved && recorded);
}

std::unique_ptr<fleet::FleetStation> RunCommand::startPublishing(const RunMode& mode) {
    if (!d->lab.enabled) return nullptr;
    const std::shared_ptr<EventQueue> queue = d->queue;
    auto station = std::make_unique<fleet::FleetStation>(d->lab, [queue](const QString& text, bool problem) {
        queue->push(Event{problem ? Event::PrintError : Event::Print, text.toHtmlEscaped(), 0});
    });
    station->watch(*d->session, mode.name);
    station->start();
    return station;
}

Callbacks RunCommand::engineCallbacks(const RunMode& mode, bool autoSave) {
    models::MeasurementEngine& engine = *mode.engine;
    State* s = d.get();
    // Every report of the engine first looks at the abort request, so the stop lands at
    // the engine's next check whatever this thread is doing.
    auto checkAbort = [&engine] {
        if (abortRequested()) engine.setStop();
    };
    Callbacks callbacks;
    callbacks.message_callback = [s, checkAbort](const QString& text) {
        checkAbort();
        s->queue->push(Event{Event::Message, text, 0});
    };
    // The tabs that save at the end keep a copy of what they measured in the mirror.
    const bool mirroring = !mode.savesWhileRunning();
    const auto mirrored = [s, checkAbort, mirroring](const auto& record) {
        checkAbort();
        s->measured = true;
        if (!mirroring) return;
        std::lock_guard<std::mutex> lock(s->mirrorMutex);
        s->mirror.put(record);
    };
    callbacks.sweep_callback = mirrored;
    callbacks.sweep_end_callback = mirrored;
    callbacks.hold_callback = mirrored;
    callbacks.unit_callback = [s] { s->queue->push(Event{Event::Unit, QString(), 0}); };
    const auto measured = [s, checkAbort](const auto&...) {
        checkAbort();
        s->measured = true;
    };
    callbacks.pass_callback = measured;
    callbacks.tracking_callback = measured;
    callbacks.next_callback = [checkAbort](const SweepLabel&) { checkAbort(); };
    callbacks.warning_callback = [s, checkAbort](const QString& text) {
        checkAbort();
        s->queue->push(Event{Event::PrintError, text.toHtmlEscaped(), 0});
    };
    callbacks.switch_callback = [s](int pixel) { s->queue->push(Event{Event::Switch, QString(), pixel}); };

    if (mode.savesWhileRunning() && autoSave && mode.appending) {
        // The mode's files, one append at a time: a quit at once waits for the one under way.
        run::Sink files = mode.appending(*s->session);
        const auto locked = [s](auto& append) {
            if (!append) return;
            append = [s, append](const auto&... args) {
                std::lock_guard<std::timed_mutex> lock(s->filesMutex);
                append(args...);
            };
        };
        files.callbacks.forEach(locked);
        locked(files.atTheEnd);
        s->session->addSink(std::move(files));
    }
    return callbacks;
}

namespace {

// What this thread does with the engine's reports while a run goes on: prints them,
// counts the progress, answers pixel prompts (from the input, or at once with --yes).
struct RunWatch {
    std::ostream& out;
    std::ostream& err;
    QStringList& messages;
    run::RunSession& session;
    bool yes;
    LineReader& reader;
    ProgressLine& progressLine;
    bool& aborting;
    bool& inputEnded;
    bool awaitingPixel = false;

    // One report; true when the engine has returned.
    bool take(const Event& event) {
        // Other lines go where the progress line stood; it is drawn again below them.
        if (event.kind != Event::Unit && event.kind != Event::Done) progressLine.clear();
        switch (event.kind) {
            case Event::Unit:
                break;  // the progress watches the run itself; the line is drawn below
            case Event::Message:
                messages << event.text;
                printLine(out, event.text);
                break;
            case Event::Print:
                printLine(out, event.text);
                break;
            case Event::PrintError:
                printLine(err, event.text);
                break;
            case Event::Switch:
                askForPixel(event.pixel);
                break;
            case Event::Line:
                if (awaitingPixel) {
                    awaitingPixel = false;
                    session.acknowledgePixel();
                }
                break;
            case Event::EndOfInput:
                inputHasEnded();
                break;
            case Event::Done:
                return true;
        }
        return false;
    }

    void askForPixel(int pixel) {
        if (aborting) return;  // the stop flag ends the engine's wait
        if (yes) {
            session.acknowledgePixel();
            return;
        }
        awaitingPixel = true;
        progressLine.print(session.progress());  // "… waiting for pixel N"
        writeLine(out, timePrefix() + QStringLiteral("Connect to pixel %1, then press Enter").arg(pixel));
        reader.request();
    }

    void inputHasEnded() {
        if (awaitingPixel && !aborting) {
            writeLine(err, QStringLiteral("No answer on standard input: stopping the measurement "
                                          "(use --yes to run without pixel prompts)."));
            inputEnded = true;
            aborting = true;
        }
        awaitingPixel = false;
    }

    // The first Ctrl+C: the engine is told to stop at its next check.
    void noticeAbort() {
        if (aborting || !abortRequested()) return;
        aborting = true;
        awaitingPixel = false;
        progressLine.clear();
        session.stop();
        writeLine(err,
                  timePrefix() + QStringLiteral("Stopping the measurement (signal %1); a second Ctrl+C quits "
                                                "at once after one attempt to switch the output off.")
                                     .arg(abortRequested()));
    }
};

}  // namespace

void RunCommand::measure(const RunMode& mode, const SettingsRecord& record, const RunOptions& options,
                         bool autoSave, Ending& ending) {
    State* s = d.get();
    run::RunSession& session = *s->session;
    const Callbacks callbacks = engineCallbacks(mode, autoSave);

    qCInfo(lcCli) << "Run of" << mode.name << "on"
                  << record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"))
                  << "with profile" << options.profile;
    writeLine(d->out, timePrefix() + QStringLiteral("Measurement started"));
    ProgressLine progressLine(d->out, ProgressLine::isTerminal(d->out), mode.engine->clock());
    d->running = true;
    // Before the thread starts: a stop requested from here on is kept.
    session.begin(record, mode.estimate ? mode.estimate(d->estimated ? *d->estimated : record) : nullptr);
    std::thread thread([&] {
        try {
            ending.result = session.measure(record, callbacks);
        } catch (...) {
            ending.failure = captureException(std::current_exception());
        }
        s->queue->push(Event{Event::Done, QString(), 0});
    });

    LineReader reader(d->in, d->queue);
    RunWatch watch{d->out, d->err,       d->messages,     session,          options.yes,
                   reader, progressLine, ending.aborting, ending.inputEnded};
    const bool& aborting = ending.aborting;
    for (bool done = false; !done;) {
        for (const Event& event : d->queue->take(std::chrono::milliseconds(20)))
            if (watch.take(event)) done = true;
        watch.noticeAbort();
        if (aborting && !done && quitRequested()) quitAtOnce(mode, record, options, autoSave);
        if (aborting) session.stop();
        // Not over a pixel prompt: the operator's answer goes on the prompt's line.
        if (!done && !watch.awaitingPixel) progressLine.update(session.progress());
    }
    thread.join();
    if (ending.failure) session.failed(ending.failure->message);
    session.finish();
    progressLine.finish(session.progress());
    d->running = false;
    reader.finish();
}

bool RunCommand::save(const RunMode& mode, Ending& ending, const SettingsRecord& record,
                      const RunOptions& options, bool autoSave) {
    if (ending.failure && mode.dataAfterFailure) ending.result = mode.dataAfterFailure();
    const bool measured = d->measured || !ending.result.isEmpty();
    if (mode.savesWhileRunning()) {
        if (!autoSave && measured) writeLine(d->err, mode.notSavedMessage);
        if (!autoSave || !mode.kept) return !d->fileFailed;
        // What the save folder could not take by the end goes, with the rest of the run, to a
        // folder of its own: nothing measured ends with the program (and the run does not
        // claim success).
        if (mode.kept->allSaved()) return true;
        const QString folder = fallbackResultsFolder();
        if (!folder.isEmpty()) {
            fileMessages()(fallbackNotice(folder).toHtmlEscaped(), true);
            mode.kept->moveTo(folder, mode.kept->label());
            mode.kept->saveEverything();
            noteFallbackFolder(folder);
        }
        return false;
    }
    // After an engine failure without kept data the run ended through the failure path:
    // nothing is kept, as in the application.
    if (ending.failure && !mode.dataAfterFailure) return true;
    const bool saving = ending.aborting ? options.saveOnAbort : (autoSave || ending.failure.has_value());
    if (!saving) {
        if (!ending.aborting && measured) writeLine(d->err, mode.notSavedMessage);
        return true;
    }
    const SaveResult result = mode.saveAfterRun(ending.result, record);
    const bool saved = result == SaveResult::Saved ||
                       ((ending.aborting || ending.failure.has_value()) && result == SaveResult::NoData);
    return saved && !d->fileFailed;
}

void RunCommand::quitAtOnce(const RunMode& mode, const SettingsRecord& record, const RunOptions& options,
                            bool autoSave) {
    writeLine(d->err,
              timePrefix() + QStringLiteral("Quitting at once (second signal): switching the output off "
                                            "and saving what was measured."));
    // On a connection of its own: the engine's may be waiting on an instrument that no
    // longer answers. Given 1 s; a switch-off still going then is left to finish or not.
    models::MeasurementEngine* engine = mode.engine;
    auto switchedOff = std::make_shared<std::promise<void>>();
    std::future<void> done = switchedOff->get_future();
    std::thread([engine, switchedOff] {
        for (const QString& channel : engine->outputChannels()) engine->switchOffQuietly(channel);
        switchedOff->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
        writeLine(d->err,
                  QStringLiteral("The switch-off did not finish within 1 s: check that the output is off."));
    if (!mode.savesWhileRunning() && options.saveOnAbort) {
        MeasuredRun result;
        {
            std::lock_guard<std::mutex> lock(d->mirrorMutex);
            result = d->mirror;
        }
        if (!result.isEmpty()) mode.saveAfterRun(result, record);
    }
    // The record of a run that was stopped, naming the files written so far; the files
    // written while running are listed once no row is being appended (given 1 s).
    std::unique_lock<std::timed_mutex> files(d->filesMutex, std::defer_lock);
    if (files.try_lock_for(std::chrono::seconds(1))) {
        const models::RunOutcome stopped = models::RunOutcome::stopped();
        writeRunSidecar(mode, autoSave, &stopped);
    } else {
        writeLine(d->err, QStringLiteral("No run record: the result files were still being written."));
    }
    d->out.flush();
    d->err.flush();
    std::_Exit(ExitAborted);
}

bool RunCommand::reportStability(const run::StabilityWatch& watch, const SettingsRecord& record,
                                 bool autoSave) {
    const QList<QStringList> rows = watch.displayRows();
    if (rows.isEmpty()) return true;
    const QStringList headers = watch.displayHeaders();
    writeLine(d->out, QStringLiteral("Stability figures (\"e\": extrapolated):"));
    for (const QStringList& row : rows) {
        QStringList cells;
        for (int c = 1; c < row.size(); ++c) cells << headers.value(c) + QStringLiteral(" ") + row[c];
        writeLine(d->out, QStringLiteral("  ") + row.value(0) + QStringLiteral(": ") +
                              cells.join(QStringLiteral(", ")));
    }
    if (!autoSave) return true;
    try {
        if (const auto path = watch.writeSummary(record)) d->summaries << *path;
        return true;
    } catch (const Error& e) {
        writeLine(d->err, QStringLiteral("Error saving the stability summary: ") + e.message());
        return false;
    }
}

bool RunCommand::writeRunSidecar(const RunMode& mode, bool autoSave, const models::RunOutcome* ended) {
    QStringList files = d->written;
    if (mode.writtenFiles) files << mode.writtenFiles();
    files << d->summaries;
    std::optional<RunSidecar> sidecar = d->session->runRecord(mode.name, mode.settingsColumns, files,
                                                              autoSave, nullptr, d->fallbackFolder, ended);
    if (!sidecar) return true;
    if (mode.kept && autoSave) sidecar->saving = mode.kept->history();
    ResultFileWriter writer(fileMessages(), logFileTraceback);
    // A record that cannot be written fails the run (its red message says so).
    return !d->session->writeRecord(*sidecar, writer).isEmpty();
}

int RunCommand::exitStatus(const Ending& ending, const models::RunOutcome& outcome, bool saved) {
    if (ending.failure)
        reportFailure(d->err, ending.failure->message, &*ending.failure);
    else if (outcome.isFault())
        writeLine(d->err, outcome.text());  // with its cause: "... (No reply within 10 s)"
    else if (outcome.completedWithFaults())
        writeLine(d->err,
                  QStringLiteral("Measurement completed with faults: ") + outcome.faultedPassesText());
    else if (outcome.completedWithGaps())
        writeLine(d->err, QStringLiteral("Measurement completed with gaps: ") + outcome.gapsText());
    if (ending.aborting) return ending.inputEnded ? ExitFailed : ExitAborted;
    if (ending.failure || !outcome.isCompleted() || outcome.completedWithFaults() ||
        outcome.completedWithGaps())
        return ExitFailed;
    return saved ? ExitOk : ExitFailed;
}

}  // namespace sunvexa::cli
