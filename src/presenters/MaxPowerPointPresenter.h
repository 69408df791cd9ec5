// Runs the Max Power Point tab: starts the tracking engine through the shared tab
// presenter, creates the result files at the start and appends to them while the run
// goes on (keeping the whole run in memory too, for what could not be written and for
// "Save Data"), and turns the engine's sweeps and tracking points into plot updates. All its
// work runs on the interface thread.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <memory>

#include "base/LiveSeries.h"
#include "models/MaxPowerPointModel.h"
#include "presenters/MeasurementPresenter.h"
#include "presenters/StabilityDisplay.h"
#include "storage/MaxPowerPointResultFiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcMaxPowerPointPresenter)

class QThreadPool;

namespace sunvexa {

class MaxPowerPointView;

class MaxPowerPointPresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    MaxPowerPointPresenter(MaxPowerPointView* view, models::MaxPowerPointModel* model, QThreadPool* pool,
                           QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    MaxPowerPointPresenter(MaxPowerPointView* view, std::unique_ptr<models::MaxPowerPointModel> model,
                           QThreadPool* pool, QObject* parent = nullptr);
    ~MaxPowerPointPresenter() override;

    void startMeasurement();

    // The engine's live sweep maps and tracking points.
    void handleJVData(const sunvexa::SweepRecord& sweep);
    void handleEndedSweep(const sunvexa::SweepRecord& sweep);
    void handleMetricsData(const sunvexa::TrackingPoint& point);
    // "Save Data": the whole last run to the folder and label of the panels.
    void saveData();

    // "Error plotting max power point data, see the <log link> for more details."
    static QString plottingErrorMessage();

    // Whether the running (or last) measurement saves, and its files (kept in memory too).
    bool auto_save = true;
    MaxPowerPointResultFiles files;

protected:
    void measurementFinished() override;

private:
    std::unique_ptr<models::MaxPowerPointModel> m_ownedModel;
    MaxPowerPointView* m_view;
    models::MaxPowerPointModel* m_model;
    StabilityDisplay* m_stability;
};

}  // namespace sunvexa
