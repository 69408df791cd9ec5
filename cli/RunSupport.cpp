/*
 * Supplies the steps of a run as separate functions, leaving the run loop to the caller. The usual
 * path is parseRunOptions, loadRunProfile, prepareRun, then startEngine with the callbacks from
 * runCallbacks. Engine messages and the end of the run travel through a shared EventQueue, which
 * the caller empties with take(). Steps that can end the command return its exit status, or
 * nullopt to go on.
 */
#include "cli/RunSupport.h"

#include <ostream>

#include "base/LoggingFunctions.h"
#include "storage/ProfileRestore.h"
#include "storage/SettingsCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa::cli::lifetime_run {

// extraFlags adds a measurement's own switches to the common ones. They are not copied into
// `options`; the caller reads them from `parsed`, which is filled in for that purpose.
std::optional<int> parseRunOptions(const QStringList& args, const QString& measurement, const char* help,
                                   const QStringList& extraFlags, RunOptions& options, Arguments& parsed,
                                   std::ostream& out, std::ostream& err) {
    if (auto error =
            parseArguments(args, {QStringLiteral("profile"), QStringLiteral("address")},
                           QStringList{QStringLiteral("yes"), QStringLiteral("help")} + extraFlags, parsed)) {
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
    options.address = parsed.values.value(QStringLiteral("address")).trimmed();
    options.yes = parsed.has(QStringLiteral("yes"));
    if (options.profile.isEmpty()) {
        writeLine(err, QStringLiteral("run %1 needs --profile FILE.ini; see 'sunvexa-cli run %1 --help'")
                           .arg(measurement));
        return ExitUsage;
    }
    // Refuses an address that was given but is blank after trimming. Without this it would look
    // like no address at all and start an instrument search.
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

// Expects `record` to hold the initial values already, since the profile is restored on top of it.
// Exceptions other than the two types caught here reach the caller.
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

// A given address is used as it stands, with no search. Otherwise the lowest board number wins,
// because QMap sorts its keys: of boards 2 and 5, board 2 is taken.
std::optional<int> resolveInstrument(const RunOptions& options, const CliEnvironment& env,
                                     SettingsRecord& record, std::ostream& out, std::ostream& err) {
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
        writeLine(out,
                  timePrefix() +
                      QStringLiteral("Using instrument %1 (board %2)").arg(address).arg(devices.firstKey()));
    }
    record.section(QStringLiteral("SYSTEM")).set(QStringLiteral("address"), address);
    return std::nullopt;
}

// Needs the options parsed and the profile loaded. Settings are checked before the instrument
// search, so a bad record is refused without one, and an abort during the search is caught before
// an engine is started.
std::optional<int> prepareRun(const std::function<void(const SettingsRecord&)>& checkSettings,
                              const RunOptions& options, const CliEnvironment& env, SettingsRecord& record,
                              std::ostream& out, std::ostream& err) {
    try {
        checkRunSettings(record);
        checkSettings(record);
    } catch (const Error& e) {
        reportFailure(err, e.message());
        return ExitUsage;
    }
    if (auto status = resolveInstrument(options, env, record, out, err)) return status;
    if (const int sig = abortRequested()) {
        writeLine(err, QStringLiteral("Stopped before the measurement began (signal %1).").arg(sig));
        return ExitAborted;
    }
    return std::nullopt;
}

// `failure` is held by reference: it must outlive the thread, and may be read only after Done has
// been taken or the thread joined. The function and the queue are copied, so the caller's own may
// go earlier. The caller has to join the returned thread.
std::thread startEngine(const std::function<void()>& fn, std::shared_ptr<EventQueue> queue,
                        std::optional<CapturedFailure>& failure) {
    return std::thread([fn, queue, &failure] {
        try {
            fn();
        } catch (...) {
            failure = captureException(std::current_exception());
        }
        // Pushed whether fn returned or threw, so a loop waiting for Done ends in both cases.
        queue->push(Event{Event::Done, QString(), 0, {}});
    });
}

// The callbacks share ownership of the queue but only refer to the engine, which must outlive
// them. Each one passes a pending abort on to the engine. switch_callback is left unset.
Callbacks runCallbacks(models::ChannelControl& engine, std::shared_ptr<EventQueue> queue) {
    auto checkAbort = [&engine] {
        if (abortRequested()) engine.setStop();
    };
    Callbacks callbacks;
    callbacks.message_callback = [checkAbort, queue](const QString& text) {
        checkAbort();
        queue->push(Event{Event::Message, text, 0, {}});
    };
    callbacks.data_callback = [checkAbort](const DataMap&) { checkAbort(); };
    callbacks.next_callback = [checkAbort](const QString&) { checkAbort(); };
    return callbacks;
}

// Reports an abort once. With signal 2 pending, the first call sets `aborting`, prints the notice
// and returns 2; later calls return 0, as does a call with no signal.
int noticeAbort(bool& aborting, std::ostream& err) {
    if (aborting) return 0;
    const int signal = abortRequested();
    if (!signal) return 0;
    aborting = true;
    writeLine(err,
              timePrefix() + QStringLiteral("Stopping the measurement (signal %1); a second Ctrl+C quits "
                                            "at once and may leave the output on.")
                                 .arg(signal));
    return signal;
}

// The returned function keeps references to both streams and to `failed`, so all three must
// outlive it. `failed` is only ever set to true here; the caller sets its starting value.
std::function<void(const QString&, bool)> fileMessages(std::ostream& out, std::ostream& err, bool& failed) {
    return [&out, &err, &failed](const QString& html, bool error) {
        writeLine(error ? err : out, timePrefix() + plainText(html));
        if (error) failed = true;
    };
}

void printMessageLine(std::ostream& out, const QString& html) {
    writeLine(out, timePrefix() + plainText(html));
}

int exitStatusOf(const models::RunOutcome& outcome) {
    switch (outcome.end) {
        case models::RunEnd::Completed:
            return ExitOk;
        case models::RunEnd::Stopped:
            return ExitAborted;
        case models::RunEnd::Fault:
            return ExitFailed;
    }
    // Reached only if `end` holds a value outside the three cases, which then counts as a failure.
    return ExitFailed;
}

void EventQueue::push(Event event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // The lock is already released here, so the waiting thread can take it as soon as it wakes.
    m_ready.notify_one();
}

std::deque<Event> EventQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once if events are already queued. After a timeout the deque returned is empty,
    // so callers must accept getting nothing.
    m_ready.wait_for(lock, timeout, [this] { return !m_events.empty(); });
    std::deque<Event> out;
    out.swap(m_events);
    return out;
}

}  // namespace sunvexa::cli::lifetime_run
