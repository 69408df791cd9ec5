// The Stabilised Current tab: settings panels on the left, the live current-density plot
// in the middle, the message log and logo on the right. Turns the operator's clicks into
// signals for the presenter and shows what the presenter hands it.
//
// The dialogs (pixel change, errors, profile questions) are virtual (MeasurementView), so
// a test can answer them without a blocking event loop.
#pragma once

#include <QLoggingCategory>
#include <QMap>

#include "storage/SettingsProfiles.h"
#include "views/MeasurementView.h"
#include "views/SettingsView.h"
#include "views/StabilisedPlot.h"

Q_DECLARE_LOGGING_CATEGORY(lcStabilisedView)

namespace sunvexa {

class StabilisedView : public MeasurementView {
    Q_OBJECT
public:
    explicit StabilisedView(QWidget* parent = nullptr);
    // The record's sections: "SYSTEM", "STABILISED", "DEVICE", "SAVE" from the four panels.

    void resetPlot(int pixelCount);
    void addCurve(const SweepLabel& pixel);
    void plotData(const StabilisedHold& hold);
    // A gap the run rode through: the held pixel's curve breaks there.
    void markGap(const RunGap& gap);

    Controls* stabilised_controls;
    SystemSettings* stabilised_system;
    DeviceSettings* stabilised_device;
    StabilitySettings* stabilised_settings;
    SaveDataSettings* stabilised_save;
    StabilisedPlot* stabilised_plot;
    MessageText* stabilised_message;
    ImageLabel* logo;

protected:
    const QLoggingCategory& viewCategory() const override;
};

}  // namespace sunvexa
