// Runs the Characterisation tab: starts and stops the J-V engine on the shared pool,
// turns its callbacks into view updates, formats the figures of merit, carries the
// pixel-change handshake, saves the result files and the settings profiles.
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "base/LiveSeries.h"
#include "models/JVModel.h"
#include "storage/JVResultFiles.h"
#include "storage/SettingsProfiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcJVPresenter)

class QThreadPool;
class QWidget;

namespace sunvexa {

class JVView;

class JVPresenter : public QObject {
    Q_OBJECT
public:
    JVPresenter(JVView* view, models::JVModel* model, QThreadPool* pool, QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    JVPresenter(JVView* view, std::unique_ptr<models::JVModel> model, QThreadPool* pool,
                QObject* parent = nullptr);
    ~JVPresenter() override;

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

    // Profiles (the shared flow, Characterisation's differences).
    void findSettingsProfiles(const QString& select = LAST_USED_PROFILE);
    void saveSettings(const QString& name);
    void loadSettings(const QString& name);
    void getProfileName();
    void deleteProfile(const QString& name);

    void printMessage(const QString& message);
    void displayError(const sunvexa::CapturedFailure& failure);
    void addCurve(const QString& label);
    void plotData(const sunvexa::DataMap& pixelMap);
    void updateResults(const QString& label, const sunvexa::DataMap& metrics);
    void updateDirectory(const QString& folder);
    // Throws ValueError with the operator's message (see sunvexa::checkSaveFields).
    void checkSaveFields(const SettingsSection& save) const;
    void nextPixel(int pixel);
    void nextPixelClicked();

    // The whole save of `result` into the folder and label of the panels.
    void saveData();

    // The results panel's lines for one sweep: display name (rich text) to text.
    static QList<QPair<QString, QString>> formatResults(const DataMap& metrics);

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
    JVResultFiles resultFiles();

    std::unique_ptr<models::JVModel> m_ownedModel;
    JVView* m_view;
    models::JVModel* m_model;
    QThreadPool* m_pool;
    std::unique_ptr<SettingsProfiles> m_profiles;
    bool m_running = false;
    bool m_switchPending = false;
};

}  // namespace sunvexa
