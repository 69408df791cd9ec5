// The Lifetime tab: settings panels on the left, the figures of merit against elapsed
// time in the middle, the J-V curves of the pass in progress, the message log and the
// logo on the right. Turns the operator's clicks into signals for the presenter and
// shows what the presenter hands it.
//
#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "storage/SettingsProfiles.h"
#include "views/LifetimePlot.h"
#include "views/MeasurementView.h"
#include "views/SettingsView.h"
#include "views/StabilityTable.h"

Q_DECLARE_LOGGING_CATEGORY(lcLifetimeView)

namespace sunvexa {

class LifetimeView : public MeasurementView {
    Q_OBJECT
public:
    explicit LifetimeView(QWidget* parent = nullptr);

    // The settings record holds "SYSTEM", "JV", "LIFETIME", "DEVICE" and "SAVE" from the
    // five panels, restored in that order.

    // Both plots, for the pixels of the run.
    void resetPlot(const std::vector<long long>& pixels);
    // A pass without its "stats" entry: the figures of merit against time.
    void plotData(const LifetimePass& pass);
    // A gap the run rode through: the curves over time break there.
    void markGap(const RunGap& gap);
    // The sweep of a label as it stands.
    void plotJVData(const SweepRecord& sweep);

    Controls* life_controls;
    SystemSettings* life_system;
    DeviceSettings* life_device;
    IVSettings* life_iv;
    LifetimeSettings* life_settings;
    SaveDataSettings* life_save;
    LifetimePlot* life_plot;
    LifetimeJVPlot* life_jv_plot;
    // The stability figures of each pixel label, as the passes arrive.
    StabilityTable* life_figures;
    MessageText* life_message;
    ImageLabel* logo;

protected:
    const QLoggingCategory& viewCategory() const override;
};

}  // namespace sunvexa
