// What a station has still to send, between the threads that report (the measurement's,
// the front end's) and the publisher's own thread. Bounded, and never blocking a report
// for longer than a short lock: the latest status and each label's latest figures replace
// the ones before them, except that each change of the station's state is kept (up to
// 16), so a viewer hears every state a station went through; events (run start and end,
// alarms) wait in order; live points
// wait too, and when too many wait the oldest are dropped and counted. Events beyond
// their own bound are dropped oldest first as well, and counted apart.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace sunvexa::fleet {

// One message for the broker: topic, payload (JSON, UTF-8), QoS and the retained flag.
struct Message {
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
    std::uint64_t order = 0;  // events: the order they were queued in
};

// A live point of a pixel label, as its batch lists it.
struct LivePoint {
    QString label;
    QJsonObject point;
};

class Outbox {
public:
    explicit Outbox(std::size_t maxPoints = 20000, std::size_t maxEvents = 5000);

    // `change`: the station's state changed (kept); otherwise an update of the same state
    // (replacing the update before it).
    void setStatus(Message status, bool change = true);
    void addEvent(Message event);
    void addPoint(LivePoint point);
    void setFigures(const QString& label, QJsonObject figures);

    // --- The publisher's side ---
    // The statuses waiting, oldest first.
    std::deque<Message> takeStatuses();
    // The events waiting, oldest first; and back in front of the others, in their order,
    // those whose delivery was not confirmed before a connection was lost.
    std::deque<Message> takeEvents();
    void returnEvents(std::deque<Message> events);
    std::deque<LivePoint> takePoints();
    // Every label's latest figures when any changed since the last take (or all again after
    // `markFiguresChanged`, as after a reconnection).
    std::optional<std::map<QString, QJsonObject>> takeFigures();
    void markFiguresChanged();
    // Waits until something is queued or `timeoutMs` passed.
    void waitForWork(int timeoutMs);
    void wake();

    std::uint64_t pointsDropped() const;
    std::uint64_t eventsDropped() const;
    bool hasEvents() const;
    bool hasStatus() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::size_t m_maxPoints, m_maxEvents;
    std::deque<std::pair<Message, bool>> m_statuses;  // with whether each was a change
    std::deque<Message> m_events;
    std::deque<LivePoint> m_points;
    std::map<QString, QJsonObject> m_figures;
    bool m_figuresChanged = false;
    bool m_woken = false;
    std::uint64_t m_order = 0;
    std::uint64_t m_pointsDropped = 0, m_eventsDropped = 0;
};

}  // namespace sunvexa::fleet
