// Helpers of the command-line tests: profile files in a temporary folder, in-process runs
// against the simulated instrument on a virtual clock, and a free loopback address.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/SettingsRecord.h"
#include "cli/Cli.h"
#include "kestrune/Connection.h"
#include "sim/Instrument.h"

namespace clitest {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// A profile file of the panels' initial values (save folder `folder`, device label
// "Cell"), changed by `edit` before it is written in the file form.
QString writeProfile(const QString& path, const QString& folder,
                     const std::function<void(sunvexa::TextRecord&)>& edit = {});
// The same with another tab's initial values (for example the Stabilised Current panels').
QString writeProfile(const QString& path, const QString& folder, sunvexa::SettingsRecord record,
                     const std::function<void(sunvexa::TextRecord&)>& edit = {});

// A short Lifetime run's panels: pixels 1 and 2 swept from 0 V to 1.2 V by 0.1 V, a pass
// every 10 min for half an hour.
void shortLifetimeRun(sunvexa::TextRecord& t);

// The same for a Max Power Point profile.
QString writeMaxPowerPointProfile(const QString& path, const QString& folder,
                                  const std::function<void(sunvexa::TextRecord&)>& edit = {});

// The simulated instrument and its in-process transport on a virtual clock.
struct SimBench {
    sunvexa::VirtualClock clock;
    std::shared_ptr<sim::Instrument> instrument;
    kestrune::InstrumentContext context;
    explicit SimBench(sim::SimConfig config = {});
};

Outcome run(const QStringList& args, const kestrune::InstrumentContext& ctx, const std::string& input = "");
Outcome run(const QStringList& args, const sunvexa::cli::CliEnvironment& env, const std::string& input = "");

// An opener whose connections call onNth(n) as a command `matches` takes is sent the n-th
// time (counted over every connection it opens), before the command goes out.
kestrune::ConnectionOpener onCommand(kestrune::ConnectionOpener inner,
                                     std::function<bool(const QString&)> matches,
                                     std::function<void(int)> onNth);
// A command that takes a reading ("oneshot" or "measure").
bool isReadingCommand(const QString& command);
// The command line run in a child process on the simulated instrument, killed (SIGKILL)
// as the n-th reading command ("oneshot" or "measure") is sent; the child's wait status.
// An alarm ends a child that hangs. `now` (null: the system's) is the command line's
// local time.
int runKilledAtReading(const QStringList& args, int n, std::function<QDateTime()> now = {});
// An opener that requests an abort, as Ctrl+C would, when `command` is sent the n-th time.
kestrune::ConnectionOpener abortAtCommand(kestrune::ConnectionOpener inner, const QString& command, int n);

// The whole content of a file ("" when missing).
QByteArray readAll(const QString& path);

// Creates the process's core application object once (network faces, processes).
void ensureCoreApplication();

// A loopback address 127.0.0.x (x from 20 to 250) on which nothing listens at TCP 8888
// yet, chosen at random so parallel tests rarely meet.
QString freeLoopbackAddress();

// Counts the commands holding `match` (the readings by default) on their way to the
// instrument and requests an abort, as Ctrl+C would, once `abortAt` of them have been sent.
struct AbortAfterReadings {
    std::shared_ptr<std::atomic<int>> readings = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> atAbort = std::make_shared<std::atomic<int>>(-1);
    QString match = QStringLiteral("oneshot");

    kestrune::ConnectionOpener wrap(kestrune::ConnectionOpener inner, int abortAt) const {
        struct Counting : kestrune::Connection {
            std::unique_ptr<kestrune::Connection> c;
            AbortAfterReadings owner;
            int abortAt;
            QString read(bool wait) override { return c->read(wait); }
            void close() override { c->close(); }
            void write(const QString& cmd) override {
                if (cmd.contains(owner.match) && ++*owner.readings == abortAt) {
                    *owner.atAbort = abortAt;
                    sunvexa::cli::requestAbort(SIGINT);
                }
                c->write(cmd);
            }
        };
        return [inner, owner = *this, abortAt](const QString& a,
                                               int p) -> std::unique_ptr<kestrune::Connection> {
            auto conn = std::make_unique<Counting>();
            conn->c = inner(a, p);
            conn->owner = owner;
            conn->abortAt = abortAt;
            return conn;
        };
    }
};

// The programs as built.
inline const QString kCli = QStringLiteral(SUNVEXA_BINARY_DIR "/cli/sunvexa-cli");
inline const QString kSim = QStringLiteral(SUNVEXA_BINARY_DIR "/sim/sunvexa-sim");

// One sunvexa-sim on its own loopback address, ended when the test ends.
class SimProcess {
public:
    explicit SimProcess(const QString& logPath, const QStringList& faults = {});
    ~SimProcess();
    QString address;
    QProcess process;
    bool started = false;
};

// The program with its log file in `tmp`, never in the user's temporary folder.
void useTemporaryFolder(QProcess& process, const QString& tmp);

}  // namespace clitest
