// Runs the Lifetime tab: starts and stops the lifetime engine on the shared pool, hands
// its passes and live curves to the view, creates the result files at the start and
// appends every pass to them as it arrives, and keeps the tab's settings profiles.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/LiveSeries.h"
#include "models/LifetimeModel.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/SettingsProfiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcLifePresenter)

class QThreadPool;
class QWidget;

namespace sunvexa {

class LifetimeView;

class LifePresenter : public QObject {
    Q_OBJECT
public:
    LifePresenter(LifetimeView* view, models::LifetimeModel* model, QThreadPool* pool,
                  QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    LifePresenter(LifetimeView* view, std::unique_ptr<models::LifetimeModel> model, QThreadPool* pool,
                  QObject* parent = nullptr);
    ~LifePresenter() override;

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

    // Profiles (the shared flow, tab folder "Lifetime").
    void findSettingsProfiles(const QString& select = LAST_USED_PROFILE);
    void saveSettings(const QString& name);
    void loadSettings(const QString& name);
    void getProfileName();
    void deleteProfile(const QString& name);

    void printMessage(const QString& message);
    void displayError(const sunvexa::CapturedFailure& failure);
    // One pass: plotted, and appended to the run's files when saving during measurement.
    void getData(const sunvexa::DataMap& pass);
    // The live curve of the sweep in progress.
    void plotJVData(const QString& label, const sunvexa::DataMap& curve);
    void updateDirectory(const QString& folder);
    // Throws ValueError with the operator's message (see sunvexa::checkSaveFields).
    void checkSaveFields(const SettingsSection& save) const;

    // The folder chooser (tests replace it); gets the view and the folder shown.
    std::function<QString(QWidget*, const QString&)> directoryChooser;
    // The local time a pass arrives, which names its J-V file (tests replace it).
    std::function<QDateTime()> localTime = [] { return QDateTime::currentDateTime(); };

    // Whether the running measurement writes files (set at every start).
    bool auto_save = true;
    // The run's files; empty when saving is off.
    const LifetimeResultFiles* resultFiles() const { return m_files ? &*m_files : nullptr; }

signals:
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString& address);
    void unsaved_signal();
    void saved_signal();

private:
    std::unique_ptr<models::LifetimeModel> m_ownedModel;
    LifetimeView* m_view;
    models::LifetimeModel* m_model;
    QThreadPool* m_pool;
    std::unique_ptr<SettingsProfiles> m_profiles;
    std::optional<LifetimeResultFiles> m_files;
    bool m_running = false;
};

}  // namespace sunvexa
