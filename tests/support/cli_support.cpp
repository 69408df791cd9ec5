/*
 * Lets tests run the command line in process, in a forked child, or beside a simulator started as
 * its own program. The usual path is a profile from writeProfile(), a SimBench supplying the
 * instrument context, and run(), which returns the exit status and both output streams as an
 * Outcome. To act in the middle of a run, a test wraps the context's opener with onCommand()
 * first, because the hooks sit on the connections that opener makes. Abort requests go through the
 * process-wide sunvexa::cli functions, not through the bench.
 */
#include "support/cli_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <atomic>
#include <csignal>
#include <sstream>

#include "kestrune/Connection.h"
#include "storage/IniFormat.h"
#include "storage/ProfileRestore.h"

namespace clitest {

// Its signature fits the `edit` parameter of writeProfile(), so it can be passed there by name.
// The values are text, as the profile file holds them.
void shortLifetimeRun(sunvexa::TextRecord& t) {
    const char* const values[][3] = {{"JV", "start_v", "0.0"},        {"JV", "end_v", "1.2"},
                                     {"JV", "inc_v", "0.1"},          {"DEVICE", "pixel_list", "[1, 2]"},
                                     {"LIFETIME", "duration", "0.5"}, {"LIFETIME", "interval", "10.0"}};
    for (const auto& v : values) t.section(v[0]).set(v[1], v[2]);
}

QString writeProfile(const QString& path, const QString& folder,
                     const std::function<void(sunvexa::TextRecord&)>& edit) {
    return writeProfile(path, folder, sunvexa::ProfileRestore::defaultCharacterisationRecord(), edit);
}

bool isReadingCommand(const QString& command) {
    return command.contains(QLatin1String("oneshot")) || command.contains(QLatin1String("measure"));
}

// The wait status tells three endings apart: signalled with SIGKILL when the n-th reading was
// reached (n counts from 1), exit code 0 when the run succeeded with fewer readings, and 3 when it
// returned another status.
int runKilledAtReading(const QStringList& args, int n, std::function<QDateTime()> now) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(120);
        // The bench is built after the fork, so the parent's objects take no part in the run.
        SimBench sim;
        sunvexa::cli::CliEnvironment env;
        env.instruments = sim.context;
        env.instruments.opener = onCommand(sim.context.opener, isReadingCommand, [n](int k) {
            // SIGKILL runs no destructors and flushes no buffers, so the files stay as a sudden
            // death leaves them. The n-th command itself has not been sent yet.
            if (k == n) ::kill(::getpid(), SIGKILL);
        });
        env.now = std::move(now);
        const Outcome o = run(args, env);
        ::_exit(o.status == 0 ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

QString writeMaxPowerPointProfile(const QString& path, const QString& folder,
                                  const std::function<void(sunvexa::TextRecord&)>& edit) {
    return writeProfile(path, folder, sunvexa::ProfileRestore::defaultMaxPowerPointRecord(), edit);
}

// The save folder and device are set before `edit` runs, so an edit can replace either of them.
// The other overloads only choose the initial record and end up here.
QString writeProfile(const QString& path, const QString& folder, sunvexa::SettingsRecord record,
                     const std::function<void(sunvexa::TextRecord&)>& edit) {
    record.section("SAVE").set("directory", folder);
    record.section("SAVE").set("device", QStringLiteral("Cell"));
    sunvexa::TextRecord text = sunvexa::TextRecord::fromSettings(record);
    if (edit) edit(text);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(sunvexa::ini::write(text));
    return path;
}

// One counter is shared by all connections of the returned opener. If the first connection sends
// three matching commands and a second one then sends another, the second reports 4, not 1. A new
// call of onCommand() starts again from zero.
kestrune::ConnectionOpener onCommand(kestrune::ConnectionOpener inner,
                                     std::function<bool(const QString&)> matches,
                                     std::function<void(int)> onNth) {
    struct Watching : kestrune::Connection {
        std::unique_ptr<kestrune::Connection> c;
        std::shared_ptr<std::atomic<int>> seen;
        std::function<bool(const QString&)> matches;
        std::function<void(int)> onNth;
        QString read(bool wait) override { return c->read(wait); }
        void close() override { c->close(); }
        void write(const QString& cmd) override {
            if (matches(cmd)) onNth(++*seen);
            c->write(cmd);
        }
    };
    auto seen = std::make_shared<std::atomic<int>>(0);
    // Everything is captured by copy, so the opener stays usable after this function has returned.
    return [=](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        auto conn = std::make_unique<Watching>();
        conn->c = inner(a, p);
        conn->seen = seen;
        conn->matches = matches;
        conn->onNth = onNth;
        return conn;
    };
}

// The command must match in full, unlike the substring test of isReadingCommand(). With n = 2 the
// first match passes, the second requests the abort and is still sent, and a third requests
// nothing more.
kestrune::ConnectionOpener abortAtCommand(kestrune::ConnectionOpener inner, const QString& command, int n) {
    return onCommand(
        std::move(inner), [command](const QString& cmd) { return cmd == command; },
        [n](int seen) {
            if (seen == n) sunvexa::cli::requestAbort(SIGINT);
        });
}

// The instrument and the context are both given the address of this bench's clock. Members are
// built in declaration order, so `clock` must stay declared first, then `instrument`, then
// `context`.
SimBench::SimBench(sim::SimConfig config)
    : instrument(std::make_shared<sim::Instrument>(config, &clock)),
      context{sim::inProcessOpener(instrument), &clock} {}

Outcome run(const QStringList& args, const sunvexa::cli::CliEnvironment& env, const std::string& input) {
    std::ostringstream out, err;
    std::istringstream in(input);
    Outcome o;
    o.status = sunvexa::cli::runCli(args, env, out, err, in);
    o.out = QString::fromStdString(out.str());
    o.err = QString::fromStdString(err.str());
    return o;
}

Outcome run(const QStringList& args, const kestrune::InstrumentContext& ctx, const std::string& input) {
    sunvexa::cli::CliEnvironment env;
    env.instruments = ctx;
    // An empty port list keeps the result independent of the serial ports of the machine running
    // the test.
    env.ports = [] { return QVector<TavrinDeviceFinder::SerialPortEntry>(); };
    return run(args, env, input);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An application object that already exists, a QApplication included, is kept. QCoreApplication
// holds references to argc and argv, so they must live as long as it does and are static too.
void ensureCoreApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_cli";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QString freeLoopbackAddress() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QString address =
            QStringLiteral("127.0.0.%1").arg(QRandomGenerator::global()->bounded(20, 251));
        // The probe closes at the end of its scope, which frees the port for the simulator but
        // also for others; SimProcess therefore tries again with a new address. After 50 failed
        // attempts the result is a null string.
        QTcpServer probe;
        if (probe.listen(QHostAddress(address), 8888)) return address;
    }
    return QString();
}

SimProcess::SimProcess(const QString& logPath, const QStringList& faults) {
    // An address another test took between the look and the bind: the next one.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        address = freeLoopbackAddress();
        process.start(
            kSim,
            QStringList{"--address", address, "--no-udp", "--max-seconds", "120", "--log", logPath} + faults);
        // The first output is taken as the sign that the simulator is up. The state is checked as
        // well, since a program that prints an error and exits also produces output.
        started = process.waitForStarted(5000) && process.waitForReadyRead(10000) &&
                  process.state() == QProcess::Running;
        // QProcess refuses to start while its previous program is running, so the failed one gets
        // time to end before the next attempt.
        if (!started) process.waitForFinished(5000);
    }
}

SimProcess::~SimProcess() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();  // signals this child by its own id
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

// Call this before the process starts, since a running program keeps the environment it was given.
// The copy of the system environment preserves the other variables.
void useTemporaryFolder(QProcess& process, const QString& tmp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("SUNVEXA_BROADCAST_ADDRESS", "127.255.255.255");
    process.setProcessEnvironment(env);
}

}  // namespace clitest

namespace {
// Whatever a test runs, the instrument search broadcasts on loopback only.
const bool kLoopbackBroadcast = [] {
    // This runs during static initialisation, before main(), so test bodies and the child
    // processes they start see the variable.
    qputenv("SUNVEXA_BROADCAST_ADDRESS", "127.255.255.255");
    return true;
}();
}  // namespace
