// Runs the Characterisation tab: starts and stops the J-V engine on the shared pool,
// turns its callbacks into view updates, formats the figures of merit, saves the result
// files. The profile flow, the pixel-change handshake and the worker wiring are the
// shared MeasurementPresenter's.
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QString>
#include <QVariant>
#include <memory>

#include "base/LiveSeries.h"
#include "models/JVModel.h"
#include "presenters/MeasurementPresenter.h"
#include "storage/JVResultFiles.h"

Q_DECLARE_LOGGING_CATEGORY(lcJVPresenter)

class QThreadPool;

namespace sunvexa {

class JVView;

class JVPresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    JVPresenter(JVView* view, models::JVModel* model, QThreadPool* pool, QObject* parent = nullptr);
    // The same, owning the engine (the main window's tab lives as long as the window).
    JVPresenter(JVView* view, std::unique_ptr<models::JVModel> model, QThreadPool* pool,
                QObject* parent = nullptr);
    ~JVPresenter() override;

    // The run.
    void startMeasurement();
    void getResult(const QVariant& value);

    void addCurve(const sunvexa::SweepLabel& label);
    void plotData(const sunvexa::SweepRecord& sweep);
    void updateResults(const sunvexa::SweepRecord& sweep);

    // The whole save of `result` into the folder and label of the panels.
    void saveData();

    // The results panel's lines for one sweep: display name (rich text) to text.
    static QList<QPair<QString, QString>> formatResults(const MetricMap& metrics);

    MeasuredRun result;

protected:
    void onResult(const QVariant& value) override { getResult(value); }

private:
    JVResultFiles resultFiles();
    static void logSaveTraceback(const CapturedFailure& failure);

    std::unique_ptr<models::JVModel> m_ownedModel;
    JVView* m_view;
    models::JVModel* m_model;
};

}  // namespace sunvexa
