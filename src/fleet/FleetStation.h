// A station of the lab's fleet: what it publishes about its runs. One registration on a
// run session (watch) makes every run of it publish the same way from the window and the
// command line: the status (retained; offline through the broker's last will), one run
// event at the start (the settings) and one at the end (the run record), the live points
// of each label in batches, each label's latest figures (retained) and the alarms. The
// reports only fill the Outbox; the publisher's thread sends it, so a measurement never
// waits for the network, and the files are written as they are without publishing.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

#include "fleet/LabSettings.h"
#include "fleet/MqttPublisher.h"
#include "fleet/Outbox.h"
#include "run/RunSession.h"

namespace sunvexa::fleet {

class FleetStation {
public:
    explicit FleetStation(LabSettings settings, MqttPublisher::Notice notice = {});
    ~FleetStation();
    FleetStation(const FleetStation&) = delete;
    FleetStation& operator=(const FleetStation&) = delete;

    // Publishes the idle status and starts the publisher's thread.
    void start();
    // Every run of `session` publishes; `mode` names the mode as the run record does
    // ("lifetime"). The session must outlive the station, or let go of it first
    // (RunSession::removeWatchers with the station) while no run goes on.
    void watch(run::RunSession& session, const QString& mode);
    // The station leaves: its status becomes offline (retained) and what waits is sent
    // for at most `drainMs` before the goodbye.
    void shutDown(int drainMs = 3000);

    MqttPublisher& publisher() { return *m_publisher; }
    Outbox& outbox() { return m_outbox; }
    const LabSettings& settings() const { return m_settings; }

    // The status as published ("idle", "running", "stopping", "offline").
    static QByteArray statusPayload(const QJsonObject& fields);

private:
    struct RunState;
    Callbacks reports(std::shared_ptr<RunState> state);
    void launched(RunState& state, const SettingsRecord& record, const QDateTime& started);
    void ended(RunState& state, const run::RunSession& session);
    // `change`: the state changed (every change reaches the broker); else a progress update.
    void publishStatus(const QString& state, const RunState* run, bool change = true);
    void sweepPoints(RunState& state, const SweepRecord& sweep);
    void sweepEnded(RunState& state, const SweepRecord& sweep);
    void checkLightAndTemperature(RunState& state, const TempLightRecord& stats);
    // A label's figures with `fields` added, published whole (the outbox holds the latest).
    void putFigures(RunState& state, const QString& label, const QJsonObject& fields);
    // The labels' stability figures, fitted now, into their figures.
    void publishStability(RunState& state);
    void alarm(RunState& state, const QString& kind, const QString& label, const QString& message);
    void event(const QJsonObject& payload);

    LabSettings m_settings;
    Outbox m_outbox;
    Topics m_topics;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::mutex m_mutex;  // the status fields, from the front end's and the measurement's threads
    std::uint64_t m_sequence = 0;
    bool m_shutDown = false;
};

}  // namespace sunvexa::fleet
