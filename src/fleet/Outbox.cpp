/*
 * Holds statuses, events, points and figures in separate stores under one mutex, so reporting
 * threads can add while one publisher takes. The take methods empty their store in one step,
 * except for figures, which stay and are only marked as taken. New statuses and events set m_woken
 * and notify the waiting publisher; points and figures are left for its next round. When a bounded
 * store overflows, its oldest entries go first.
 */
#include "fleet/Outbox.h"

#include <algorithm>
#include <chrono>

namespace sunvexa::fleet {

Outbox::Outbox(std::size_t maxPoints, std::size_t maxEvents)
    : m_maxPoints(maxPoints), m_maxEvents(maxEvents) {}

void Outbox::setStatus(Message status, bool change) {
    constexpr std::size_t kKeptChanges = 16;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a plain update at the back may be overwritten, never a change. For a change A
        // followed by updates B and C, the queue holds A and C. Updates count towards the 16 as
        // well, so a 17th entry pushes out the oldest.
        if (!m_statuses.empty() && !m_statuses.back().second && !change)
            m_statuses.back().first = std::move(status);
        else
            m_statuses.emplace_back(std::move(status), change);
        while (m_statuses.size() > kKeptChanges) m_statuses.pop_front();
        m_woken = true;
    }
    m_work.notify_one();
}

void Outbox::addEvent(Message event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbered under the lock, so the numbers follow the queue's order; returnEvents sorts by
        // them.
        event.order = ++m_order;
        m_events.push_back(std::move(event));
        while (m_events.size() > m_maxEvents) {
            m_events.pop_front();
            ++m_eventsDropped;
        }
        m_woken = true;
    }
    m_work.notify_one();
}

void Outbox::addPoint(LivePoint point) {
    // Points are sent in batches: the publisher takes them at its own pace, unwoken.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_points.push_back(std::move(point));
    while (m_points.size() > m_maxPoints) {
        m_points.pop_front();
        ++m_pointsDropped;
    }
}

void Outbox::setFigures(const QString& label, QJsonObject figures) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_figures[label] = std::move(figures);
    m_figuresChanged = true;
}

std::deque<Message> Outbox::takeStatuses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<Message> out;
    // Only the messages leave; the change flag matters just while they wait. The moved-from
    // entries are cleared under the same lock.
    for (auto& [status, change] : m_statuses) out.push_back(std::move(status));
    m_statuses.clear();
    return out;
}

std::deque<Message> Outbox::takeEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<Message> out;
    out.swap(m_events);
    return out;
}

// Returned events were taken before those now waiting were queued, so after sorting they belong at
// the front: 5 and 3 returned while 6 waits gives 3, 5, 6. If that exceeds the bound, the returned
// ones are the oldest and are dropped first.
void Outbox::returnEvents(std::deque<Message> events) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::sort(events.begin(), events.end(),
              [](const Message& a, const Message& b) { return a.order < b.order; });
    m_events.insert(m_events.begin(), std::make_move_iterator(events.begin()),
                    std::make_move_iterator(events.end()));
    while (m_events.size() > m_maxEvents) {
        m_events.pop_front();
        ++m_eventsDropped;
    }
}

std::deque<LivePoint> Outbox::takePoints() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::deque<LivePoint> out;
    out.swap(m_points);
    return out;
}

std::optional<std::map<QString, QJsonObject>> Outbox::takeFigures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_figuresChanged) return std::nullopt;
    m_figuresChanged = false;
    // A copy of all labels, not just the changed ones. The map is kept so that markFiguresChanged
    // can offer it again.
    return m_figures;
}

void Outbox::markFiguresChanged() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no figures yet the flag stays false, so takeFigures does not hand out an empty map.
    m_figuresChanged = !m_figures.empty();
}

void Outbox::waitForWork(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_woken remembers a notification sent while nobody was waiting, which the condition variable
    // alone would lose. It also guards against spurious wake-ups. Several reports may share one
    // wake-up, so the caller should look at every store afterwards.
    m_work.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_woken; });
    m_woken = false;
}

void Outbox::wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_work.notify_one();
}

std::uint64_t Outbox::pointsDropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pointsDropped;
}

std::uint64_t Outbox::eventsDropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventsDropped;
}

bool Outbox::hasEvents() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_events.empty();
}

bool Outbox::hasStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_statuses.empty();
}

}  // namespace sunvexa::fleet
