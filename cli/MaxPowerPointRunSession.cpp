/*
 * Runs one measurement from the command line: the options are parsed, the profile is restored,
 * settings and instrument are checked, and then a session drives the engine. The helpers return an
 * exit status when the command has to end there and std::nullopt when it may go on. During the run
 * the engine has its own thread, and a second one may wait for the operator's Enter. Both hand
 * their events to one queue, which the thread that called run() empties, so that thread alone
 * prints and answers pixel prompts. An abort reaches the engine through the setStop function given
 * to run().
 */
#include "cli/MaxPowerPointRunSession.h"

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
#include "instrument/TavrinDeviceFinder.h"
#include "storage/ProfileRestore.h"
#include "storage/SettingsCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa::cli::mppt_run {

namespace {

// What the measurement thread and the input reader hand to the run loop, in order.
struct Event {
    // Message, Switch and Done come from the engine's thread, Line and EndOfInput from the
    // LineReader, Print and PrintError from RunSession::print(). `pixel` has a meaning for Switch
    // alone.
    enum Kind { Message, Print, PrintError, Switch, Done, Line, EndOfInput } kind;
    QString text;
    int pixel = 0;
};

class EventQueue {
public:
    void push(Event event) {
        {
            // The inner scope releases the mutex before the notify, so the woken thread does not
            // run straight into a lock that is still held.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_ready.notify_one();
    }
    // Waits up to `timeout` for events and takes all that are queued.
    std::deque<Event> take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers events pushed before the wait began as well as spurious wake-ups.
        // After a timeout the queue is still empty and the caller gets an empty deque.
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
    // run() calls finish() itself; the second call here then returns at once, because the thread
    // is no longer joinable. On an early exit this call keeps std::thread's destructor from ending
    // the process.
    ~LineReader() { finish(); }

    bool busy() const { return m_thread.joinable() && !m_done->load(); }

    void request() {
        // A read still pending serves the new prompt too: one Enter answers it, and two threads
        // never read the same stream.
        if (busy()) return;
        // The earlier thread has set its flag but is still joinable, and assigning to a joinable
        // std::thread calls std::terminate.
        if (m_thread.joinable()) m_thread.join();
        // Each read gets a flag of its own, shared with its thread, so the flag stays valid even
        // if this object goes away first.
        m_done = std::make_shared<std::atomic<bool>>(false);
        // The thread captures shared pointers and the stream, not `this`, because finish() may
        // detach it and the reader may then be destroyed. The stream itself is held by reference
        // and has to outlive the thread.
        m_thread = std::thread([&in = m_in, queue = m_queue, done = m_done] {
            std::string line;
            const bool ok = static_cast<bool>(std::getline(in, line));
            // Set before the push: when the run loop handles the event, busy() is already false,
            // so the next prompt can start a new read. In the other order that request() could be
            // dropped and the prompt would wait for a line nobody reads.
            done->store(true);
            queue->push(Event{ok ? Event::Line : Event::EndOfInput, QString::fromStdString(line), 0});
        });
    }

    // A reader still blocked on a terminal when the run is over is left to end with the
    // process; one on a finite stream is given a moment to return and is joined.
    void finish() {
        if (!m_thread.joinable()) return;
        // At most 20 waits of 10 ms, so about 200 ms before the thread is given up and detached.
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
    // Starts as true because no read is pending before the first request().
    std::shared_ptr<std::atomic<bool>> m_done = std::make_shared<std::atomic<bool>>(true);
    std::thread m_thread;
};

}  // namespace

std::optional<int> parseRunOptions(const QStringList& args, const QString& name, const char* help,
                                   bool withSaveOnAbort, RunOptions& options, std::ostream& out,
                                   std::ostream& err) {
    Arguments parsed;
    QStringList flags{QStringLiteral("yes"), QStringLiteral("help")};
    // For a measurement without this option the parser reports it as unknown, and saveOnAbort
    // below keeps its value of true.
    if (withSaveOnAbort) flags << QStringLiteral("no-save-on-abort");
    if (auto error =
            parseArguments(args, {QStringLiteral("profile"), QStringLiteral("address")}, flags, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(help));
        return ExitOk;
    }
    if (!parsed.positionals.isEmpty()) {
        writeLine(err, QStringLiteral("Unexpected argument '%1'").arg(parsed.positionals.first()));
        return ExitUsage;
    }
    options.profile = parsed.values.value(QStringLiteral("profile"));
    // An empty address later means "search for an instrument". An --address holding nothing but
    // blanks is trimmed to the same empty text, so the check further down refuses it rather than
    // starting a search the user did not ask for.
    options.address = parsed.values.value(QStringLiteral("address")).trimmed();
    options.yes = parsed.has(QStringLiteral("yes"));
    options.saveOnAbort = !parsed.has(QStringLiteral("no-save-on-abort"));
    if (options.profile.isEmpty()) {
        writeLine(
            err,
            QStringLiteral("run %1 needs --profile FILE.ini; see 'sunvexa-cli run %1 --help'").arg(name));
        return ExitUsage;
    }
    if (parsed.values.contains(QStringLiteral("address")) && options.address.isEmpty()) {
        writeLine(err, QStringLiteral("--address needs an instrument address"));
        return ExitUsage;
    }
    return std::nullopt;
}

void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured) {
    if (captured) logTraceback(lcCli(), *captured);
    writeLine(err, message);
}

// `restore` changes `record` in place, so after a failure the record may be partly changed and
// should not be used. Success returns from inside the try block; both handlers report and fall
// through to ExitUsage.
std::optional<int> loadRunProfile(const QString& path, SettingsRecord& record,
                                  const std::function<void(SettingsRecord&, const TextRecord&)>& restore,
                                  std::ostream& err) {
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

std::optional<int> resolveAddress(const CliEnvironment& env, QString& address, std::ostream& out,
                                  std::ostream& err) {
    if (!address.isEmpty()) return std::nullopt;
    QMap<int, QString> devices;
    try {
        devices = TavrinDeviceFinder::findSMUs(finderContext(env));
    } catch (...) {
        const CapturedFailure captured = captureException(std::current_exception());
        reportFailure(err, QStringLiteral("Instrument search failed: %1").arg(captured.message), &captured);
        return ExitFailed;
    }
    if (devices.isEmpty()) {
        reportFailure(err, QStringLiteral("No instrument found; connect one or give --address."));
        return ExitFailed;
    }
    // QMap is sorted by key, so this is the instrument with the lowest board number: with boards 7
    // and 3 found, board 3 is used.
    address = devices.first();
    writeLine(out, timePrefix() +
                       QStringLiteral("Using instrument %1 (board %2)").arg(address).arg(devices.firstKey()));
    return std::nullopt;
}

// The settings are checked first, so a bad profile is refused without an instrument search.
// `updateSettings` therefore sees the record before a discovered address has been written into it.
// Both `address` and the record are updated for the caller.
std::optional<int> prepareRun(const CliEnvironment& env, SettingsRecord& record,
                              const std::function<void(const SettingsRecord&)>& updateSettings,
                              QString& address, std::ostream& out, std::ostream& err) {
    try {
        checkRunSettings(record);
        updateSettings(record);  // refuses settings the engine cannot run
    } catch (const Error& e) {
        reportFailure(err, e.message());
        return ExitUsage;
    }
    if (auto status = resolveAddress(env, address, out, err)) return status;
    record.section(QStringLiteral("SYSTEM")).set(QStringLiteral("address"), address);
    // Catches a signal that arrived during the checks or the search, while there is no engine to
    // stop yet.
    if (const int sig = abortRequested()) {
        writeLine(err, QStringLiteral("Stopped before the measurement began (signal %1).").arg(sig));
        return ExitAborted;
    }
    return std::nullopt;
}

// Shared by the run loop and the engine's callbacks. The options are copied, but the streams are
// references and must outlive the session. `aborting`, `inputEnded` and `messages` are changed by
// the run loop alone and need no lock; `engineFailure` is written on the engine's thread and
// should be read after run() has joined it.
struct RunSession::State {
    State(const RunOptions& o, std::ostream& out_, std::ostream& err_, std::istream& in_)
        : options(o), out(out_), err(err_), in(in_) {}
    RunOptions options;
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
    std::function<void()> setStop;
    bool aborting = false;
    bool inputEnded = false;
    std::optional<CapturedFailure> engineFailure;
    QStringList messages;
};

RunSession::RunSession(const RunOptions& options, std::ostream& out, std::ostream& err, std::istream& in)
    : d(new State(options, out, err, in)) {}

RunSession::~RunSession() { delete d; }

bool RunSession::aborting() const { return d->aborting; }
bool RunSession::inputEnded() const { return d->inputEnded; }
const std::optional<CapturedFailure>& RunSession::engineFailure() const { return d->engineFailure; }
const QStringList& RunSession::messages() const { return d->messages; }

// Only queues the text, so nothing appears until run() takes the event; lines keep their order
// among the engine's messages.
void RunSession::print(const QString& html, bool error) {
    d->queue->push(Event{error ? Event::PrintError : Event::Print, html, 0});
}

Callbacks RunSession::callbacks() {
    // The callbacks hold this plain pointer, so they must not be called after the session is
    // destroyed.
    State* s = d;
    // An abort is passed on from the engine's own thread too, so it takes effect at the
    // engine's next check even while this thread waits.
    auto checkAbort = [s] {
        if (abortRequested() && s->setStop) s->setStop();
    };
    Callbacks cb;
    cb.message_callback = [s, checkAbort](const QString& text) {
        checkAbort();
        s->queue->push(Event{Event::Message, text, 0});
    };
    cb.data_callback = [checkAbort](const DataMap&) { checkAbort(); };
    cb.metric_callback = [checkAbort](const QString&, const DataMap&) { checkAbort(); };
    cb.next_callback = [checkAbort](const QString&) { checkAbort(); };
    cb.switch_callback = [s](int pixel) { s->queue->push(Event{Event::Switch, QString(), pixel}); };
    return cb;
}

void RunSession::run(const std::function<void(const Callbacks&)>& measure,
                     const std::function<void()>& setStop, const std::function<void()>& switchClicked) {
    // Stored before the engine's thread starts, because the callbacks read it from there without a
    // lock.
    d->setStop = setStop;
    const Callbacks cb = callbacks();
    std::thread engine([&] {
        // An exception leaving a thread function would end the process, so it is kept for
        // engineFailure().
        try {
            measure(cb);
        } catch (...) {
            d->engineFailure = captureException(std::current_exception());
        }
        // Sent after a failure too, otherwise the loop below would not end. As it is queued after
        // the engine's own events, its last messages are still printed.
        d->queue->push(Event{Event::Done, QString(), 0});
    });

    LineReader reader(d->in, d->queue);
    bool awaitingPixel = false;
    for (bool done = false; !done;) {
        // With no events the wait ends after 20 ms, which bounds how long a signal goes unnoticed
        // here. The whole batch is handled even when Done is in it.
        for (const Event& event : d->queue->take(std::chrono::milliseconds(20))) {
            switch (event.kind) {
                case Event::Message:
                    d->messages << event.text;
                    writeLine(d->out, timePrefix() + plainText(event.text));
                    break;
                case Event::Print:
                    writeLine(d->out, timePrefix() + plainText(event.text));
                    break;
                case Event::PrintError:
                    writeLine(d->err, timePrefix() + plainText(event.text));
                    break;
                case Event::Switch:
                    if (d->aborting) break;  // the stop flag ends the engine's wait
                    if (d->options.yes) {
                        if (switchClicked) switchClicked();
                    } else {
                        awaitingPixel = true;
                        writeLine(
                            d->out,
                            timePrefix() +
                                QStringLiteral("Connect to pixel %1, then press Enter").arg(event.pixel));
                        reader.request();
                    }
                    break;
                case Event::Line:
                    // A line is an answer only while a prompt is open; one that arrives after an
                    // abort has closed the prompt is ignored.
                    if (awaitingPixel) {
                        awaitingPixel = false;
                        if (switchClicked) switchClicked();
                    }
                    break;
                case Event::EndOfInput:
                    // Without input the operator cannot confirm the pixel and the engine would
                    // wait on. Setting `aborting` makes the setStop() at the end of this pass stop
                    // it, and `inputEnded` lets the caller tell this end from a signal.
                    if (awaitingPixel && !d->aborting) {
                        writeLine(d->err,
                                  QStringLiteral("No answer on standard input: stopping the measurement "
                                                 "(use --yes to run without pixel prompts)."));
                        d->inputEnded = true;
                        d->aborting = true;
                    }
                    awaitingPixel = false;
                    break;
                case Event::Done:
                    done = true;
                    break;
            }
        }
        // Entered once, so the notice is printed a single time. After an input end it is skipped,
        // as the run is already stopping.
        if (!d->aborting && abortRequested()) {
            d->aborting = true;
            awaitingPixel = false;
            writeLine(
                d->err,
                timePrefix() + QStringLiteral("Stopping the measurement (signal %1); a second Ctrl+C quits "
                                              "at once and may leave the output on.")
                                   .arg(abortRequested()));
        }
        // Repeated while stopping: a request that came just before the engine cleared its
        // flag at the start of the run still takes effect.
        if (d->aborting && !done) setStop();
    }
    // The engine's thread uses locals of this function by reference, so it has to be joined before
    // returning.
    engine.join();
    reader.finish();
}

}  // namespace sunvexa::cli::mppt_run
