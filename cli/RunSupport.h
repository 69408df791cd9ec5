// What the "run" commands share: their options, the profile read as the tab's panels
// restore it, the instrument (given or the first one found), the queue through which
// the measurement thread hands its reports to the printing thread, message lines with
// the local time, and exit statuses.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "cli/Commands.h"
#include "models/Callbacks.h"
#include "models/ChannelControl.h"
#include "models/RunOutcome.h"

namespace sunvexa::cli::lifetime_run {

struct RunOptions {
    QString profile;
    QString address;
    bool yes = false;
    bool saveOnAbort = true;  // characterisation only ("--no-save-on-abort")
};

// Reads "--profile FILE", "--address ADDR", "--yes", "--help" and the command's extra
// flags. Returns the exit status when the command ends here (help shown, bad usage).
std::optional<int> parseRunOptions(const QStringList& args, const QString& measurement, const char* help,
                                   const QStringList& extraFlags, RunOptions& options, Arguments& parsed,
                                   std::ostream& out, std::ostream& err);

// Writes the message to standard error; logs the traceback when one is given.
void reportFailure(std::ostream& err, const QString& message, const CapturedFailure* captured = nullptr);

// The profile at `path` restored onto `record` (the panels' initial record). Returns
// ExitUsage after reporting a missing or unusable profile.
std::optional<int> loadRunProfile(const QString& path, SettingsRecord& record,
                                  const std::function<void(SettingsRecord&, const TextRecord&)>& restore,
                                  std::ostream& err);

// Puts the instrument's address into the record's SYSTEM section: the one given, or the
// first instrument discovery finds (announced on `out`). Returns the exit status when
// there is none.
std::optional<int> resolveInstrument(const RunOptions& options, const CliEnvironment& env,
                                     SettingsRecord& record, std::ostream& out, std::ostream& err);

// What comes between the profile and the run: the settings refused by the engine
// (checkSettings throws their message; ExitUsage), the instrument (resolveInstrument),
// an abort requested meanwhile (ExitAborted). Returns the exit status when the run
// cannot begin.
std::optional<int> prepareRun(const std::function<void(const SettingsRecord&)>& checkSettings,
                              const RunOptions& options, const CliEnvironment& env, SettingsRecord& record,
                              std::ostream& out, std::ostream& err);

// Announces a pending abort once (on `err`) and sets `aborting`; returns the signal when
// it has just been noticed, else 0.
int noticeAbort(bool& aborting, std::ostream& err);

// The message sink of a run's result files: lines with the local time, red ones on
// `err` (and `failed` set).
std::function<void(const QString&, bool)> fileMessages(std::ostream& out, std::ostream& err, bool& failed);

// One message of the measurement as a terminal line: "14:05: text" (rich text made plain).
void printMessageLine(std::ostream& out, const QString& html);

// The exit status of a run from how it ended.
int exitStatusOf(const models::RunOutcome& outcome);

// What the measurement thread and the input reader hand to the run loop, in order.
struct Event {
    enum Kind { Message, Switch, Data, Done, Line, EndOfInput } kind;
    QString text;
    int pixel = 0;
    DataMap data;
};

class EventQueue {
public:
    void push(Event event);
    // Waits up to `timeout` for events and takes all that are queued.
    std::deque<Event> take(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Event> m_events;
};

// Runs fn on its own thread; a failure it throws is kept in `failure`; Done is queued
// when it returns either way.
std::thread startEngine(const std::function<void()>& fn, std::shared_ptr<EventQueue> queue,
                        std::optional<CapturedFailure>& failure);

// The callbacks every run starts from: each report of the engine first looks at the
// abort request (so it lands at the next one whatever the printing thread is doing);
// messages are queued for printing; data and next-label reports only look.
Callbacks runCallbacks(models::ChannelControl& engine, std::shared_ptr<EventQueue> queue);

}  // namespace sunvexa::cli::lifetime_run
