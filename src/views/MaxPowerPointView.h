// The Max Power Point tab: settings panels on the left, the tracking history in the
// middle, the initial sweeps, the message log and the logo on the right. Turns the
// operator's clicks into signals for the presenter and shows what the presenter hands it.
#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "storage/SettingsProfiles.h"
#include "views/MaxPowerPointJVPlot.h"
#include "views/MaxPowerPointPlot.h"
#include "views/MeasurementView.h"
#include "views/SettingsView.h"
#include "views/StabilityTable.h"

Q_DECLARE_LOGGING_CATEGORY(lcMaxPowerPointView)

namespace sunvexa {

class MaxPowerPointView : public MeasurementView {
    Q_OBJECT
public:
    explicit MaxPowerPointView(QWidget* parent = nullptr);

    // The settings record holds "SYSTEM", "DEVICE", "JV", "MPPT" and "SAVE", restored in
    // that order; the riser's pixels go to the tab's own pixel panel.
    void setRiserPixels(int riserId) override;

    void createPlotItems(const QStringList& targets);
    void resetPlot(const QStringList& targets);
    void plotJVData(const SweepRecord& sweep);
    void plotMetricsData(const TrackingPoint& point);
    // A gap the tracking rode through: the tracking curves break there.
    void markGap(const RunGap& gap);

    Controls* mppt_controls;
    MaxPowerPointSystemSettings* mppt_system;
    MaxPowerPointDeviceSettings* mppt_device;
    IVSettings* mppt_jv;
    MaxPowerPointSettings* mppt_settings;
    MaxPowerPointPlot* mppt_plot;
    SaveDataSettings* mppt_save;
    MaxPowerPointJVPlot* mppt_jv_plot;
    // The stability figures of each target, as the tracking points arrive.
    StabilityTable* mppt_figures;
    MessageText* mppt_message;
    ImageLabel* logo;

protected:
    const QLoggingCategory& viewCategory() const override;
};

}  // namespace sunvexa
