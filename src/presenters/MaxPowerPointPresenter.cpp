#include "presenters/MaxPowerPointPresenter.h"

#include <exception>

#include "base/LoggingFunctions.h"
#include "storage/RunSidecar.h"
#include "views/MaxPowerPointView.h"

Q_LOGGING_CATEGORY(lcMaxPowerPointPresenter, "presenters.MPPTPresenter")

namespace sunvexa {

MaxPowerPointPresenter::MaxPowerPointPresenter(MaxPowerPointView* view, models::MaxPowerPointModel* model,
                                               QThreadPool* pool, QObject* parent)
    : MeasurementPresenter(view, model, pool, ProfileTab::maxPowerPoint(), &lcMaxPowerPointPresenter, parent),
      files(
          [view](const QString& html, bool error) {
              if (error)
                  view->printError(html);
              else
                  view->printMessage(html);
          },
          [](const CapturedFailure& failure) { logTraceback(lcMaxPowerPointPresenter(), failure); }),
      m_view(view),
      m_model(model) {
    connect(view, &MaxPowerPointView::start_signal, this, &MaxPowerPointPresenter::startMeasurement);
    // Tracking for the duration: the progress follows the clock.
    setEstimator(&models::estimateMaxPowerPoint);
}

MaxPowerPointPresenter::MaxPowerPointPresenter(MaxPowerPointView* view,
                                               std::unique_ptr<models::MaxPowerPointModel> model,
                                               QThreadPool* pool, QObject* parent)
    : MaxPowerPointPresenter(view, model.get(), pool, parent) {
    m_ownedModel = std::move(model);
}

MaxPowerPointPresenter::~MaxPowerPointPresenter() = default;

QString MaxPowerPointPresenter::plottingErrorMessage() {
    return QStringLiteral("Error plotting max power point data, see the ") + logLink() +
           QStringLiteral(" for more details.");
}

void MaxPowerPointPresenter::startMeasurement() {
    const SettingsRecord record = m_view->getSettings();
    if (!beginStart(record)) return;
    m_receivedData = false;
    m_unsaved = false;

    QStringList targets;
    try {
        targets = record.section(QStringLiteral("DEVICE")).toTextList(QStringLiteral("measurement_targets"));
    } catch (const Error& e) {
        logTraceback(lcMaxPowerPointPresenter(), e.capture());
    }
    m_view->createPlotItems(targets);
    m_view->resetPlot(targets);
    // "Last Used" holds the panels even when the files cannot be made.
    saveSettings(LAST_USED_PROFILE);

    auto_save = autoSaveOn(record);
    // Files that cannot be created stop the start before anything is measured.
    if (auto_save && !files.createDataFiles(record)) {
        emit finish_signal();
        return;
    }

    models::MaxPowerPointModel* model = m_model;
    launch(
        [model](const SettingsRecord& r, const Callbacks& c) { return QVariant(model->measurement(r, c)); },
        record,
        [this](WorkerSignals* signals_) {
            connect(signals_, &WorkerSignals::measurement, this, &MaxPowerPointPresenter::handleJVData);
            connect(signals_, &WorkerSignals::metrics, this, &MaxPowerPointPresenter::handleMetricsData);
        });
}

void MaxPowerPointPresenter::measurementFinished() {
    if (!auto_save && m_receivedData) markDataUnsaved();
    if (auto_save)
        writeRunSidecar(SIDECAR_MAX_POWER_POINT, &MaxPowerPointResultFiles::settingsColumns,
                        files.writtenPaths());
    MeasurementPresenter::measurementFinished();
}

void MaxPowerPointPresenter::markDataUnsaved() {
    if (m_unsaved) return;
    m_unsaved = true;
    markUnsaved();
}

void MaxPowerPointPresenter::handleJVData(const DataMap& sweep) {
    m_receivedData = true;
    if (sweep.value(QStringLiteral("finished")).toBool() && auto_save) {
        if (!files.appendSweep(sweep)) markDataUnsaved();
        return;
    }
    m_view->plotJVData(sweep);
}

void MaxPowerPointPresenter::handleMetricsData(const QString& target, const DataMap& point) {
    m_receivedData = true;
    try {
        m_view->plotMetricsData(target, point);
    } catch (const std::exception&) {
        printError(plottingErrorMessage());
        logTraceback(lcMaxPowerPointPresenter(), captureException(std::current_exception()));
    }
    if (auto_save && !files.appendTrackingPoint(target, point)) markDataUnsaved();
    if (point.contains(QStringLiteral("stats")) && auto_save &&
        !files.appendLightTemp(point.map(QStringLiteral("stats"))))
        markDataUnsaved();
}

}  // namespace sunvexa
