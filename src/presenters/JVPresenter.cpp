/*
 * Connects the Characterisation view to the J-V engine, for a run and for the saving after it.
 * startMeasurement clears the view, launches the engine and routes its signals back, so that a
 * curve is added, plotted and given its figures. When the result arrives, getResult stores it in
 * the result member, which saveData reads both at the end of a run and when the view asks for a
 * save.
 */
#include "presenters/JVPresenter.h"

#include <QThreadPool>

#include "base/LoggingFunctions.h"
#include "base/NumberText.h"
#include "storage/RunSidecar.h"
#include "views/JVView.h"

Q_LOGGING_CATEGORY(lcJVPresenter, "presenters.JVPresenter")

namespace sunvexa {

// Does not take ownership of the model: with this constructor the caller has to keep it alive as
// long as the presenter uses it.
JVPresenter::JVPresenter(JVView* view, models::JVModel* model, QThreadPool* pool, QObject* parent)
    : MeasurementPresenter(view, model, pool, ProfileTab::characterisation(), &lcJVPresenter, parent),
      m_view(view),
      m_model(model) {
    keepJournal(SIDECAR_CHARACTERISATION, &JVResultFiles::settingsColumns);
    connect(view, &JVView::start_signal, this, &JVPresenter::startMeasurement);
    connect(view, &JVView::data_save_signal, this, &JVPresenter::saveData);
    setEstimator(&models::estimateCharacterisation);
}

// The other constructor gets the bare pointer while the argument still owns the engine. Moving the
// unique_ptr afterwards changes the owner but not the engine's address, so m_model stays valid.
JVPresenter::JVPresenter(JVView* view, std::unique_ptr<models::JVModel> model, QThreadPool* pool,
                         QObject* parent)
    : JVPresenter(view, model.get(), pool, parent) {
    m_ownedModel = std::move(model);
}

JVPresenter::~JVPresenter() = default;

void JVPresenter::startMeasurement() {
    const SettingsRecord record = m_view->getSettings();
    if (isRunning()) return;
    if (!beginStart(record)) return;  // the last run's result stays when the start is refused
    result = MeasuredRun();

    const auto pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    m_view->resetPlot(static_cast<int>(pixels.size()));
    m_view->resetResults();

    // The engine's setting_dict is passed by address, so whatever reads through the pointer sees
    // the record the engine holds at that moment, not a copy taken here.
    launch(measuringThenSaving<JVResultFiles>(
               [this] { return JVResultFiles(fileMessages(), &logSaveTraceback); }, &m_model->setting_dict),
           record, [this](WorkerSignals* signals_) {
               connect(signals_, &WorkerSignals::next_signal, this, &JVPresenter::addCurve);
               connect(signals_, &WorkerSignals::sweep, this, &JVPresenter::plotData);
               connect(signals_, &WorkerSignals::sweepEnded, this, &JVPresenter::updateResults);
           });
}

void JVPresenter::getResult(const QVariant& value) {
    // A run ended by a fault keeps what it measured, saved below as any other.
    result = value.value<MeasuredRun>();
    // The callback saves through saveData, which takes no argument and reads the result member, so
    // the assignment above has to come first.
    saveAtTheEnd(
        result, [this] { saveData(); }, SIDECAR_CHARACTERISATION, &JVResultFiles::settingsColumns);
}

void JVPresenter::addCurve(const SweepLabel& label) { m_view->addCurve(label); }

void JVPresenter::plotData(const SweepRecord& sweep) { m_view->plotData(sweep); }

// Percentages get two decimals, so a PCE of 18.456 reads 18.46 %, and the others go through
// siFormat with their unit. The voltage and current density at maximum power are not listed.
QList<QPair<QString, QString>> JVPresenter::formatResults(const MetricMap& metrics) {
    const QString areaUnit = QStringLiteral("Ω.cm<sup>2</sup>");
    const auto percent = [](const Figure& figure) {
        return QString::number(figure.value, 'f', 2) + QStringLiteral(" %");
    };
    const auto si = [](const Figure& figure, const QString& unit) { return siFormat(figure.value, 4, unit); };
    return {
        {QStringLiteral("PCE"), percent(metrics.pce)},
        {QStringLiteral("FF"), percent(metrics.ff)},
        {QStringLiteral("J<sub>sc</sub>"), si(metrics.jsc, QStringLiteral("A.cm<sup>-2</sup>"))},
        {QStringLiteral("V<sub>oc</sub>"), si(metrics.voc, QStringLiteral("V"))},
        {QStringLiteral("P<sub>max</sub>"), si(metrics.p_max, QStringLiteral("W"))},
        {QStringLiteral("R<sub>sh</sub>"), si(metrics.shunt, areaUnit)},
        {QStringLiteral("R<sub>S</sub>"), si(metrics.series, areaUnit)},
    };
}

void JVPresenter::updateResults(const SweepRecord& sweep) {
    // A sweep record without figures leaves the results panel as it was.
    if (sweep.figures) m_view->updateResults(sweep.label.text(), formatResults(*sweep.figures));
}

void JVPresenter::logSaveTraceback(const CapturedFailure& failure) { logTraceback(lcJVPresenter(), failure); }

JVResultFiles JVPresenter::resultFiles() {
    return JVResultFiles(
        [this](const QString& text, bool error) {
            if (error)
                m_view->printError(text);
            else
                m_view->printMessage(text);
        },
        &logSaveTraceback);
}

void JVPresenter::saveData() {
    JVResultFiles files = resultFiles();
    // These are the panels as they stand at the save, which may have been edited since the run;
    // runRecord below describes the run itself and is null while the engine holds no settings.
    const SettingsRecord record = m_view->getSettings();
    // The record the engine kept from the start of its last run.
    const SettingsRecord* runRecord =
        m_model->setting_dict.items().empty() ? nullptr : &m_model->setting_dict;
    QString fallback;
    const auto outcome = saveResults(files, result, record, runRecord, &fallback);
    // Has to follow saveResults, which is given files and fallback to work with; without a run
    // record there is nothing to describe and no sidecar is written.
    if (runRecord)
        writeRunSidecar(SIDECAR_CHARACTERISATION, &JVResultFiles::settingsColumns, files.writtenPaths(),
                        &record, fallback);
    markAfterSave(files.completelySaved(outcome), outcome == JVResultFiles::Outcome::NoData,
                  outcome == JVResultFiles::Outcome::FieldsRefused);
}

}  // namespace sunvexa
