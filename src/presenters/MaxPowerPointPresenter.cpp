/*
 * Runs a maximum power point measurement from the tab, with J-V sweeps and tracked points arriving
 * side by side. startMeasurement sets up the plots, the files, the sink that stores the data and
 * the stability display, in that order, and launches the engine last. While it runs, sweeps go to
 * the J-V plot, and tracked points go to the stability display and the metrics plot.
 * measurementFinished uses the auto_save choice made at the start to decide whether the files are
 * recorded.
 */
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
      files(fileMessages(),
            [](const CapturedFailure& failure) { logTraceback(lcMaxPowerPointPresenter(), failure); }),
      m_view(view),
      m_model(model),
      m_stability(new StabilityDisplay(view->mppt_figures, view->mppt_plot->crossings.get(),
                                       run::StabilityWatch::Source::TrackedPower, this)) {
    // The paths are looked up when the lambda is called, so files created at a later start are
    // included. It captures this and must not be called after the presenter is gone.
    keepJournal(SIDECAR_MAX_POWER_POINT, &MaxPowerPointResultFiles::settingsColumns,
                [this] { return files.pathsOnDisk(); });
    connect(view, &MaxPowerPointView::start_signal, this, &MaxPowerPointPresenter::startMeasurement);
    connect(view, &MaxPowerPointView::data_save_signal, this, &MaxPowerPointPresenter::saveData);
    // Tracking for the duration: the progress follows the clock.
    setEstimator(&models::estimateMaxPowerPoint);
}

// Delegates with the bare pointer and takes ownership afterwards; the engine itself does not move,
// so the pointer stored by the first constructor still points to it.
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

    QStringList targets;
    // A target list that cannot be read is logged and does not stop the start: targets stays empty
    // and the plots are set up without any.
    try {
        targets = record.section(QStringLiteral("DEVICE")).toTextList(QStringLiteral("measurement_targets"));
    } catch (const Error& e) {
        logTraceback(lcMaxPowerPointPresenter(), e.capture());
    }
    m_view->createPlotItems(targets);
    m_view->resetPlot(targets);
    // "Last Used" holds the panels even when the files cannot be made.
    saveSettings(LAST_USED_PROFILE);

    // Read once per start and then used by handleEndedSweep and measurementFinished, so changing
    // the panel during a run does not alter how that run is treated.
    auto_save = autoSaveOn(record);
    // Files that cannot be created stop the start before anything is measured.
    if (!auto_save) {
        files.keepOnly(record);
    } else if (resuming()) {
        files.keepOnly(record);  // the interrupted run's own files go on, rebuilt below
    } else if (!files.createDataFiles(record)) {
        // The start was accepted above but ends without a launch, so whoever waits for the end of
        // a run is told here.
        emit finish_signal();
        return;
    }

    // The sweeps and points are added to the files on the measurement's thread as they
    // arrive, before they reach the window; while any is not on disk the tab is marked.
    session().addSink(run::maxPowerPointFileSink(files, onDiskMarks()));
    // The display needs the session and, for a resumed run, its journal before the engine starts;
    // the replay it returns travels with the work into launch.
    const auto replay = m_stability->begin(record, session(), resumedJournal());
    launch(measuringOn(files, auto_save, replay), record, [this](WorkerSignals* signals_) {
        connect(signals_, &WorkerSignals::sweep, this, &MaxPowerPointPresenter::handleJVData);
        connect(signals_, &WorkerSignals::sweepEnded, this, &MaxPowerPointPresenter::handleEndedSweep);
        connect(signals_, &WorkerSignals::tracked, this, &MaxPowerPointPresenter::handleMetricsData);
        connect(signals_, &WorkerSignals::gapEnded, this,
                [this](const RunGap& gap) { m_view->markGap(gap); });
    });
}

// The order matters: the stability display is finished first to give the summary, the summary is
// stored with the files if the run was saving, and then the base class completes the ending.
void MaxPowerPointPresenter::measurementFinished() {
    const QStringList summary = m_stability->finish(auto_save, [this](const QString& m) { printError(m); });
    if (auto_save)
        recordKeptFiles(files.kept(), SIDECAR_MAX_POWER_POINT, &MaxPowerPointResultFiles::settingsColumns,
                        summary);
    MeasurementPresenter::measurementFinished();
}

void MaxPowerPointPresenter::saveData() {
    saveKeptFiles(files.kept(), SIDECAR_MAX_POWER_POINT, &MaxPowerPointResultFiles::settingsColumns);
}

void MaxPowerPointPresenter::handleJVData(const SweepRecord& sweep) { m_view->plotJVData(sweep); }

// When the run is not saving, the ended sweep goes through the same drawing call as the live
// curve, so the plot finishes on the complete record.
void MaxPowerPointPresenter::handleEndedSweep(const SweepRecord& sweep) {
    // An ended sweep was written to its file on the measurement's thread.
    if (auto_save) return;
    m_view->plotJVData(sweep);
}

// A failure in plotting is reported and logged without leaving this slot, so the next point is
// handled as usual. changed comes before the try block, so the stability display hears of the
// point even when it cannot be drawn.
void MaxPowerPointPresenter::handleMetricsData(const TrackingPoint& point) {
    m_stability->changed();
    try {
        m_view->plotMetricsData(point);
    } catch (const std::exception&) {
        printError(plottingErrorMessage());
        logTraceback(lcMaxPowerPointPresenter(), captureException(std::current_exception()));
    }
}

}  // namespace sunvexa
