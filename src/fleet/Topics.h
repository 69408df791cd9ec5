// The topic tree a station publishes (docs/fleet-topics.md), version 1:
//   sunvexa/v1/<station>/status            retained, QoS 1; the broker's last will: offline
//   sunvexa/v1/<station>/run               run start and end events, QoS 1
//   sunvexa/v1/<station>/points/<label>    live points in batches, QoS 0
//   sunvexa/v1/<station>/figures           every label's latest figures, retained, QoS 1
//   sunvexa/v1/<station>/alarms            alarms, QoS 1
#pragma once

#include <QString>

namespace sunvexa::fleet {

inline const QString TOPIC_ROOT = QStringLiteral("sunvexa/v1");

struct Topics {
    QString station;  // already a safe topic level

    QString base() const { return TOPIC_ROOT + QLatin1Char('/') + station; }
    QString status() const { return base() + QStringLiteral("/status"); }
    QString run() const { return base() + QStringLiteral("/run"); }
    QString points(const QString& label) const;
    QString figures() const { return base() + QStringLiteral("/figures"); }
    QString alarms() const { return base() + QStringLiteral("/alarms"); }
};

// What a topic of the tree is: its station and kind ("status", "run", "points",
// "figures", "alarms") and for points the label. False for a topic outside the tree.
struct TopicParts {
    QString station, kind, label;
};
bool splitTopic(const QString& topic, TopicParts& parts);

}  // namespace sunvexa::fleet
