// Runs the Max Power Point tab: starts and stops the tracking engine on the shared pool,
// creates the result files at the start and appends to them while the run goes on, turns
// the engine's sweeps and tracking points into plot updates, and carries the tab's
// settings profiles. All its work runs on the interface thread.
#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "base/LiveSeries.h"
#include "models/MaxPowerPointModel.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/SettingsProfiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcMaxPowerPointPresenter)

class QThreadPool;
class QWidget;

namespace sunvexa {

class MaxPowerPointView;

class MaxPowerPointPresenter : public QObject {
    Q_OBJECT
public:
    MaxPowerPointPresenter(MaxPowerPointView* view, models::MaxPowerPointModel* model, QThreadPool* pool,
                           QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    MaxPowerPointPresenter(MaxPowerPointView* view, std::unique_ptr<models::MaxPowerPointModel> model,
                           QThreadPool* pool, QObject* parent = nullptr);
    ~MaxPowerPointPresenter() override;

    // Main window.
    void setEnabled(bool enabled);
    void stopMeasurement();
    void setDeviceAddresses(const QMap<int, QString>& devices);
    void setRiserID(int riserId);

    // The run.
    void startMeasurement();
    void measurementFinished();
    bool isRunning() const { return m_running; }
    void getDeviceAddresses();
    void getRiserID(const QString& address);

    // Profiles (the shared flow, this tab's differences).
    void findSettingsProfiles(const QString& select = LAST_USED_PROFILE);
    void saveSettings(const QString& name);
    void loadSettings(const QString& name);
    void getProfileName();
    void deleteProfile(const QString& name);

    void printMessage(const QString& message);
    void displayError(const sunvexa::CapturedFailure& failure);
    void updateDirectory(const QString& folder);
    // Throws ValueError with the operator's message (see sunvexa::checkSaveFields).
    void checkSaveFields(const SettingsSection& save) const;

    // The engine's live sweep maps and tracking points.
    void handleJVData(const sunvexa::DataMap& sweep);
    void handleMetricsData(const QString& target, const sunvexa::DataMap& point);

    // "Error plotting max power point data, see the <log link> for more details."
    static QString plottingErrorMessage();

    // The folder chooser (tests replace it); gets the view and the folder shown.
    std::function<QString(QWidget*, const QString&)> directoryChooser;

    // Whether the running (or last) measurement saves, and its files.
    bool auto_save = true;
    MaxPowerPointResultFiles files;

signals:
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString& address);
    void unsaved_signal();
    void saved_signal();

private:
    void markUnsaved();

    std::unique_ptr<models::MaxPowerPointModel> m_ownedModel;
    MaxPowerPointView* m_view;
    models::MaxPowerPointModel* m_model;
    QThreadPool* m_pool;
    std::unique_ptr<SettingsProfiles> m_profiles;
    bool m_running = false;
    bool m_receivedData = false;
    bool m_unsaved = false;
};

}  // namespace sunvexa
