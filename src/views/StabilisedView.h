// The Stabilised Current tab: settings panels on the left, the live current-density plot
// in the middle, the message log and logo on the right. Turns the operator's clicks into
// signals for the presenter and shows what the presenter hands it.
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
#include "views/SettingsView.h"
#include "views/StabilisedPlot.h"

Q_DECLARE_LOGGING_CATEGORY(lcStabilisedView)

namespace sunvexa {

class StabilisedView : public QWidget, public ProfileView {
    Q_OBJECT
public:
    explicit StabilisedView(QWidget* parent = nullptr);

    // Settings record: "SYSTEM", "STABILISED", "DEVICE", "SAVE" from the four panels.
    SettingsRecord getSettings() override;
    // Applies a profile panel by panel in that order; throws ValueError at the first
    // missing section or value that does not convert.
    void setSettings(const TextRecord& record) override;
    void setProfiles(const QStringList& names, const QString& select) override;
    void showMessage(const QString& html, bool error) override;
    std::optional<QString> askText(const QString& title, const QString& prompt) override;
    bool askYesNo(const QString& title, const QString& text) override;

    // Start lockout: start, profile controls and the panels; Abort stays usable.
    void enableUI(bool enabled);
    // Refills the address box; start is usable only with an address (and not while the
    // tabs are locked).
    void setAddresses(const QMap<int, QString>& devices);
    void setRiserPixels(int riserId);
    void setDirectory(const QString& directory);

    void printMessage(const QString& text);
    void printError(const QString& text);

    void resetPlot(int pixelCount);
    void addCurve(const QString& pixel);
    void plotData(const DataMap& entry);

    // The modal "Change Pixel" prompt; returns when it is closed (any way).
    virtual void showSwitchDialog(int pixel);
    // A new non-modal error box replacing the previous one; logs the failure.
    virtual void showErrorDialog(const QString& kind, const QString& value,
                                 const std::optional<QString>& traceback = std::nullopt);

    Controls* stabilised_controls;
    SystemSettings* stabilised_system;
    DeviceSettings* stabilised_device;
    StabilitySettings* stabilised_settings;
    SaveDataSettings* stabilised_save;
    StabilisedPlot* stabilised_plot;
    MessageText* stabilised_message;
    ImageLabel* logo;
    QMessageBox* pixel_switch_dialog;
    QPointer<QMessageBox> error_dialog;

signals:
    void start_signal();
    void stop_signal();
    void refresh_signal();
    void profile_signal(const QString& name);
    void profile_save_signal();
    void delete_signal(const QString& name);
    void directory_signal(const QString& directory);
    void data_save_signal();
    void address_signal(const QString& address);

private:
    void addressChanged(const QString& address);
    void updateStartButton();

    bool m_unlocked = true;
    bool m_hasAddresses = false;
};

}  // namespace sunvexa
