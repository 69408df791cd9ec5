/*
 * Builds the topic for a label's points and takes received topics apart again.
 */
#include "fleet/Topics.h"

#include <QStringList>

#include "fleet/LabSettings.h"

namespace sunvexa::fleet {

QString Topics::points(const QString& label) const {
    return base() + QStringLiteral("/points/") + topicLevel(label);
}

// "sunvexa/v1/lab1/points/A" gives station "lab1", kind "points" and label "A". A fifth level is
// accepted only as a non-empty label under "points"; `parts` may be filled even when false is
// returned.
bool splitTopic(const QString& topic, TopicParts& parts) {
    const QStringList levels = topic.split(QLatin1Char('/'));
    if (levels.size() < 4 || levels[0] != QLatin1String("sunvexa") || levels[1] != QLatin1String("v1"))
        return false;
    parts.station = levels[2];
    parts.kind = levels[3];
    parts.label = levels.size() == 5 && parts.kind == QLatin1String("points") ? levels[4] : QString();
    return levels.size() == 4 || !parts.label.isEmpty();
}

}  // namespace sunvexa::fleet
