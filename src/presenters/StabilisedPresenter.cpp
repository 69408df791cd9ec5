#include "presenters/StabilisedPresenter.h"

#include "base/LoggingFunctions.h"
#include "presenters/StabilityDisplay.h"
#include "storage/RunSidecar.h"
#include "storage/StabilisedResultFiles.h"
#include "views/StabilisedView.h"

Q_LOGGING_CATEGORY(lcStabilisedPresenter, "presenters.StabilisedPresenter")

namespace sunvexa {

StabilisedPresenter::StabilisedPresenter(StabilisedView* view, models::StabilisedModel* model,
                                         QThreadPool* pool, QObject* parent)
    : MeasurementPresenter(view, model, pool, ProfileTab::stabilised(), &lcStabilisedPresenter, parent),
      m_view(view),
      m_model(model),
      // No table on this tab: the figures go to the summary file and the run record.
      m_stability(
          new StabilityDisplay(nullptr, nullptr, run::StabilityWatch::Source::StabilisedPower, this)) {
    keepJournal(SIDECAR_STABILISED, &StabilisedResultFiles::settingsColumns);
    connect(view, &StabilisedView::start_signal, this, &StabilisedPresenter::startMeasurement);
    connect(view, &StabilisedView::data_save_signal, this, &StabilisedPresenter::saveData);
    // Timed holds: the progress follows the clock.
    setEstimator(&models::estimateStabilised);
}

StabilisedPresenter::StabilisedPresenter(StabilisedView* view, std::unique_ptr<models::StabilisedModel> model,
                                         QThreadPool* pool, QObject* parent)
    : StabilisedPresenter(view, model.get(), pool, parent) {
    // The delegated constructor has already stored the raw pointer; moving the unique_ptr leaves
    // the engine at the same address, so that pointer stays valid.
    m_ownedModel = std::move(model);
}

StabilisedPresenter::~StabilisedPresenter() = default;

void StabilisedPresenter::startMeasurement() {
    const SettingsRecord record = m_view->getSettings();
    if (isRunning()) return;
    if (!beginStart(record)) return;  // the last run's result stays when the start is refused
    result = MeasuredRun();

    const auto pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    m_view->resetPlot(static_cast<int>(pixels.size()));
    m_stability->begin(record, session());

    launch(measuringThenSaving<StabilisedResultFiles>(
               [this] { return StabilisedResultFiles(fileMessages(), &logSaveTraceback); },
               &m_model->setting_dict),
           record, [this](WorkerSignals* signals_) {
               connect(signals_, &WorkerSignals::next_signal, this, &StabilisedPresenter::addCurve);
               connect(signals_, &WorkerSignals::hold, this, &StabilisedPresenter::plotData);
               connect(signals_, &WorkerSignals::gapEnded, this,
                       [this](const RunGap& gap) { m_view->markGap(gap); });
               // After the error box: the readings taken before the failure are the run's
               // result (the engine has returned when the error is emitted).
               connect(signals_, &WorkerSignals::error, this,
                       [this] { getResult(QVariant::fromValue(m_model->lastResult())); });
           });
}

void StabilisedPresenter::getResult(const QVariant& value) {
    result = value.value<MeasuredRun>();
    // The stability summary goes beside the files the end of the run saved.
    saveAtTheEnd(
        result, [this] { saveData(); }, SIDECAR_STABILISED, &StabilisedResultFiles::settingsColumns,
        [this] { return m_stability->finish(true, [this](const QString& m) { printError(m); }); });
}

void StabilisedPresenter::addCurve(const SweepLabel& pixel) { m_view->addCurve(pixel); }

void StabilisedPresenter::plotData(const StabilisedHold& hold) { m_view->plotData(hold); }

void StabilisedPresenter::saveData() {
    StabilisedResultFiles files(
        [this](const QString& text, bool error) {
            if (error)
                printError(text);
            else
                printMessage(text);
        },
        &logSaveTraceback);
    // The panels as they stand now choose the folder and label, while runRecord describes the
    // settings that were measured; the two differ when the user edits the panels after a run.
    const SettingsRecord record = m_view->getSettings();
    // The record the engine kept from the start of its last run.
    const SettingsRecord* runRecord =
        m_model->setting_dict.items().empty() ? nullptr : &m_model->setting_dict;
    // Stays empty unless the results had to go to another folder, which saveResults allows while
    // the run still counts as running; a later save fails instead.
    QString fallback;
    const auto outcome = saveResults(files, result, record, runRecord, &fallback);
    if (runRecord)
        writeRunSidecar(SIDECAR_STABILISED, &StabilisedResultFiles::settingsColumns, files.writtenPaths(),
                        &record, fallback);
    markAfterSave(StabilisedResultFiles::completelySaved(outcome),
                  outcome == StabilisedResultFiles::Outcome::NoData,
                  outcome == StabilisedResultFiles::Outcome::FieldsRefused);
}

// Static, so it can be handed over as a plain function and called from the measurement's thread
// without touching the presenter.
void StabilisedPresenter::logSaveTraceback(const CapturedFailure& failure) {
    logTraceback(lcStabilisedPresenter(), failure);
}

}  // namespace sunvexa
