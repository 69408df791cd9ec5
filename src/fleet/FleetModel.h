// The lab at a glance, from what the stations publish (docs/fleet-topics.md): one row per
// station, sorted by attention, and each station's latest live points. No widgets: the
// Lab window shows it in a table, `sunvexa-cli fleet` prints it. Messages may come on any
// thread (the subscriber's); rows and points may be read from any other (one mutex).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sunvexa::fleet {

struct StationRow {
    QString station;
    QString state;          // idle, running, stopping, offline
    bool vanished = false;  // offline through the last will (connection lost)
    QString mode, label;
    std::optional<int> progress;  // %
    std::optional<double> secondsLeft;
    QString expectedEnd;               // ISO 8601, as published
    std::optional<double> efficiency;  // the latest figures' PCE (%)
    QString efficiencyLabel;
    int alarms = 0;
    QString lastAlarm;
    QDateTime lastHeard;
    QString version;

    // Lower first: vanished, with alarms, stopping, running, idle, offline.
    int attention() const;
    QJsonObject toJson() const;
};

struct LivePointRow {
    double x = 0.0, y = 0.0;  // sweeps: V, A/cm²; holds and tracking: s, A/cm²
};

class FleetModel {
public:
    explicit FleetModel(std::size_t pointsPerLabel = 5000) : m_pointsPerLabel(pointsPerLabel) {}

    // A message of the tree, heard at `at`; true when a row changed. Anything else (another
    // tree, a payload that is not a JSON object) is left out.
    bool take(const QString& topic, const QByteArray& payload,
              const QDateTime& at = QDateTime::currentDateTime());

    std::vector<StationRow> rows() const;
    // A station's latest points of each label, oldest first (at most pointsPerLabel each).
    std::map<QString, std::vector<LivePointRow>> points(const QString& station) const;

    // The table as text: a header and one line per row, in columns.
    static QStringList tableLines(const std::vector<StationRow>& rows, const QDateTime& now);
    static QStringList headers();
    static QStringList cells(const StationRow& row, const QDateTime& now);

private:
    void takeStatus(StationRow& row, const QJsonObject& p);
    void takeFigures(StationRow& row, const QJsonObject& p);
    void takePoints(const QString& station, const QString& label, const QJsonObject& p);

    std::size_t m_pointsPerLabel;
    mutable std::mutex m_mutex;
    std::map<QString, StationRow> m_rows;
    std::map<QString, std::map<QString, std::vector<LivePointRow>>> m_points;
};

}  // namespace sunvexa::fleet
