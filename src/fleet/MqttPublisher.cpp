/*
 * Runs one thread that holds the connection to the broker and sends what the Outbox collects.
 * run() alternates between connecting, driving libmosquitto and sendWaiting(); the callbacks are
 * called from within mosquitto_loop on that same thread, so the pending messages need no lock. A
 * lost connection puts unconfirmed events back into the Outbox and is tried again after a growing
 * wait, whereas giveUp() ends all attempts. stop() sets a deadline, wakes the thread and joins it.
 */
#include "fleet/MqttPublisher.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "fleet/MqttSetup.h"

Q_LOGGING_CATEGORY(lcFleet, "fleet")

namespace sunvexa::fleet {

namespace {

// By the MQTT standard a broker drops a client after one and a half times this without traffic,
// here 15 s, and then publishes the will.
constexpr int kKeepAliveSeconds = 10;
// Seconds. The wait doubles with each failure: 0.5, 1, 2, 4, 8, and then stays at 8.
constexpr double kFirstBackoff = 0.5, kLongestBackoff = 8.0;
constexpr long long kPointBatchMs = 100;  // at most 10 batches a second, each label one message

// A steady clock, so setting the computer's time does not shift the deadlines and waits.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MqttPublisher* self(void* user) { return static_cast<MqttPublisher*>(user); }

QString notPublishing() { return QStringLiteral(": not publishing to the lab; the run goes on."); }

}  // namespace

// Messages handed to libmosquitto whose delivery is not confirmed yet (QoS 1: the broker's
// acknowledgement; QoS 0: written out). Only events (an order above 0) are queued again
// after a lost connection; the status and figures are sent afresh.
struct MqttPublisher::Pending {
    // Keyed by libmosquitto's message id. Despite the name it holds every message sent with QoS
    // above 0, figures included, until onPublish removes it.
    std::map<int, Message> events;
    // Kept so that a new connection can repeat the status when the Outbox holds no newer one.
    std::optional<Message> lastStatus;
};

// The topics read m_settings, not the parameter, which has been moved from; m_settings must
// therefore stay declared before m_topics.
MqttPublisher::MqttPublisher(LabSettings settings, Outbox& outbox, QByteArray will, Notice notice)
    : m_settings(std::move(settings)),
      m_outbox(outbox),
      m_will(std::move(will)),
      m_notice(std::move(notice)),
      m_topics{m_settings.stationName()},
      m_pending(std::make_unique<Pending>()) {
    initMosquittoLibrary();
}

// Joins the thread before the members it uses are destroyed; with no drain time, what still waits
// is not sent.
MqttPublisher::~MqttPublisher() { stop(0); }

void MqttPublisher::start() {
    // A second start() while the thread exists does nothing.
    if (m_thread.joinable()) return;
    m_quit = false;
    m_thread = std::thread([this] { run(); });
}

void MqttPublisher::stop(int drainMs) {
    if (!m_thread.joinable()) return;
    // Set before m_quit, because the thread looks at the deadline once it sees m_quit.
    m_drainUntilMs = nowMs() + drainMs;
    m_quit = true;
    // Without this the thread could sleep out its wait in waitForWork before it notices m_quit.
    m_outbox.wake();
    m_thread.join();
}

bool MqttPublisher::createClient() {
    // The process id keeps two programs with the same station name apart: a broker closes the
    // older connection when a second client comes with the same id.
    const QByteArray id = QStringLiteral("sunvexa-%1-%2")
                              .arg(m_topics.station)
                              .arg(QCoreApplication::applicationPid())
                              .toUtf8()
                              .left(200);
    // `true` asks for a clean session: the broker keeps nothing between connections, so sending
    // again is up to this class.
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq) return false;
    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* u, int rc) { self(u)->onConnect(rc); });
    mosquitto_disconnect_callback_set(m_mosq, [](mosquitto*, void* u, int rc) { self(u)->onDisconnect(rc); });
    mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* u, int mid) { self(u)->onPublish(mid); });
    mosquitto_log_callback_set(
        m_mosq, [](mosquitto*, void* u, int level, const char* t) { self(u)->onLog(level, t); });
    const QByteArray statusTopic = m_topics.status().toUtf8();
    // Must be set before connecting, since the will travels in the connect request. It is retained
    // on the status topic, so it replaces the last status there.
    mosquitto_will_set(m_mosq, statusTopic.constData(), int(m_will.size()), m_will.constData(), 1, true);
    if (const auto error = setUpClient(m_mosq, m_settings)) {
        giveUp(*error);
        return false;
    }
    return true;
}

void MqttPublisher::run() {
    while (true) {
        const long long now = nowMs();
        // While the broker is away drained() is false, so the loop goes on trying until the
        // deadline; after giving up there is nothing to wait for.
        if (m_quit && (drained() || now >= m_drainUntilMs || m_gaveUp)) break;
        if (!m_socketOpen && !m_gaveUp && now >= m_nextAttemptMs) tryConnect();
        if (m_socketOpen) {
            // Waits at most 25 ms for the network, which also bounds how long new work in the
            // Outbox lies before sendWaiting().
            const int rc = mosquitto_loop(m_mosq, 25, 1);
            if (rc != MOSQ_ERR_SUCCESS) lost(rc);
        } else {
            // Short sleeps keep the next attempt punctual: with 2000 ms left it waits 100, with 3
            // ms left it waits 5.
            const long long wait = m_gaveUp ? 200 : std::clamp(m_nextAttemptMs - nowMs(), 5LL, 100LL);
            m_outbox.waitForWork(int(wait));
            if (m_gaveUp) {  // nothing will go out: what waits is let go
                m_outbox.takeEvents();
                m_outbox.takePoints();
                m_outbox.takeStatuses();
            }
        }
        // An open socket is not enough: m_connected is set only when the broker has accepted the
        // station.
        if (m_connected) sendWaiting(false);
    }
    if (m_mosq) {
        if (m_socketOpen) mosquitto_disconnect(m_mosq);  // a goodbye: the will stays unsent
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    m_socketOpen = false;
    m_connected = false;
}

// Each attempt builds a new client, so the will, the callbacks and the set-up are applied afresh.
void MqttPublisher::tryConnect() {
    if (m_mosq) mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    if (!createClient()) return;
    const QByteArray host = m_settings.host.toUtf8();
    const int rc = mosquitto_connect(m_mosq, host.constData(), m_settings.port, kKeepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS) {
        m_socketOpen = true;  // the broker's answer comes through the loop
        return;
    }
    lost(rc);
}

void MqttPublisher::onConnect(int rc) {
    if (rc == 0) {
        m_connected = true;
        ++m_connections;
        m_backoff = kFirstBackoff;
        // Read before the flag is set below, to tell a return from the first connection.
        const bool again = m_everConnected;
        m_everConnected = true;
        qCInfo(lcFleet) << "Connected to the broker" << m_settings.describe();
        if (m_notice)
            m_notice(again ? QStringLiteral("Publishing to the lab again (%1).").arg(m_settings.describe())
                           : QStringLiteral("Publishing to the lab: %1.").arg(m_settings.describe()),
                     false);
        // Has to come before sendWaiting(), which publishes figures only when takeFigures() hands
        // some out.
        m_outbox.markFiguresChanged();
        sendWaiting(true);
        return;
    }
    const QString reason = QString::fromUtf8(mosquitto_connack_string(rc));
    // A refused login is final only before the first success; a station that was once accepted
    // keeps trying.
    if ((rc == 4 || rc == 5) && !m_everConnected) {
        giveUp(QStringLiteral("The broker %1 refused the station's user name or password (%2)")
                   .arg(m_settings.describe(), reason));
        return;
    }
    m_lastError = reason;
}

// Only stops the sending; putting events back and timing the next attempt are left to lost().
void MqttPublisher::onDisconnect(int) { m_connected = false; }

// Ids of QoS 0 messages arrive here too; they were not recorded, so erasing them does nothing.
void MqttPublisher::onPublish(int mid) { m_pending->events.erase(mid); }

void MqttPublisher::onLog(int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    const QString line = QString::fromUtf8(text);
    // libmosquitto's error lines say what failed in TLS; they never hold the credentials.
    if (line.contains(QLatin1String("SSL")) || line.contains(QLatin1String("certificate")))
        m_lastError = line;
}

void MqttPublisher::lost(int rc) {
    const bool wasConnected = m_connected;
    m_connected = false;
    m_socketOpen = false;
    // What the broker did not confirm goes out again after the next connection.
    std::deque<Message> unconfirmed;
    for (auto& [mid, message] : m_pending->events)
        if (message.order > 0) unconfirmed.push_back(std::move(message));
    // The next client numbers its messages anew, so an old id could be confirmed by mistake or
    // keep drained() false.
    m_pending->events.clear();
    m_outbox.returnEvents(std::move(unconfirmed));
    if (m_gaveUp) return;
    // A TLS failure before any connection points to the set-up and ends the attempts; later ones
    // are retried.
    if (rc == MOSQ_ERR_TLS && !m_everConnected) {
        giveUp(QStringLiteral(
                   "The broker %1 could not be trusted: its certificate was not verified with %2 (%3)")
                   .arg(m_settings.describe(),
                        m_settings.caFile.isEmpty() ? QStringLiteral("the system's authorities")
                                                    : QStringLiteral("'%1'").arg(m_settings.caFile),
                        m_lastError.isEmpty() ? QString::fromUtf8(mosquitto_strerror(rc)) : m_lastError));
        return;
    }
    // Uses the wait as it stands and doubles it afterwards: at 0.5 the next attempt comes after
    // 500 ms, the following wait is 1 s.
    m_nextAttemptMs = nowMs() + static_cast<long long>(m_backoff * 1000);
    if (wasConnected || !m_everConnected || m_lastError.isEmpty()) {
        const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                                 : QString::fromUtf8(mosquitto_strerror(rc));
        qCWarning(lcFleet) << "Broker" << m_settings.describe() << "unreachable:" << why;
        if (m_notice && (wasConnected || m_lastError.isEmpty()))
            m_notice(QStringLiteral(
                         "The lab's broker %1 is unreachable (%2); the station keeps what it has to send "
                         "and tries again.")
                         .arg(m_settings.describe(), why),
                     true);
        m_lastError = why;
    }
    m_backoff = std::min(m_backoff * 2, kLongestBackoff);
}

// Final for this object: nothing here clears m_gaveUp, and the thread lives on only to empty the
// Outbox until stop().
void MqttPublisher::giveUp(const QString& why) {
    m_gaveUp = true;
    m_connected = false;
    qCWarning(lcFleet).noquote() << why;
    if (m_notice) m_notice(why + notPublishing(), true);
}

// True means libmosquitto has taken the message, not that it arrived. On false the caller decides
// whether to put it back.
bool MqttPublisher::publish(const Message& message) {
    const QByteArray topic = message.topic.toUtf8();
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(message.payload.size()),
                                     message.payload.constData(), message.qos, message.retain);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    // QoS 0 is confirmed by being written, which may happen within the call above.
    if (message.qos > 0) m_pending->events.emplace(mid, message);
    return true;
}

// Sends in a fixed order: status, events, figures, points. `force` is for a new connection, where
// the broker may have replaced the retained status by the will, so the last status is repeated.
void MqttPublisher::sendWaiting(bool force) {
    std::deque<Message> statuses = m_outbox.takeStatuses();
    if (statuses.empty() && force && m_pending->lastStatus) statuses.push_back(*m_pending->lastStatus);
    for (const Message& status : statuses) {
        m_pending->lastStatus = status;
        if (!publish(status)) m_outbox.setStatus(status);
    }
    // Stops at the first event that cannot be sent and returns it with all after it, so no later
    // event overtakes it.
    std::deque<Message> events = m_outbox.takeEvents();
    while (!events.empty() && publish(events.front())) events.pop_front();
    if (!events.empty()) m_outbox.returnEvents(std::move(events));
    // Empty when there is nothing to send. All labels go into one message, because a retained
    // message replaces the one before it on its topic.
    if (auto figures = m_outbox.takeFigures()) {
        QJsonObject labels;
        for (const auto& [label, object] : *figures) labels.insert(label, object);
        const QJsonObject payload{{QStringLiteral("station"), m_topics.station},
                                  {QStringLiteral("labels"), labels}};
        publish(
            Message{m_topics.figures(), QJsonDocument(payload).toJson(QJsonDocument::Compact), 1, true, 0});
    }
    // Points that are not due stay in the Outbox for a later pass; when stopping, the interval is
    // ignored so the last ones still go out.
    if (m_quit || nowMs() - m_lastPointsMs >= kPointBatchMs) sendPoints();
}

// Points are sent with QoS 0 and not put back when publish() fails, so a gap in them is possible,
// unlike with events.
void MqttPublisher::sendPoints() {
    m_lastPointsMs = nowMs();
    std::deque<LivePoint> points = m_outbox.takePoints();
    if (points.empty()) return;
    // One batch per label, in the order the labels came.
    std::vector<std::pair<QString, QJsonArray>> batches;
    // Points of A, B, A become two batches: A with two points, then B with one.
    for (LivePoint& p : points) {
        auto it =
            std::find_if(batches.begin(), batches.end(), [&p](const auto& b) { return b.first == p.label; });
        if (it == batches.end()) it = batches.insert(batches.end(), {p.label, QJsonArray()});
        it->second.append(p.point);
    }
    // One count for the whole station, repeated in each label's message, so a reader must not add
    // them up.
    const double dropped = double(m_outbox.pointsDropped());
    for (const auto& [label, array] : batches) {
        const QJsonObject payload{{QStringLiteral("station"), m_topics.station},
                                  {QStringLiteral("label"), label},
                                  {QStringLiteral("dropped"), dropped},
                                  {QStringLiteral("points"), array}};
        publish(Message{m_topics.points(label), QJsonDocument(payload).toJson(QJsonDocument::Compact), 0,
                        false, 0});
    }
}

// Unconfirmed status and figures count as well, through the pending messages; points still waiting
// do not hold up the end.
bool MqttPublisher::drained() const {
    return m_connected && m_pending->events.empty() && !m_outbox.hasEvents() && !m_outbox.hasStatus();
}

}  // namespace sunvexa::fleet
