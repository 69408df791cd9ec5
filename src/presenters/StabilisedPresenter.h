// Runs the Stabilised Current tab: starts and stops the engine on the shared pool, turns
// its callbacks into view updates, carries the pixel-change handshake, saves the result
// files and the settings profiles.
#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "base/LiveSeries.h"
#include "models/StabilisedModel.h"
#include "storage/SettingsProfiles.h"
#include "storage/StabilisedResultFiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcStabilisedPresenter)

class QThreadPool;
class QWidget;

namespace sunvexa {

class StabilisedView;

class StabilisedPresenter : public QObject {
    Q_OBJECT
public:
    StabilisedPresenter(StabilisedView* view, models::StabilisedModel* model, QThreadPool* pool,
                        QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    StabilisedPresenter(StabilisedView* view, std::unique_ptr<models::StabilisedModel> model,
                        QThreadPool* pool, QObject* parent = nullptr);
    ~StabilisedPresenter() override;

    // Main window.
    void setEnabled(bool enabled);
    void stopMeasurement();
    void setDeviceAddresses(const QMap<int, QString>& devices);
    void setRiserID(int riserId);

    // The run.
    void startMeasurement();
    void getResult(const QVariant& value);
    void measurementFinished();
    bool isRunning() const { return m_running; }

    void getDeviceAddresses();
    void getRiserID(const QString& address);

    // Profiles (the shared flow, tab folder "Stabilised Current").
    void findSettingsProfiles(const QString& select = LAST_USED_PROFILE);
    void saveSettings(const QString& name);
    void loadSettings(const QString& name);
    void getProfileName();
    void deleteProfile(const QString& name);

    void printMessage(const QString& message);
    void displayError(const sunvexa::CapturedFailure& failure);
    void addCurve(const QString& pixel);
    void plotData(const sunvexa::DataMap& entry);
    void updateDirectory(const QString& folder);
    // Throws ValueError with the operator's message (see sunvexa::checkSaveFields).
    void checkSaveFields(const SettingsSection& save) const;
    void nextPixel(int pixel);
    void nextPixelClicked();

    // The whole save of `result` into the folder and label of the panels.
    void saveData();

    // The folder chooser (tests replace it); gets the view and the folder shown.
    std::function<QString(QWidget*, const QString&)> directoryChooser;

    DataMap result;
    bool stop = false;

signals:
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString& address);
    void unsaved_signal();
    void saved_signal();

private:
    // A run that ended through the worker's error: the dialog, then what the engine had
    // measured before the failure is kept as the run's result.
    void runFailed(const sunvexa::CapturedFailure& failure);

    std::unique_ptr<models::StabilisedModel> m_ownedModel;
    StabilisedView* m_view;
    models::StabilisedModel* m_model;
    QThreadPool* m_pool;
    std::unique_ptr<SettingsProfiles> m_profiles;
    bool m_running = false;
    bool m_switchPending = false;
};

}  // namespace sunvexa
