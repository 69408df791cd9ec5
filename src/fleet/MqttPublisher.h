// The station's connection to the broker (libmosquitto), on a thread of its own: it takes
// what the Outbox holds and sends it, so a report of the measurement only ever waits for
// the Outbox's lock. The broker's last will sets the station's status to "offline"
// (retained) when the connection drops without a goodbye. A lost or refused connection is
// tried again with a back-off (0.5 s doubling to 8 s); events whose delivery the broker
// has not confirmed (QoS 1) go out again after a reconnection, the latest status and
// figures are sent again. A refusal that another try cannot mend (the user name or
// password refused, the broker's certificate not trusted) on the first connection is said
// once and publishing ends; the run goes on.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "fleet/LabSettings.h"
#include "fleet/Outbox.h"
#include "fleet/Topics.h"

struct mosquitto;

namespace sunvexa::fleet {

class MqttPublisher {
public:
    // What the publisher tells its owner, on its own thread: a line for the log and the
    // operator (`problem`: publishing is impaired). Never holds credentials.
    using Notice = std::function<void(const QString& text, bool problem)>;

    // `will`: the status payload the broker publishes when the station vanishes.
    MqttPublisher(LabSettings settings, Outbox& outbox, QByteArray will, Notice notice = {});
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    void start();
    // Sends what waits (status, events, figures) for at most `drainMs`, then says goodbye
    // (the will is not published) and ends the thread.
    void stop(int drainMs = 3000);

    bool connected() const { return m_connected; }
    bool gaveUp() const { return m_gaveUp; }
    std::uint64_t connections() const { return m_connections; }
    const Topics& topics() const { return m_topics; }

    // Called by libmosquitto on the publisher's thread.
    void onConnect(int rc);
    void onDisconnect(int rc);
    void onPublish(int mid);
    void onLog(int level, const char* text);

private:
    void run();
    bool createClient();
    void tryConnect();
    void lost(int rc);
    void sendWaiting(bool force);
    void sendPoints();
    bool publish(const Message& message);
    bool drained() const;
    void giveUp(const QString& why);

    struct Pending;
    LabSettings m_settings;
    Outbox& m_outbox;
    QByteArray m_will;
    Notice m_notice;
    Topics m_topics;
    mosquitto* m_mosq = nullptr;
    std::unique_ptr<Pending> m_pending;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_gaveUp{false};
    std::atomic<std::uint64_t> m_connections{0};
    std::atomic<long long> m_drainUntilMs{0};
    bool m_socketOpen = false;
    bool m_everConnected = false;
    double m_backoff = 0.5;
    long long m_nextAttemptMs = 0;
    long long m_lastPointsMs = 0;
    QString m_lastError;
};

}  // namespace sunvexa::fleet
