// Runs the Stabilised Current tab: starts and stops the engine on the shared pool, turns
// its callbacks into view updates, carries the pixel-change handshake, saves the result
// files and the settings profiles (the shared parts in MeasurementPresenter).
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <memory>

#include "base/LiveSeries.h"
#include "models/StabilisedModel.h"
#include "presenters/MeasurementPresenter.h"

Q_DECLARE_LOGGING_CATEGORY(lcStabilisedPresenter)

class QThreadPool;

namespace sunvexa {

class StabilisedView;
class StabilityDisplay;

class StabilisedPresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    StabilisedPresenter(StabilisedView* view, models::StabilisedModel* model, QThreadPool* pool,
                        QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    StabilisedPresenter(StabilisedView* view, std::unique_ptr<models::StabilisedModel> model,
                        QThreadPool* pool, QObject* parent = nullptr);
    ~StabilisedPresenter() override;

    // The run.
    void startMeasurement();
    void getResult(const QVariant& value);

    void addCurve(const sunvexa::SweepLabel& pixel);
    void plotData(const sunvexa::StabilisedHold& hold);

    // The whole save of `result` into the folder and label of the panels.
    void saveData();

    MeasuredRun result;

protected:
    void onResult(const QVariant& value) override { getResult(value); }

private:
    static void logSaveTraceback(const CapturedFailure& failure);

    std::unique_ptr<models::StabilisedModel> m_ownedModel;
    StabilisedView* m_view;
    models::StabilisedModel* m_model;
    StabilityDisplay* m_stability;  // a child of the presenter
};

}  // namespace sunvexa
