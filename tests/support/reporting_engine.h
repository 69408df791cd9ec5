// A stand-in engine for the tests of what listens to a run (the session, its journal and
// records, the fleet): it reports what the test gives it, on a virtual clock.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "base/Clock.h"
#include "models/MeasurementEngine.h"

namespace testsupport {

// An engine that sends no command: its run makes the reports `report` makes, and ends.
class ReportingEngine : public sunvexa::models::MeasurementEngine {
public:
    explicit ReportingEngine(std::function<void(const sunvexa::Callbacks&)> report)
        : m_report(std::move(report)) {}
    sunvexa::MeasuredRun run(const sunvexa::SettingsRecord&, const sunvexa::Callbacks& sink) override {
        m_report(sink);
        return {};
    }
    void updateSettings(const sunvexa::SettingsRecord&) override {}
    void setStop() override {}
    void resetStop() override {}
    bool stopped() const override { return false; }
    void setSwitchClicked() override {}
    const sunvexa::models::RunOutcome& outcome() const override { return ending; }
    sunvexa::Clock& clock() const override { return m_clock; }
    QStringList outputChannels() const override { return channels; }
    bool switchOffQuietly(const QString&) noexcept override { return true; }

    sunvexa::models::RunOutcome ending;  // what the run's end says (the report may set it)
    QStringList channels;                // the output channels it switches

private:
    std::function<void(const sunvexa::Callbacks&)> m_report;
    mutable sunvexa::VirtualClock m_clock;
};

}  // namespace testsupport
