// The Lifetime tab: settings panels on the left, the figures of merit against elapsed
// time in the middle, the J-V curves of the pass in progress, the message log and the
// logo on the right. Turns the operator's clicks into signals for the presenter and
// shows what the presenter hands it.
//
// The dialogs (errors, profile questions) are virtual, so a test can answer them without
// a blocking event loop.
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
#include "views/SettingsView.h"

Q_DECLARE_LOGGING_CATEGORY(lcLifetimeView)

namespace sunvexa {

class LifetimeView : public QWidget, public ProfileView {
    Q_OBJECT
public:
    explicit LifetimeView(QWidget* parent = nullptr);

    // Settings record: "SYSTEM", "JV", "LIFETIME", "DEVICE", "SAVE" from the five panels.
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
    void setAddresses(const QMap<int, QString>& devices);
    void setRiserPixels(int riserId);
    void setDirectory(const QString& directory);

    void printMessage(const QString& text);
    void printError(const QString& text);

    // Both plots, for the pixels of the run.
    void resetPlot(const std::vector<long long>& pixels);
    // A pass without its "stats" entry: the figures of merit against time.
    void plotData(const DataMap& pass);
    // The sweep of a label as it stands.
    void plotJVData(const QString& label, const DataMap& curve);

    // A new non-modal error box replacing the previous one; logs the failure.
    virtual void showErrorDialog(const QString& kind, const QString& value,
                                 const std::optional<QString>& traceback = std::nullopt);

    Controls* life_controls;
    SystemSettings* life_system;
    DeviceSettings* life_device;
    IVSettings* life_iv;
    LifetimeSettings* life_settings;
    SaveDataSettings* life_save;
    LifetimePlot* life_plot;
    LifetimeJVPlot* life_jv_plot;
    MessageText* life_message;
    ImageLabel* logo;
    QPointer<QMessageBox> error_dialog;

signals:
    void start_signal();
    void stop_signal();
    void refresh_signal();
    void profile_signal(const QString& name);
    void profile_save_signal();
    void delete_signal(const QString& name);
    void directory_signal(const QString& directory);
    void address_signal(const QString& address);

private:
    void addressChanged(const QString& address);
    void updateStartButton();

    bool m_unlocked = true;
    bool m_hasAddresses = false;
};

}  // namespace sunvexa
