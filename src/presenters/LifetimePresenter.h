// Runs the Lifetime tab: starts and stops the lifetime engine on the shared pool, hands
// its passes and live curves to the view, creates the result files at the start and
// appends every pass to them as it arrives. Every pass is kept in memory too, so what
// could not be written goes to disk later, and "Save Data" writes the whole run.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/LiveSeries.h"
#include "models/LifetimeModel.h"
#include "presenters/MeasurementPresenter.h"
#include "presenters/StabilityDisplay.h"
#include "storage/LifetimeResultFiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcLifePresenter)

class QThreadPool;

namespace sunvexa {

class LifetimeView;

class LifePresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    LifePresenter(LifetimeView* view, models::LifetimeModel* model, QThreadPool* pool,
                  QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    LifePresenter(LifetimeView* view, std::unique_ptr<models::LifetimeModel> model, QThreadPool* pool,
                  QObject* parent = nullptr);
    ~LifePresenter() override;

    // The run: plots reset, the files created (saving during measurement), the engine
    // started.
    void startMeasurement();
    // One pass: plotted, and appended to the run's files when saving during measurement.
    void getData(const sunvexa::LifetimePass& pass);
    // The live curve of the sweep in progress.
    void plotJVData(const sunvexa::SweepRecord& sweep);
    // "Save Data": the whole last run to the folder and label of the panels.
    void saveData();

    // The local time a pass arrives, which names its J-V file (tests replace it).
    std::function<QDateTime()> localTime = [] { return QDateTime::currentDateTime(); };

    // Whether the running measurement writes files (set at every start).
    bool auto_save = true;
    // The last run's files (kept in memory; on disk when saving during measurement).
    const LifetimeResultFiles& resultFiles() const { return m_files; }

protected:
    void measurementFinished() override;

private:
    std::unique_ptr<models::LifetimeModel> m_ownedModel;
    LifetimeView* m_view;
    models::LifetimeModel* m_model;
    LifetimeResultFiles m_files;
    StabilityDisplay* m_stability;
};

}  // namespace sunvexa
