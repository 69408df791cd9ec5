/*
 * Runs a lifetime measurement from the tab and keeps its files, plots and stability figures in
 * step. startMeasurement prepares the files, adds the sink that stores passes, starts the
 * stability display and then launches the engine. Passes come back through getData and live curves
 * through plotJVData. measurementFinished closes the stability figures, records the files if the
 * run was saving, and hands over to the base class.
 */
#include "presenters/LifetimePresenter.h"

#include <QThreadPool>
#include <exception>

#include "base/LoggingFunctions.h"
#include "storage/RunSidecar.h"
#include "views/LifetimeView.h"

Q_LOGGING_CATEGORY(lcLifePresenter, "presenters.LifePresenter")

namespace sunvexa {

// m_stability has this presenter as its parent, so Qt deletes it and no destructor code is needed.
// The view must already have its life_figures and life_plot, which are read here.
LifePresenter::LifePresenter(LifetimeView* view, models::LifetimeModel* model, QThreadPool* pool,
                             QObject* parent)
    : MeasurementPresenter(view, model, pool, ProfileTab::lifetime(), &lcLifePresenter, parent),
      m_view(view),
      m_model(model),
      m_files(fileMessages(),
              [](const CapturedFailure& failure) { logTraceback(lcLifePresenter(), failure); }),
      m_stability(new StabilityDisplay(view->life_figures, view->life_plot->crossings.get(),
                                       run::StabilityWatch::Source::LifetimePasses, this)) {
    keepJournal(
        SIDECAR_LIFETIME, &LifetimeResultFiles::settingsColumns, [this] { return m_files.pathsOnDisk(); },
        [this] { return localTime(); });
    connect(view, &LifetimeView::start_signal, this, &LifePresenter::startMeasurement);
    connect(view, &LifetimeView::data_save_signal, this, &LifePresenter::saveData);
    setEstimator(&models::estimateLifetime);
}

LifePresenter::LifePresenter(LifetimeView* view, std::unique_ptr<models::LifetimeModel> model,
                             QThreadPool* pool, QObject* parent)
    : LifePresenter(view, model.get(), pool, parent) {
    m_ownedModel = std::move(model);
}

LifePresenter::~LifePresenter() = default;

void LifePresenter::startMeasurement() {
    if (isRunning()) return;
    const SettingsRecord record = m_view->getSettings();
    if (!beginStart(record)) return;
    m_view->resetPlot(record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")));

    // Kept in a member because measurementFinished needs the same choice at the end of the run,
    // when the panels may say something else.
    auto_save = autoSaveOn(record);
    if (!auto_save) {
        m_files.keepOnly(record);
    } else if (resuming()) {
        m_files.keepOnly(record);  // the interrupted run's own files go on, rebuilt below
    } else if (!m_files.createDataFiles(record)) {
        // beginStart has already accepted the start, but nothing will be launched, so the end is
        // announced here.
        emit finish_signal();
        return;
    }
    // Each pass is added to the files on the measurement's thread as it arrives, before it
    // reaches the window; while any pass is not on disk the tab is marked, so closing
    // (or a new start) asks first.
    session().addSink(run::lifetimeFileSink(m_files, session().passArrival(), onDiskMarks()));
    // Comes before launch because the replay it returns is part of the work handed over there.
    const auto replay = m_stability->begin(record, session(), resumedJournal());
    launch(measuringOn(m_files, auto_save, replay), record, [this](WorkerSignals* signals_) {
        connect(signals_, &WorkerSignals::pass, this, &LifePresenter::getData);
        connect(signals_, &WorkerSignals::sweep, this, &LifePresenter::plotJVData);
        connect(signals_, &WorkerSignals::gapEnded, this,
                [this](const RunGap& gap) { m_view->markGap(gap); });
    });
}

// The stability display is told first, so a plotting error does not keep the pass from it. The
// exception stops here and is logged and reported, so later passes can still be plotted.
void LifePresenter::getData(const LifetimePass& pass) {
    m_stability->changed();
    try {
        m_view->plotData(pass);
    } catch (const std::exception&) {
        logTraceback(lcLifePresenter(), captureException(std::current_exception()));
        printError(QStringLiteral("Error plotting lifetime data, see the ") + logLink() +
                   QStringLiteral(" for more details."));
    }
}

// finish yields the summary that goes into the record of the files, so it runs first; the base
// class ends the run last.
void LifePresenter::measurementFinished() {
    const QStringList summary = m_stability->finish(auto_save, [this](const QString& m) { printError(m); });
    if (auto_save)
        recordKeptFiles(m_files.kept(), SIDECAR_LIFETIME, &LifetimeResultFiles::settingsColumns, summary);
    MeasurementPresenter::measurementFinished();
}

void LifePresenter::saveData() {
    saveKeptFiles(m_files.kept(), SIDECAR_LIFETIME, &LifetimeResultFiles::settingsColumns);
}

void LifePresenter::plotJVData(const SweepRecord& sweep) { m_view->plotJVData(sweep); }

}  // namespace sunvexa
