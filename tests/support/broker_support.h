// A Mosquitto broker of the test's own on a free loopback port: plain, with TLS (a CA and
// a server certificate made with openssl for the test), and with a password file made
// with mosquitto_passwd. It is ready once its listener takes a connection, and it is
// stopped (or killed) by its process id. And a subscriber that collects what it hears.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fleet/LabSettings.h"
#include "fleet/MqttSubscriber.h"

namespace testsupport {

struct BrokerOptions {
    bool tls = false;
    bool passwords = false;  // users "station" and "viewer", passwords below; no anonymous
    QString aclFile;         // an access list for the listener (with passwords)
    // Sessions and retained messages kept on disk after every change, so they outlive a
    // killed broker (see Broker::waitSaved).
    bool persistence = false;
};

inline const QString STATION_PASSWORD = QStringLiteral("station-secret-42");
inline const QString VIEWER_PASSWORD = QStringLiteral("viewer-secret-17");

class Broker {
public:
    explicit Broker(BrokerOptions options = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts the broker (again, on the same port) and waits until its listener takes a
    // connection (at most 10 s). False, with the reason in *error, when it did not.
    bool start(QString* error = nullptr);
    void stop();  // SIGTERM, and the process is waited for
    void kill();  // SIGKILL, and the process is waited for
    bool running() const { return m_pid > 0; }
    // With persistence: waits until the broker's save file holds `holding` (a client id,
    // a topic), so it outlives a kill.
    bool waitSaved(const QByteArray& holding, int timeoutMs = 15000) const;

    int port() const { return m_port; }
    // The authority that signed the broker's certificate, and one that did not.
    static QString caFile();
    static QString otherCaFile();
    // Settings of a client of this broker (TLS with caFile(); the user when given).
    sunvexa::fleet::LabSettings settings(const QString& user = QString(),
                                         const QString& password = QString()) const;
    QString log() const;

private:
    void writeConfig();
    BrokerOptions m_options;
    QTemporaryDir m_dir;
    int m_port = 0;
    long long m_pid = 0;
};

// A loopback port no one listens on at the moment.
int freeLoopbackPort();

// A subscriber of the whole tree that keeps every message it hears.
class Collector {
public:
    struct Heard {
        QString topic;
        QJsonObject payload;
    };
    // `durableId`: a session the broker keeps while the collector is away (see
    // MqttSubscriber::setDurableSession).
    explicit Collector(const sunvexa::fleet::LabSettings& settings,
                       const QString& filter = QStringLiteral("sunvexa/v1/#"),
                       const QString& durableId = QString());
    // Waits (at most `timeoutMs`) until the messages heard so far satisfy `done`.
    bool waitFor(const std::function<bool(const std::vector<Heard>&)>& done, int timeoutMs = 15000);
    // Waits until subscribed.
    bool waitSubscribed(int timeoutMs = 15000);
    std::vector<Heard> heard() const;
    // The messages of a topic's last level ("status", "run", ...), in order.
    std::vector<QJsonObject> of(const QString& kind) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Heard> m_heard;
    std::unique_ptr<sunvexa::fleet::MqttSubscriber> m_subscriber;
};

// The payloads of `heard` whose topic's kind (status, run, points, figures, alarms) is `kind`.
std::vector<QJsonObject> ofKind(const std::vector<Collector::Heard>& heard, const QString& kind);

}  // namespace testsupport
