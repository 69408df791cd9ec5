/*
 * Runs a real mosquitto broker on a loopback port for the tests, and listens to what is published
 * on it. A `Broker` picks its port and writes its configuration when constructed; `start` then
 * launches the process and returns once the listener takes a connection, and `stop` or `kill` ends
 * and reaps it. Certificates are made with openssl on first use and shared by all brokers of the
 * program. A `Collector` subscribes through the program's own MQTT subscriber and stores the
 * messages under a mutex, so a test should wait for the subscription before it publishes and then
 * wait on what was heard.
 */
#include "broker_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "fleet/Topics.h"

namespace testsupport {

namespace {

// Runs a command to its end in `dir`. A tool that is not installed, crashes, exits non-zero or
// takes more than 30 s gives false alike.
bool runTool(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The test's authorities and the broker's certificate, made once per test program.
struct Certificates {
    QTemporaryDir dir;
    bool ok = false;
    Certificates() {
        const QString d = dir.path();
        // Arguments common to the three key requests: a new P-256 key, written without a
        // passphrase so that nothing prompts for one.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // Makes a self-signed authority as `name`.key and `name`.crt, valid for two days.
        auto ca = [&](const QString& name, const QString& subject) {
            return runTool(QStringLiteral("openssl"),
                           QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                               QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                           QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                           QStringLiteral("-days"), QStringLiteral("2"),
                                           QStringLiteral("-subj"), subject},
                           d);
        };
        QFile ext(d + QStringLiteral("/ext.cnf"));
        ok = ext.open(QIODevice::WriteOnly) &&
             ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\n") > 0;
        // Closing flushes the text to disk, which must happen before openssl reads the file below.
        ext.close();
        // The chain stops at the first failure, and its order matters: ca.crt and ca.key must
        // exist before they can sign server.csr. The "other" authority signs nothing here.
        ok = ok && ca(QStringLiteral("ca"), QStringLiteral("/CN=Sunvexa test lab CA")) &&
             ca(QStringLiteral("other"), QStringLiteral("/CN=Someone else's CA")) &&
             runTool(QStringLiteral("openssl"),
                     QStringList{QStringLiteral("req")} + ec +
                         QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                     QStringLiteral("-out"), QStringLiteral("server.csr"),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                     d) &&
             runTool(QStringLiteral("openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                      QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                      QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")},
                     d);
    }
};

// The function's static is built on the first call, so a program that never asks for TLS does not
// run openssl. Its folder lasts until the program exits.
Certificates& certificates() {
    static Certificates c;
    return c;
}

// A file that cannot be opened reads as empty, which lets `waitSaved` poll for one that does not
// exist yet.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True once something listens on the loopback port. The connection is closed at once, without any
// MQTT exchange.
bool takesConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Starts mosquitto from one thread that lasts as long as the test program: the broker is
// told to end (SIGTERM) when the thread that started it ends, so it never outlives the
// program, however the program ends, and a start from a short-lived thread (a run's) is
// not ended with that thread.
pid_t spawnBroker(const QByteArray& conf) {
    struct Spawner {
        std::mutex mutex;
        std::condition_variable changed;
        // `request` carries the configuration path to the thread and `answer` brings the process
        // id back. Both are guarded by `mutex`, and both sides wait on the same condition, hence
        // `notify_all`.
        std::optional<QByteArray> request;
        std::optional<pid_t> answer;
        Spawner() {
            std::thread([this] {
                std::unique_lock<std::mutex> lock(mutex);
                while (true) {
                    changed.wait(lock, [this] { return request.has_value(); });
                    // Copied out before the fork, so the child only has to pass a ready pointer to
                    // exec and allocates nothing.
                    const QByteArray path = *request;
                    request.reset();
                    const pid_t pid = ::fork();
                    // The child asks for SIGTERM on the death of its parent thread, a setting that
                    // survives the exec. If mosquitto cannot be executed it leaves with 127, which
                    // `start` then sees as a broker that ended.
                    if (pid == 0) {
                        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                        ::execlp("mosquitto", "mosquitto", "-c", path.constData(),
                                 static_cast<char*>(nullptr));
                        ::_exit(127);
                    }
                    // A failed fork is answered too, as -1, so the caller does not wait for ever.
                    answer = pid;
                    changed.notify_all();
                }
            }).detach();
        }
    };
    static Spawner* spawner = new Spawner;  // never destroyed: its thread runs to the end
    static std::mutex oneAtATime;
    // Held for the whole exchange. With one request and one answer slot, a second caller could
    // otherwise overwrite the request or take the other's process id.
    std::lock_guard<std::mutex> serial(oneAtATime);
    std::unique_lock<std::mutex> lock(spawner->mutex);
    // Clears the previous start's answer, which would otherwise satisfy the wait below at once.
    spawner->answer.reset();
    spawner->request = conf;
    spawner->changed.notify_all();
    spawner->changed.wait(lock, [] { return spawner->answer.has_value(); });
    return *spawner->answer;
}

}  // namespace

// Binds to port 0, for which the kernel picks an unused port, and reads the choice back. The
// socket is closed again so that mosquitto can bind the port itself. Gives 0 if the bind or the
// read fails.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Port and configuration are fixed here, once. A `start` after `stop` or `kill` therefore comes
// back on the same port and, with persistence on, with the same stored state.
Broker::Broker(BrokerOptions options) : m_options(std::move(options)), m_port(freeLoopbackPort()) {
    writeConfig();
}

// `stop` waits for the process to end, so the broker is gone before the members, `m_dir` among
// them, are destroyed.
Broker::~Broker() { stop(); }

QString Broker::caFile() { return certificates().dir.path() + QStringLiteral("/ca.crt"); }
// An authority that did not sign the broker's certificate: a client that verifies against it must
// refuse the connection.
QString Broker::otherCaFile() { return certificates().dir.path() + QStringLiteral("/other.crt"); }

void Broker::writeConfig() {
    const QString d = m_dir.path();
    // Started as root, mosquitto would switch to an unprivileged user, which could not write its
    // log and database into the private temporary folder; "user root" prevents that.
    QString conf = QStringLiteral("user root\nlog_dest file %1/broker.log\nlog_type all\n").arg(d);
    // With `autosave_on_changes` the interval counts changes instead of seconds, so 1 has the
    // database saved after every change. `waitSaved` relies on this.
    conf += m_options.persistence ? QStringLiteral(
                                        "persistence true\npersistence_location %1/\nautosave_interval 1\n"
                                        "autosave_on_changes true\n")
                                        .arg(d)
                                  : QStringLiteral("persistence false\n");
    conf += QStringLiteral("listener %1 127.0.0.1\n").arg(m_port);
    if (m_options.tls) {
        const QString c = certificates().dir.path();
        conf += QStringLiteral("cafile %1/ca.crt\ncertfile %1/server.crt\nkeyfile %1/server.key\n").arg(c);
    }
    if (m_options.passwords) {
        const QString file = d + QStringLiteral("/passwords");
        // `-c` creates the password file, replacing any that exists. The second call leaves it
        // out, as it would otherwise drop "station" and keep only "viewer".
        runTool(
            QStringLiteral("mosquitto_passwd"),
            {QStringLiteral("-c"), QStringLiteral("-b"), file, QStringLiteral("station"), STATION_PASSWORD},
            d);
        runTool(QStringLiteral("mosquitto_passwd"),
                {QStringLiteral("-b"), file, QStringLiteral("viewer"), VIEWER_PASSWORD}, d);
        conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file);
        if (!m_options.aclFile.isEmpty()) conf += QStringLiteral("acl_file %1\n").arg(m_options.aclFile);
    } else {
        conf += QStringLiteral("allow_anonymous true\n");
    }
    QFile f(d + QStringLiteral("/mosquitto.conf"));
    if (f.open(QIODevice::WriteOnly)) f.write(conf.toUtf8());
}

// Launches the broker and polls for up to 10 s until the listener accepts. On true the process
// runs and `m_pid` holds its id; on a failure after the launch it has been reaped and `m_pid` is
// 0.
bool Broker::start(QString* error) {
    if (m_options.tls && !certificates().ok) {
        if (error) *error = QStringLiteral("openssl could not make the test's certificates");
        return false;
    }
    const pid_t pid = spawnBroker(QFile::encodeName(m_dir.path() + QStringLiteral("/mosquitto.conf")));
    if (pid < 0) return false;
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (takesConnection(m_port)) return true;
        int status = 0;
        // A broker that ended early, on a bad configuration for example, is noticed here without
        // waiting out the 10 s. This `waitpid` has reaped it, so `m_pid` is cleared to keep `stop`
        // from signalling an id that may since belong to another process.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_pid = 0;
            if (error) *error = QStringLiteral("mosquitto ended at start: ") + log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // between connection attempts
    }
    if (error) *error = QStringLiteral("mosquitto's listener took no connection within 10 s: ") + log();
    stop();
    return false;
}

// SIGTERM lets mosquitto shut down in order and, with persistence on, save its state. Waiting for
// it frees the port for the next start; without a running broker the call does nothing.
void Broker::stop() {
    if (m_pid <= 0) return;
    ::kill(pid_t(m_pid), SIGTERM);
    int status = 0;
    ::waitpid(pid_t(m_pid), &status, 0);
    m_pid = 0;
}

// SIGKILL leaves the broker no chance to save, as in a crash or power cut. Only what is already in
// the database survives, so call `waitSaved` first for state that a restart must find.
void Broker::kill() {
    if (m_pid <= 0) return;
    ::kill(pid_t(m_pid), SIGKILL);
    int status = 0;
    ::waitpid(pid_t(m_pid), &status, 0);
    m_pid = 0;
}

sunvexa::fleet::LabSettings Broker::settings(const QString& user, const QString& password) const {
    sunvexa::fleet::LabSettings s;
    s.enabled = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = m_port;
    s.tls = m_options.tls;
    if (s.tls) s.caFile = caFile();
    s.username = user;
    s.password = password;
    s.station = QStringLiteral("bench-1");
    return s;
}

QString Broker::log() const {
    QFile f(m_dir.path() + QStringLiteral("/broker.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Polls the broker's database file until its raw bytes contain `holding`. The file is looked at
// before the clock, so even a timeout of 0 gets one look.
bool Broker::waitSaved(const QByteArray& holding, int timeoutMs) const {
    const QString db = m_dir.path() + QStringLiteral("/mosquitto.db");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!readFile(db).contains(holding)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // between looks for the file
    }
    return true;
}

Collector::Collector(const sunvexa::fleet::LabSettings& settings, const QString& filter,
                     const QString& durableId) {
    m_subscriber = std::make_unique<sunvexa::fleet::MqttSubscriber>(
        settings, QStringList{filter}, [this](const QString& topic, const QByteArray& payload) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A payload that is not a JSON object is kept with its topic and an empty object,
                // so the message still counts as heard.
                m_heard.push_back(Heard{topic, QJsonDocument::fromJson(payload).object()});
            }
            m_changed.notify_all();
        });
    // The session must be set before `start`, which begins connecting.
    if (!durableId.isEmpty()) m_subscriber->setDurableSession(durableId);
    m_subscriber->start();
}

// Call this before publishing: a broker does not pass on an earlier message to a new subscription
// unless it was retained.
bool Collector::waitSubscribed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_subscriber->subscribed()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling the subscription's flag
    }
    return true;
}

// `done` is tried at once, so messages already heard count, and again after each new one; the
// result is its last answer. It runs with `m_mutex` held, so it must use the list it is given:
// calling `heard`, `of` or `clear` from it would deadlock.
bool Collector::waitFor(const std::function<bool(const std::vector<Heard>&)>& done, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_heard); });
}

// Returns a copy, so the caller can go through it while further messages arrive.
std::vector<Collector::Heard> Collector::heard() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heard;
}

std::vector<QJsonObject> Collector::of(const QString& kind) const { return ofKind(heard(), kind); }

// Forgets what has been heard so far; a message still on its way is added afterwards.
void Collector::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.clear();
}

// Keeps the payloads in the order they were heard. Messages whose topic `splitTopic` does not
// accept are left out.
std::vector<QJsonObject> ofKind(const std::vector<Collector::Heard>& heard, const QString& kind) {
    std::vector<QJsonObject> out;
    for (const auto& h : heard) {
        sunvexa::fleet::TopicParts parts;
        if (sunvexa::fleet::splitTopic(h.topic, parts) && parts.kind == kind) out.push_back(h.payload);
    }
    return out;
}

}  // namespace testsupport
