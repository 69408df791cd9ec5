// A read-only client of the lab's broker: subscribes to topic filters and hands every
// message to its owner, on libmosquitto's own network thread. It reconnects by itself
// (1 s doubling to 8 s) and subscribes again; it never publishes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "fleet/LabSettings.h"

struct mosquitto;

namespace sunvexa::fleet {

class MqttSubscriber {
public:
    using OnMessage = std::function<void(const QString& topic, const QByteArray& payload)>;
    // A line for the log and the viewer (`problem`: no data can come); never credentials.
    using Notice = std::function<void(const QString& text, bool problem)>;

    MqttSubscriber(LabSettings settings, QStringList filters, OnMessage onMessage, Notice notice = {});
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Before start: keep the subscription on the broker under this client id while the
    // viewer is away (QoS 1 messages wait for it), instead of a new session each time.
    void setDurableSession(const QString& clientId) { m_durableId = clientId; }
    // Starts connecting; false (after a notice) when the client cannot be set up.
    // `firstConnectionNow`: the first connection is made before returning (the command
    // line), and false is returned when the broker cannot be reached; otherwise it is made
    // on the client's thread (the window).
    bool start(bool firstConnectionNow = false);
    void stop();
    bool subscribed() const { return m_subscribed; }

    // Called by libmosquitto on its thread.
    void onConnect(int rc);
    void onSubscribe();
    void onMessage(const char* topic, const void* payload, int length);
    void onLog(int level, const char* text);
    void onDisconnect(int rc);

private:
    LabSettings m_settings;
    QStringList m_filters;
    OnMessage m_onMessage;
    Notice m_notice;
    mosquitto* m_mosq = nullptr;
    std::atomic<bool> m_subscribed{false};
    std::atomic<bool> m_running{false};
    bool m_toldLost = false;
    QString m_lastError;
    QString m_durableId;
};

}  // namespace sunvexa::fleet
