/*
 * Runs a libmosquitto client that subscribes to the given filters and passes messages on through a
 * callback. start() creates the client, registers the callbacks with `this` as user data, connects
 * and starts the network thread; from then on the on... methods run there. A successful onConnect
 * sends the subscriptions, the broker's answer sets m_subscribed, and a disconnection clears it.
 * stop() undoes all this and is also called by the destructor, so the owner's callbacks must stay
 * usable until it returns.
 */
#include "fleet/MqttSubscriber.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#include "fleet/MqttSetup.h"

namespace sunvexa::fleet {

namespace {

// The user pointer is the `this` given to mosquitto_new, which makes the cast back valid.
MqttSubscriber* self(void* user) { return static_cast<MqttSubscriber*>(user); }

}  // namespace

MqttSubscriber::MqttSubscriber(LabSettings settings, QStringList filters, OnMessage onMessage, Notice notice)
    : m_settings(std::move(settings)),
      m_filters(std::move(filters)),
      m_onMessage(std::move(onMessage)),
      m_notice(std::move(notice)) {
    // The library has to be initialised before start() calls mosquitto_new.
    initMosquittoLibrary();
}

MqttSubscriber::~MqttSubscriber() { stop(); }

bool MqttSubscriber::start(bool firstConnectionNow) {
    static std::atomic<int> counter{0};
    // A broker drops an older client when another connects under the same id, so the process id
    // and a counter keep them apart: the second viewer in process 4711 becomes
    // "sunvexa-view-4711-2".
    const QByteArray id = m_durableId.isEmpty() ? QStringLiteral("sunvexa-view-%1-%2")
                                                      .arg(QCoreApplication::applicationPid())
                                                      .arg(++counter)
                                                      .toUtf8()
                                                : m_durableId.toUtf8();
    // The second argument asks for a clean session: true for a generated id, false for a durable
    // one, so the broker keeps its subscriptions between connections.
    m_mosq = mosquitto_new(id.constData(), m_durableId.isEmpty(), this);
    if (!m_mosq) return false;
    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* u, int rc) { self(u)->onConnect(rc); });
    mosquitto_subscribe_callback_set(
        m_mosq, [](mosquitto*, void* u, int, int, const int*) { self(u)->onSubscribe(); });
    mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* u, const mosquitto_message* m) {
        self(u)->onMessage(m->topic, m->payload, m->payloadlen);
    });
    mosquitto_log_callback_set(
        m_mosq, [](mosquitto*, void* u, int level, const char* t) { self(u)->onLog(level, t); });
    mosquitto_disconnect_callback_set(m_mosq, [](mosquitto*, void* u, int rc) { self(u)->onDisconnect(rc); });
    mosquitto_reconnect_delay_set(m_mosq, 1, 8, true);
    // Credentials and TLS have to be in place before either connect call below. On failure m_mosq
    // stays set, and stop() destroys it.
    if (const auto error = setUpClient(m_mosq, m_settings)) {
        if (m_notice) m_notice(*error + QLatin1Char('.'), true);
        return false;
    }
    const QByteArray host = m_settings.host.toUtf8();
    if (firstConnectionNow) {
        const int rc = mosquitto_connect(m_mosq, host.constData(), m_settings.port, 10);
        // MOSQ_ERR_ERRNO means the cause is in errno, so it is read here before other calls can
        // change it; other codes have their own text.
        if (rc != MOSQ_ERR_SUCCESS) {
            if (m_notice)
                m_notice(QStringLiteral("The broker %1 cannot be reached (%2).")
                             .arg(m_settings.describe(), rc == MOSQ_ERR_ERRNO
                                                             ? QString::fromLocal8Bit(strerror(errno))
                                                             : QString::fromUtf8(mosquitto_strerror(rc))),
                         true);
            return false;
        }
    } else {
        // This only prepares the connection; the thread started below makes it, so the caller does
        // not wait for the network.
        mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, 10);
    }
    m_running = mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
    return m_running;
}

// The order matters: say goodbye, end the network thread, then destroy the client, since a
// callback could otherwise run on a freed one. A second call finds m_mosq null and returns; after
// a failed start there is no thread to end, only the client to destroy.
void MqttSubscriber::stop() {
    if (!m_mosq) return;
    if (m_running) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
    }
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_running = false;
    m_subscribed = false;
}

void MqttSubscriber::onConnect(int rc) {
    if (rc != 0) {
        if (m_notice)
            m_notice(QStringLiteral("The broker %1 refused the viewer (%2).")
                         .arg(m_settings.describe(), QString::fromUtf8(mosquitto_connack_string(rc))),
                     true);
        return;
    }
    // Lets onDisconnect report the next loss again.
    m_toldLost = false;
    // Subscribing here, not in start(), renews the filters on every reconnection; a clean session
    // has forgotten them.
    for (const QString& filter : m_filters) {
        const QByteArray f = filter.toUtf8();
        mosquitto_subscribe(m_mosq, nullptr, f.constData(), 1);
    }
    if (m_notice) m_notice(QStringLiteral("Connected to %1.").arg(m_settings.describe()), false);
}

void MqttSubscriber::onSubscribe() { m_subscribed = true; }

// libmosquitto frees the message after the callback, so topic and payload are copied. The payload
// carries no terminator to rely on, hence the explicit length.
void MqttSubscriber::onMessage(const char* topic, const void* payload, int length) {
    if (m_onMessage)
        m_onMessage(QString::fromUtf8(topic), QByteArray(static_cast<const char*>(payload), length));
}

void MqttSubscriber::onLog(int level, const char* text) {
    // Kept for onDisconnect, which adds it to its notice as the reason.
    if (level == MOSQ_LOG_ERR && text) m_lastError = QString::fromUtf8(text);
}

void MqttSubscriber::onDisconnect(int rc) {
    m_subscribed = false;
    // rc 0 is the goodbye from stop() and needs no notice. Otherwise one loss is told once, until
    // a connection is accepted again.
    if (rc == 0 || m_toldLost) return;
    m_toldLost = true;
    if (m_notice)
        m_notice(QStringLiteral("Lost the broker %1%2; trying again.")
                     .arg(m_settings.describe(),
                          m_lastError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_lastError)),
                 true);
}

}  // namespace sunvexa::fleet
