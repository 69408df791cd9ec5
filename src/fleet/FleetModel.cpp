/*
 * Folds the messages that stations publish into one row and one set of live points per station.
 * take() parses a message, then takes the mutex and hands the object to the helper for its topic
 * kind; the helpers take no lock themselves and rely on that one. rows() and points() hand out
 * copies made under the same mutex, so a reader can keep them while messages go on arriving. The
 * text table is built from such copies by static functions that touch no shared state; headers()
 * and cells() must keep the same columns in the same order.
 */
#include "fleet/FleetModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "fleet/Topics.h"
#include "models/RunProgress.h"
#include "storage/RunSidecar.h"

namespace sunvexa::fleet {

namespace {

// Tries "updated" first, then "time"; a missing or unreadable text gives an invalid date and the
// next key is tried. The result is capped at `at`, so a station whose clock runs ahead is not
// shown as heard in the future.
QDateTime heardAt(const QJsonObject& p, const QDateTime& at) {
    // A retained message says when the station sent it; a live one is heard now.
    for (const char* key : {"updated", "time"}) {
        const QDateTime t = QDateTime::fromString(p.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
        if (t.isValid()) return std::min(t, at);
    }
    return at;
}

// A time later than now counts as 0 s. Minutes are cut, not rounded: 150 s gives "2 min ago". From
// 3600 s on the local date and time are shown instead.
QString since(const QDateTime& then, const QDateTime& now) {
    if (!then.isValid()) return QStringLiteral("–");
    const qint64 s = std::max<qint64>(0, then.secsTo(now));
    if (s < 60) return QStringLiteral("%1 s ago").arg(s);
    if (s < 3600) return QStringLiteral("%1 min ago").arg(s / 60);
    return then.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

}  // namespace

// The order of the tests decides. A lost station has the state "offline" too, so vanished must
// come first, and a stopping run with alarms gives 1, not 2. Alarms left from a finished run do
// not lift an idle station, which stays at 4.
int StationRow::attention() const {
    if (vanished) return 0;
    if (alarms > 0 && state != QLatin1String("offline") && state != QLatin1String("idle")) return 1;
    if (state == QLatin1String("stopping")) return 2;
    if (state == QLatin1String("running")) return 3;
    if (state == QLatin1String("idle")) return 4;
    return 5;
}

QJsonObject StationRow::toJson() const {
    // Serves both the int and the double optionals; an empty one is written as null, so its key is
    // present either way.
    const auto orNull = [](const auto& v) {
        return v ? QJsonValue(double(*v)) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{{QStringLiteral("station"), station},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("vanished"), vanished},
                       {QStringLiteral("mode"), mode},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("progress"), orNull(progress)},
                       {QStringLiteral("seconds_left"), orNull(secondsLeft)},
                       {QStringLiteral("expected_end"), expectedEnd},
                       {QStringLiteral("efficiency"), orNull(efficiency)},
                       {QStringLiteral("efficiency_label"), efficiencyLabel},
                       {QStringLiteral("alarms"), alarms},
                       {QStringLiteral("last_alarm"), lastAlarm},
                       {QStringLiteral("last_heard"), isoTime(lastHeard)},
                       {QStringLiteral("version"), version}};
}

bool FleetModel::take(const QString& topic, const QByteArray& payload, const QDateTime& at) {
    TopicParts parts;
    if (!splitTopic(topic, parts)) return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject p = document.object();
    // Taken only after the payload has parsed, so a broken message changes no row and holds up no
    // reader.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Makes the row at a station's first message of whatever kind; until a status comes, its state
    // is empty.
    StationRow& row = m_rows[parts.station];
    row.station = parts.station;
    // A retained message may carry an older time than one already taken; the maximum keeps the row
    // from going back.
    row.lastHeard = std::max(row.lastHeard.isValid() ? row.lastHeard : QDateTime(), heardAt(p, at));
    if (parts.kind == QLatin1String("status")) {
        takeStatus(row, p);
    } else if (parts.kind == QLatin1String("figures")) {
        takeFigures(row, p);
    } else if (parts.kind == QLatin1String("alarms")) {
        row.lastAlarm = p.value(QStringLiteral("message")).toString();
        ++row.alarms;
    } else if (parts.kind == QLatin1String("points")) {
        takePoints(parts.station, parts.label, p);
        // Points are kept beside the rows, not in them, so they are not reported as a change of
        // the table.
        return false;
    } else if (parts.kind == QLatin1String("run") &&
               p.value(QStringLiteral("event")) == QLatin1String("start")) {
        // A new run starts without alarms or points; the efficiency stays until new figures
        // replace it.
        row.alarms = 0;
        row.lastAlarm.clear();
        m_points.erase(parts.station);
    }
    return true;
}

void FleetModel::takeStatus(StationRow& row, const QJsonObject& p) {
    row.state = p.value(QStringLiteral("state")).toString();
    // The last will carries a reason; the offline status of an orderly shutdown has none.
    row.vanished = row.state == QLatin1String("offline") && p.contains(QStringLiteral("reason"));
    row.version = p.value(QStringLiteral("version")).toString(row.version);
    // A station names the mode only while a run is running or stopping. Otherwise the last mode
    // and label stay in the row, and cells() hides them.
    const bool inRun = p.contains(QStringLiteral("mode"));
    if (inRun) {
        row.mode = p.value(QStringLiteral("mode")).toString();
        row.label = p.value(QStringLiteral("label")).toString();
        // take() counts alarm messages one by one, and the published count makes up for missed
        // ones. With 1 counted and 3 published the row goes to 3; a lower published count never
        // reduces it.
        row.alarms = std::max(row.alarms, p.value(QStringLiteral("alarms")).toInt());
    }
    const QJsonValue progress = p.value(QStringLiteral("progress"));
    // A null or missing number empties the field, so the last run's estimate does not linger.
    row.progress = progress.isDouble() ? std::optional<int>(progress.toInt()) : std::nullopt;
    const QJsonValue left = p.value(QStringLiteral("seconds_left"));
    row.secondsLeft = left.isDouble() ? std::optional<double>(left.toDouble()) : std::nullopt;
    row.expectedEnd = p.value(QStringLiteral("expected_end")).toString();
}

void FleetModel::takeFigures(StationRow& row, const QJsonObject& p) {
    const QJsonObject labels = p.value(QStringLiteral("labels")).toObject();
    QString latest;
    for (auto it = labels.begin(); it != labels.end(); ++it) {
        const QJsonObject f = it.value().toObject();
        // A pixel without a determined PCE, or a label with tracking figures only, must not
        // replace the efficiency shown.
        if (!f.value(QStringLiteral("pce")).isDouble()) continue;
        const QString updated = f.value(QStringLiteral("updated")).toString();
        // The times are compared as texts, which gives time order for ISO texts of the same form
        // and offset. With "3" updated at 10:00:05 and "3 Reverse" at 10:00:09, the row shows "3
        // Reverse". On equal times the later key wins.
        if (latest.isEmpty() || updated >= latest) {
            latest = updated;
            row.efficiency = f.value(QStringLiteral("pce")).toDouble();
            row.efficiencyLabel = it.key();
        }
    }
}

void FleetModel::takePoints(const QString& station, const QString& label, const QJsonObject& p) {
    std::vector<LivePointRow>& points = m_points[station][label];
    for (const QJsonValue& v : p.value(QStringLiteral("points")).toArray()) {
        const QJsonObject point = v.toObject();
        // Holds and tracking send the elapsed time along with the voltage, so "elapsed" has to be
        // looked for first; sweeps have only "v".
        const bool timed = point.contains(QStringLiteral("elapsed"));
        points.push_back(
            LivePointRow{point.value(timed ? QStringLiteral("elapsed") : QStringLiteral("v")).toDouble(),
                         point.value(QStringLiteral("j")).toDouble()});
    }
    // Drops the oldest points from the front: with a limit of 5000 and 5003 held, the first 3 go.
    if (points.size() > m_pointsPerLabel)
        points.erase(points.begin(), points.begin() + std::ptrdiff_t(points.size() - m_pointsPerLabel));
}

std::vector<StationRow> FleetModel::rows() const {
    std::vector<StationRow> out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [name, row] : m_rows) out.push_back(row);
    }
    // Sorted on the copy, after the lock is released. The map gives the rows by station name, and
    // the stable sort keeps that order among rows of equal attention.
    std::stable_sort(out.begin(), out.end(),
                     [](const StationRow& a, const StationRow& b) { return a.attention() < b.attention(); });
    return out;
}

std::map<QString, std::vector<LivePointRow>> FleetModel::points(const QString& station) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up with find(), as operator[] would add an entry for an unknown station; such a
    // station gives an empty map.
    const auto it = m_points.find(station);
    return it == m_points.end() ? std::map<QString, std::vector<LivePointRow>>() : it->second;
}

QStringList FleetModel::headers() {
    return {QStringLiteral("Station"),    QStringLiteral("State"),    QStringLiteral("Mode"),
            QStringLiteral("Label"),      QStringLiteral("Progress"), QStringLiteral("Time left"),
            QStringLiteral("Efficiency"), QStringLiteral("Alarms"),   QStringLiteral("Last heard")};
}

QStringList FleetModel::cells(const StationRow& row, const QDateTime& now) {
    // The row may still hold the mode and label of a finished run, so the run's columns are filled
    // by state, not by what the row contains.
    const bool inRun = row.state == QLatin1String("running") || row.state == QLatin1String("stopping");
    const QString state = row.vanished ? QStringLiteral("offline (lost)") : row.state;
    QString alarms = row.alarms ? QString::number(row.alarms) : QStringLiteral("–");
    if (row.alarms && !row.lastAlarm.isEmpty()) alarms += QStringLiteral(": ") + row.lastAlarm;
    return {row.station,
            state,
            inRun ? row.mode : QStringLiteral("–"),
            inRun ? row.label : QStringLiteral("–"),
            inRun && row.progress ? QStringLiteral("%1 %").arg(*row.progress) : QStringLiteral("–"),
            inRun && row.secondsLeft ? models::durationText(*row.secondsLeft) : QStringLiteral("–"),
            row.efficiency
                ? QStringLiteral("%1 % (%2)").arg(*row.efficiency, 0, 'f', 2).arg(row.efficiencyLabel)
                : QStringLiteral("–"),
            alarms,
            since(row.lastHeard, now)};
}

QStringList FleetModel::tableLines(const std::vector<StationRow>& rows, const QDateTime& now) {
    std::vector<QStringList> table{headers()};
    for (const StationRow& row : rows) table.push_back(cells(row, now));
    // Sized by the header line, so a row from cells() must not have more columns than headers().
    std::vector<int> widths(table.front().size(), 0);
    for (const QStringList& line : table)
        for (int c = 0; c < line.size(); ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], int(line[c].size()));
    QStringList lines;
    for (const QStringList& line : table) {
        QString text;
        // Each column but the last is padded to its widest cell plus two blanks: a widest cell of
        // 6 characters makes a column of 8. The last stays unpadded, so lines have no padding at
        // their end.
        for (int c = 0; c < line.size(); ++c)
            text += c + 1 < line.size() ? line[c].leftJustified(widths[std::size_t(c)] + 2) : line[c];
        lines << text;
    }
    return lines;
}

}  // namespace sunvexa::fleet
