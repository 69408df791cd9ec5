// The Characterisation tab: settings panels on the left, the live J-V plot in the middle,
// results, message log and logo on the right. Turns the operator's clicks into signals
// for the presenter and shows what the presenter hands it.
//
// The dialogs (pixel change, errors, profile questions) are virtual, so a test can
// answer them without a blocking event loop.
#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "storage/SettingsProfiles.h"
#include "views/JVPlot.h"
#include "views/MeasurementView.h"
#include "views/SettingsView.h"

Q_DECLARE_LOGGING_CATEGORY(lcJVView)

namespace sunvexa {

class JVView : public MeasurementView {
    Q_OBJECT
public:
    explicit JVView(QWidget* parent = nullptr);

    // The record's sections: "SYSTEM", "JV", "DEVICE", "SAVE" from the four panels.

    void resetPlot(int pixelCount);
    void addCurve(const SweepLabel& label);
    void plotData(const SweepRecord& sweep);
    void resetResults();
    // Appends "Pixel <label>" (underlined), one "name: text" paragraph per entry, and an
    // empty paragraph.
    void updateResults(const QString& label, const QList<QPair<QString, QString>>& results);

    Controls* jv_controls;
    SystemSettings* jv_system;
    IVSettings* jv_settings;
    DeviceSettings* jv_device;
    JVPlot* jv_plot;
    SaveDataSettings* jv_save;
    ResultText* jv_result;
    MessageText* jv_message;
    ImageLabel* logo;

protected:
    const QLoggingCategory& viewCategory() const override;
};

}  // namespace sunvexa
