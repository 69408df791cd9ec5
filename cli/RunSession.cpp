/*
 * Takes a run command from its arguments to its exit status. prepareRun turns options and profile
 * into a checked record with an instrument address; runMeasurement then starts the engine on a
 * second thread and handles its events here until Done arrives. The engine and the input reader
 * reach the run loop only through one EventQueue, so printing and prompting stay on the calling
 * thread. saveAfterRun and exitStatus work from the RunEnding that the loop returns. Steps before
 * the run return an exit status to end the command, or nullopt to go on.
 */
#include "cli/RunSession.h"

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

#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "instrument/TavrinDeviceFinder.h"
#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/ProfileRestore.h"
#include "storage/SettingsCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa::cli {

namespace {

// What the measurement thread and the input reader hand to the run loop, in order.
struct Event {
    // The engine's thread sends Message, Switch and Done; the input reader sends Line and
    // EndOfInput. Only Switch gives `pixel` a meaning, and Message and Line carry text.
    enum Kind { Message, Switch, Done, Line, EndOfInput } kind;
    QString text;
    int pixel = 0;
};

// Several threads may push while one takes. Events come out in the order they were pushed, and the
// mutex guards the deque on both sides.
class EventQueue {
public:
    void push(Event event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        // Notified after the lock is released, so the woken thread does not at once block on the
        // mutex.
        m_ready.notify_one();
    }
    // Waits up to `timeout` for events and takes all that are queued.
    std::deque<Event> take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers events queued before the wait began as well as spurious wake-ups.
        // On a timeout the result is an empty deque, which lets the run loop look for an abort
        // while nothing arrives.
        m_ready.wait_for(lock, timeout, [this] { return !m_events.empty(); });
        std::deque<Event> out;
        // Swapping empties the queue in one short step, so the caller handles the events without
        // holding the lock and pushes are not held up by printing.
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

    // m_done starts as true and a thread exists only after request(), so a reader that was never
    // used is not busy.
    bool busy() const { return m_thread.joinable() && !m_done->load(); }

    void request() {
        // While a read is still waiting, a new request starts no second one: the line that read
        // returns serves as the answer.
        if (busy()) return;
        // The last thread has finished but is still joinable, and assigning to a joinable
        // std::thread would end the process.
        if (m_thread.joinable()) m_thread.join();
        m_done = std::make_shared<std::atomic<bool>>(false);
        // The thread holds its own shares of the queue and the flag, because after a detach it can
        // outlive this object. The stream is held by reference and must therefore last as long as
        // the thread may read from it.
        m_thread = std::thread([&in = m_in, queue = m_queue, done = m_done] {
            std::string line;
            const bool ok = static_cast<bool>(std::getline(in, line));
            // Set before the push, so that when the run loop sees the event busy() is already
            // false and the next prompt can start a new read.
            done->store(true);
            // A last line without a newline still counts as a line: input ending in "ok" gives
            // Line first, and only the next read gives EndOfInput.
            queue->push(Event{ok ? Event::Line : Event::EndOfInput, QString::fromStdString(line), 0});
        });
    }

    // A reader still blocked on a terminal when the run is over is left to end with the
    // process; one on a finite stream is given a moment to return and is joined.
    void finish() {
        // Makes a second call harmless: runMeasurement calls this and the destructor calls it
        // again, when the thread is already joined or detached.
        if (!m_thread.joinable()) return;
        // Waits at most 20 times 10 ms, about 200 ms, and stops early once the read has returned.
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

void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured) {
    if (captured) logTraceback(lcCli(), *captured);
    writeLine(err, message);
}

std::optional<int> parseRunOptions(const QStringList& args, const QString& mode, const char* help,
                                   std::ostream& out, std::ostream& err, RunOptions& options) {
    Arguments parsed;
    if (auto error = parseArguments(
            args, {QStringLiteral("profile"), QStringLiteral("address")},
            {QStringLiteral("yes"), QStringLiteral("no-save-on-abort"), QStringLiteral("help")}, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    // Help is answered before the required options are checked, so --help works without --profile.
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(help));
        return ExitOk;
    }
    if (!parsed.positionals.isEmpty()) {
        writeLine(err, QStringLiteral("Unexpected argument '%1'").arg(parsed.positionals.first()));
        return ExitUsage;
    }
    options.profile = parsed.values.value(QStringLiteral("profile"));
    options.address = parsed.values.value(QStringLiteral("address")).trimmed();
    options.yes = parsed.has(QStringLiteral("yes"));
    options.saveOnAbort = !parsed.has(QStringLiteral("no-save-on-abort"));
    if (options.profile.isEmpty()) {
        writeLine(
            err,
            QStringLiteral("run %1 needs --profile FILE.ini; see 'sunvexa-cli run %1 --help'").arg(mode));
        return ExitUsage;
    }
    // The value is trimmed above, so an address of blanks ends up empty. Asking whether the option
    // was given tells that case from a missing option: the first is refused, the second leads to
    // the instrument search.
    if (parsed.values.contains(QStringLiteral("address")) && options.address.isEmpty()) {
        writeLine(err, QStringLiteral("--address needs an instrument address"));
        return ExitUsage;
    }
    return std::nullopt;
}

// Only the two exception types caught here become a message and ExitUsage; others pass on to the
// caller. A missing file has its own handler because its message names the path.
std::optional<int> loadProfile(const QString& path, SettingsRecord& record,
                               void (*restore)(SettingsRecord&, const TextRecord&), std::ostream& err) {
    try {
        restore(record, ProfileRestore::readProfileFile(path));
        return std::nullopt;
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

std::optional<int> resolveAddress(const RunOptions& options, const CliEnvironment& env,
                                  SettingsRecord& record, std::ostream& out, std::ostream& err) {
    QString address = options.address;
    if (address.isEmpty()) {
        QMap<int, QString> devices;
        try {
            devices = TavrinDeviceFinder::findSMUs(finderContext(env));
        } catch (...) {
            // Whatever the search throws ends the command with ExitFailed instead of leaving the
            // function.
            const CapturedFailure captured = captureException(std::current_exception());
            reportFailure(err, QStringLiteral("Instrument search failed: %1").arg(captured.message),
                          &captured);
            return ExitFailed;
        }
        if (devices.isEmpty()) {
            reportFailure(err, QStringLiteral("No instrument found; connect one or give --address."));
            return ExitFailed;
        }
        // QMap keeps its keys sorted, so this is the instrument with the lowest board number: with
        // boards 3 and 7 found, board 3 is used. first() needs a map that is not empty, which the
        // check above ensures.
        address = devices.first();
        writeLine(out,
                  timePrefix() +
                      QStringLiteral("Using instrument %1 (board %2)").arg(address).arg(devices.firstKey()));
    }
    record.section(QStringLiteral("SYSTEM")).set(QStringLiteral("address"), address);

    // Catches an abort that came during the checks or the search, before the engine thread exists.
    if (const int sig = abortRequested()) {
        writeLine(err, QStringLiteral("Stopped before the measurement began (signal %1).").arg(sig));
        return ExitAborted;
    }
    return std::nullopt;
}

// The steps run from cheap to costly: arguments, profile and settings are all checked before any
// instrument search, so a bad profile is refused without one. The settings checks therefore see
// the record before the address is put in.
std::optional<int> prepareRun(const QStringList& args, const RunMode& mode, const CliEnvironment& env,
                              const std::function<void(const SettingsRecord&)>& updateSettings,
                              RunOptions& options, SettingsRecord& record, bool& autoSave, std::ostream& out,
                              std::ostream& err) {
    if (auto status = parseRunOptions(args, mode.name, mode.help, out, err, options)) return status;
    // Settings: the profile as the panels would restore it.
    record = mode.defaults;
    if (auto status = loadProfile(options.profile, record, mode.restore, err)) return status;
    autoSave = record.section(QStringLiteral("SAVE")).toInt(QStringLiteral("auto_save")) != 0;
    try {
        checkRunSettings(record);  // the tabs' own check: settings and save target
        updateSettings(record);    // refuses settings the engine cannot run
    } catch (const Error& e) {
        reportFailure(err, e.message());
        return ExitUsage;
    }
    return resolveAddress(options, env, record, out, err);
}

RunEnding runMeasurement(models::ChannelControl& model,
                         const std::function<DataMap(const SettingsRecord&, const Callbacks&)>& measure,
                         const SettingsRecord& record, const RunOptions& options, std::ostream& out,
                         std::ostream& err, std::istream& in) {
    // The run: the engine on its own thread, this thread printing its messages, answering
    // pixel changes and watching for an abort.
    auto queue = std::make_shared<EventQueue>();
    // Runs on the thread that makes the callback, normally the engine's own, so a stop can be set
    // during a callback without waiting for the loop's next turn.
    auto checkAbort = [&model] {
        if (abortRequested()) model.setStop();
    };
    Callbacks callbacks;
    callbacks.message_callback = [&](const QString& text) {
        checkAbort();
        queue->push(Event{Event::Message, text, 0});
    };
    // The data itself is not used here; the run's data is what measure() returns.
    callbacks.data_callback = [&](const DataMap&) { checkAbort(); };
    callbacks.next_callback = [&](const QString&) { checkAbort(); };
    callbacks.switch_callback = [&](int pixel) { queue->push(Event{Event::Switch, QString(), pixel}); };

    // The engine thread writes only `result` and `failure`, this thread the other fields. Neither
    // of the two is read before the join below, so they need no lock.
    RunEnding ending;
    qCInfo(lcCli) << "Run on" << record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"))
                  << "with profile" << options.profile;
    writeLine(out, timePrefix() + QStringLiteral("Measurement started"));
    std::thread engine([&] {
        try {
            ending.result = measure(record, callbacks);
        } catch (...) {
            ending.failure = captureException(std::current_exception());
        }
        // Sent after a normal return and after an exception alike, since the loop ends only on
        // Done. Coming last, it follows every message the engine thread queued.
        queue->push(Event{Event::Done, QString(), 0});
    });

    LineReader reader(in, queue);
    bool awaitingPixel = false;
    bool& aborting = ending.aborting;
    for (bool done = false; !done;) {
        // The 20 ms limit sets how often the abort check below runs when no events come in.
        for (const Event& event : queue->take(std::chrono::milliseconds(20))) {
            switch (event.kind) {
                case Event::Message:
                    writeLine(out, timePrefix() + plainText(event.text));
                    ending.messages << event.text;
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
                    // A line that arrives when no prompt is open, such as one typed after an
                    // abort, is dropped and acknowledges nothing.
                    if (awaitingPixel) {
                        awaitingPixel = false;
                        model.setSwitchClicked();
                    }
                    break;
                case Event::EndOfInput:
                    // The end of the input matters only while a prompt is open. It then stops the
                    // run like an abort, and inputEnded later makes the status ExitFailed instead
                    // of ExitAborted.
                    if (awaitingPixel && !aborting) {
                        writeLine(err, QStringLiteral("No answer on standard input: stopping the measurement "
                                                      "(use --yes to run without pixel prompts)."));
                        ending.inputEnded = true;
                        aborting = true;
                    }
                    awaitingPixel = false;
                    break;
                case Event::Done:
                    done = true;
                    break;
            }
        }
        // `aborting` lets the notice appear once. If the input's end already began the stop, a
        // later signal adds no message and leaves the status as it was.
        if (!aborting && abortRequested()) {
            aborting = true;
            awaitingPixel = false;
            writeLine(err, timePrefix() +
                               QStringLiteral("Stopping the measurement (signal %1); a second Ctrl+C quits "
                                              "at once and may leave the output on.")
                                   .arg(abortRequested()));
        }
        // Repeated while stopping: a request that came just before the engine cleared its
        // flag at the start of the run still takes effect.
        if (aborting && !done) model.setStop();
    }
    // The engine's lambdas refer to locals of this function, so its thread has to end before they
    // go.
    engine.join();
    reader.finish();
    return ending;
}

bool saveAfterRun(const RunEnding& ending, const RunOptions& options, bool autoSave,
                  const std::function<bool(const std::function<void(const QString&, bool)>& sink)>& save,
                  std::ostream& out, std::ostream& err) {
    // The two switches never mix: after an abort only saveOnAbort counts, otherwise only the
    // profile's setting.
    const bool saving = ending.aborting ? options.saveOnAbort : autoSave;
    if (!saving) {
        // The warning is for data that would be lost. When measure() threw, the result is still
        // empty and nothing is said. Not saving by choice returns true, so it does not turn the
        // exit status into a failure.
        if (!ending.aborting && !ending.result.isEmpty())
            writeLine(err, QStringLiteral("Automatic saving is off in the profile: the data was not saved."));
        return true;
    }
    // An error message counts as a failed save even if save() itself returns true.
    bool failed = false;
    const bool saved = save([&](const QString& html, bool error) {
        writeLine(error ? err : out, timePrefix() + plainText(html));
        if (error) failed = true;
    });
    return saved && !failed;
}

// The first condition that holds decides: an abort, then an engine exception, then a fault
// message, and the save result only when none of these applies.
int exitStatus(const RunEnding& ending, const std::optional<QString>& faultMessage, bool saved,
               std::ostream& err) {
    if (ending.aborting) return ending.inputEnded ? ExitFailed : ExitAborted;
    if (ending.failure) {
        reportFailure(err, ending.failure->message, &*ending.failure);
        return ExitFailed;
    }
    if (faultMessage) {
        writeLine(err, *faultMessage);
        return ExitFailed;
    }
    return saved ? ExitOk : ExitFailed;
}

}  // namespace sunvexa::cli
