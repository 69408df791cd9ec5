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

Q_DECLARE_LOGGING_CATEGORY(lcMaxPowerPointView)

namespace sunvexa {

class MaxPowerPointView : public MeasurementView {
    Q_OBJECT
public:
    explicit MaxPowerPointView(QWidget* parent = nullptr);

    // Settings record: "SYSTEM", "DEVICE", "JV", "MPPT", "SAVE".
    SettingsRecord getSettings() override;
    // Applies a profile panel by panel in that order; throws ValueError at the first
    // missing section or value that does not convert.
    void setSettings(const TextRecord& record) override;
    void setProfiles(const QStringList& names, const QString& select) override;

    // Start lockout: start, profile controls and the panels; Abort stays usable.
    void enableUI(bool enabled) override;
    // Refills the address box; Start is usable only with an address (and not while the
    // tabs are locked).
    void setAddresses(const QMap<int, QString>& devices) override;
    void setRiserPixels(int riserId) override;
    void setDirectory(const QString& directory) override;

    void printMessage(const QString& text) override;
    void printError(const QString& text) override;

    void createPlotItems(const QStringList& targets);
    void resetPlot(const QStringList& targets);
    void plotJVData(const DataMap& sweep);
    void plotMetricsData(const QString& target, const DataMap& point);

    Controls* mppt_controls;
    MaxPowerPointSystemSettings* mppt_system;
    MaxPowerPointDeviceSettings* mppt_device;
    IVSettings* mppt_jv;
    MaxPowerPointSettings* mppt_settings;
    MaxPowerPointPlot* mppt_plot;
    SaveDataSettings* mppt_save;
    MaxPowerPointJVPlot* mppt_jv_plot;
    MessageText* mppt_message;
    ImageLabel* logo;

protected:
    const QLoggingCategory& viewCategory() const override;

private:
    void addressChanged(const QString& address);
    void updateStartButton();

    bool m_unlocked = true;
    bool m_hasAddresses = false;
};

}  // namespace sunvexa
