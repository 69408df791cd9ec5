#include "presenters/MeasurementPresenter.h"

#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <utility>

#include "base/LoggingFunctions.h"
#include "models/MeasurementEngine.h"
#include "run/RunResume.h"
#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/RunSidecar.h"
#include "storage/SettingsCheck.h"
#include "ui/FileDialogs.h"
#include "views/MeasurementView.h"

namespace sunvexa {

MeasurementPresenter::MeasurementPresenter(MeasurementView* view, models::MeasurementEngine* engine,
                                           QThreadPool* pool, const ProfileTab& profileTab,
                                           const QLoggingCategory& (*category)(), QObject* parent)
    : QObject(parent),
      m_view(view),
      m_pool(pool),
      m_category(category),
      m_session(engine, systemClock(),
                [category](const CapturedFailure& failure) { logTraceback(category(), failure); }),
      m_progressTimer(new QTimer(this)) {
    m_progressTimer->setInterval(1000);
    connect(m_progressTimer, &QTimer::timeout, this, &MeasurementPresenter::updateProgress);
    registerLiveTypes();
    qRegisterMetaType<sunvexa::CapturedFailure>("sunvexa::CapturedFailure");
    directoryChooser = [](QWidget* parent, const QString& folder) {
        return directoryFromDialog(parent, folder);
    };
    discardUnsaved = [](QWidget* parent) {
        return askYesNoDialog(parent, QStringLiteral("Unsaved Data"),
                              QStringLiteral("There is unsaved data, start a new measurement anyway?"));
    };
    if (!view) return;

    m_profiles = std::make_unique<SettingsProfiles>(
        profileTab, *view, [category](const CapturedFailure& failure) { logTraceback(category(), failure); });
    findSettingsProfiles();

    connect(view, &MeasurementView::stop_signal, this, &MeasurementPresenter::stopMeasurement);
    connect(view, &MeasurementView::refresh_signal, this, [this] { emit refresh_signal(); });
    connect(view, &MeasurementView::profile_signal, this, &MeasurementPresenter::loadSettings);
    connect(view, &MeasurementView::profile_save_signal, this, &MeasurementPresenter::getProfileName);
    connect(view, &MeasurementView::delete_signal, this, &MeasurementPresenter::deleteProfile);
    connect(view, &MeasurementView::directory_signal, this, &MeasurementPresenter::updateDirectory);
    connect(view, &MeasurementView::address_signal, this,
            [this](const QString& address) { emit riser_signal(address); });
    connect(view->pixel_switch_dialog, &QDialog::finished, this, &MeasurementPresenter::nextPixelClicked);
}

MeasurementPresenter::~MeasurementPresenter() = default;

void MeasurementPresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void MeasurementPresenter::onInterfaceThread(std::function<void()> work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

std::function<void(const QString&, bool)> MeasurementPresenter::fileMessages() {
    return [this](const QString& html, bool error) {
        onInterfaceThread([this, html, error] { m_view->showMessage(html, error); });
    };
}

void MeasurementPresenter::stopMeasurement() {
    // Said at once: the engine ends the run within one instrument exchange.
    if (m_session.stop()) {
        printMessage(QStringLiteral("Measurement stopped"));
        updateProgress();
    }
    if (m_switchPending) {
        acknowledgePixelSwitch();
        if (m_view) m_view->closeSwitchDialog();
    }
}

void MeasurementPresenter::setDeviceAddresses(const QMap<int, QString>& devices) {
    m_session.setDevices(devices);
    m_view->setAddresses(devices);
}

void MeasurementPresenter::setRiserID(int riserId) {
    m_session.setRiserId(riserId == 0 ? std::nullopt : std::optional<long long>(riserId));
    m_view->setRiserPixels(riserId);
}

void MeasurementPresenter::loadSettings(const QString& name) { m_profiles->loadSettings(name); }

void MeasurementPresenter::findSettingsProfiles(const QString& select) {
    m_profiles->findSettingsProfiles(select);
}

void MeasurementPresenter::saveSettings(const QString& name) { m_profiles->saveSettings(name); }

void MeasurementPresenter::getProfileName() { m_profiles->getProfileName(); }

void MeasurementPresenter::deleteProfile(const QString& name) { m_profiles->deleteProfile(name); }

void MeasurementPresenter::printMessage(const QString& message) { m_view->printMessage(message); }

void MeasurementPresenter::printError(const QString& message) { m_view->printError(message); }

void MeasurementPresenter::displayError(const CapturedFailure& failure) {
    m_view->showErrorDialog(failure.kind, failure.message, failure.trace);
    logTraceback(m_category(), failure);
}

void MeasurementPresenter::updateDirectory(const QString& folder) {
    const QString chosen = directoryChooser ? directoryChooser(m_view, folder) : QString();
    if (!chosen.isEmpty()) m_view->setDirectory(chosen);
}

void MeasurementPresenter::nextPixel(int pixel) {
    m_switchPending = true;
    updateProgress();  // "waiting for pixel N" while the prompt is up
    m_view->showSwitchDialog(pixel);
}

void MeasurementPresenter::nextPixelClicked() {
    m_switchPending = false;
    acknowledgePixelSwitch();
    updateProgress();
}

bool MeasurementPresenter::beginStart(const SettingsRecord& record) {
    if (isRunning()) return false;
    // A new run replaces the last one's data in the tab: data not on disk is asked about
    // first, as closing the window asks.
    if (m_unsaved && discardUnsaved && !discardUnsaved(m_view)) return false;
    markSaved();
    emit start_signal();
    // Settings the run could not use, or files it could not save, are refused here,
    // before anything is sent to the instrument.
    try {
        run::RunSession::checkSettings(record);
    } catch (const Error& e) {
        logTraceback(m_category(), e.capture());
        m_view->printError(e.message().toHtmlEscaped());
        emit finish_signal();
        return false;
    }
    // Settings the engine cannot run are refused the same way in every tab, before any
    // file is created or command sent: in the run's error box.
    try {
        m_session.checkWithEngine(record);
    } catch (const ValueError& e) {
        m_view->showErrorDialog(QStringLiteral("ValueError"), e.message(), std::nullopt);
        emit finish_signal();
        return false;
    }
    if (m_journalling) {
        // A resumed run goes on with the interrupted one: its journal and record, and the
        // engine's starting point; any other run has its own.
        run::RunSession::Journalling journalling = *m_journalling;
        if (m_resuming) journalling.resumed = m_resuming->taken();
        m_session.keepJournal(std::move(journalling));
        if (m_resuming) m_session.engine()->resumeNextRun(m_resuming->point);
    }
    return true;
}

void MeasurementPresenter::launch(Worker::Function fn, const SettingsRecord& record,
                                  const std::function<void(WorkerSignals*)>& connectTab) {
    saveSettings(LAST_USED_PROFILE);
    auto* worker = new Worker(std::move(fn), record);
    WorkerSignals* signals_ = worker->signals_();
    connect(signals_, &WorkerSignals::switch_, this, &MeasurementPresenter::nextPixel);
    connect(signals_, &WorkerSignals::message, this, &MeasurementPresenter::printMessage);
    connect(signals_, &WorkerSignals::warning, this,
            [this](const QString& text) { printError(text.toHtmlEscaped()); });
    connect(signals_, &WorkerSignals::error, this, &MeasurementPresenter::displayError);
    // The progress watches the run through the session; a delivered unit shows it at once.
    connect(signals_, &WorkerSignals::unit, this, &MeasurementPresenter::updateProgress);
    connect(signals_, &WorkerSignals::result, this, [this](const QVariant& value) {
        reportEarlyEnd();
        onResult(value);
    });
    connect(signals_, &WorkerSignals::finished, this, [this] { measurementFinished(); });
    connect(signals_, &WorkerSignals::error, this,
            [this](const CapturedFailure& failure) { m_session.failed(failure.message); });
    if (connectTab) connectTab(signals_);
    printMessage(QStringLiteral("Measurement started"));
    // Clears the engine's stop flag, before the pool's thread starts and never in the
    // engine: an Abort pressed at any moment after Start is kept.
    m_session.begin(record,
                    m_estimator ? m_estimator(m_resuming ? m_resuming->leftToMeasure() : record) : nullptr);
    m_progressTimer->start();
    updateProgress();
    m_pool->start(worker);
}

Worker::Function MeasurementPresenter::measuring() {
    const run::RunSession* session = &m_session;
    return [session](const SettingsRecord& r, const Callbacks& c) {
        return QVariant::fromValue(session->measure(r, c));
    };
}

void MeasurementPresenter::measurementFinished() {
    m_session.finish();
    m_resuming.reset();
    m_progressTimer->stop();
    updateProgress();
    m_switchPending = false;
    emit finish_signal();
    printMessage(QStringLiteral("Measurement finished"));
}

void MeasurementPresenter::reportEarlyEnd() {
    if (!m_session.engine()) return;
    const models::RunOutcome& outcome = m_session.engine()->outcome();
    // A fault of a run that switched nothing on is the engine's refusal of its settings:
    // it did not end early, it never began. Every tab shows it in the run's error box.
    if (outcome.refusedBeforeAnyCommand()) {
        m_view->showErrorDialog(QStringLiteral("ValueError"), outcome.message, std::nullopt);
        return;
    }
    if (outcome.completedWithFaults())
        printError(QStringLiteral("Measurement completed with faults: ") +
                   outcome.faultedPassesText().toHtmlEscaped());
    if (outcome.completedWithGaps())
        printError(QStringLiteral("Measurement completed with gaps: ") + outcome.gapsText().toHtmlEscaped());
    if (!outcome.isFault()) return;
    printError(QStringLiteral("Measurement ended early: ") + outcome.text().toHtmlEscaped());
}

void MeasurementPresenter::saveAtTheEnd(const MeasuredRun& result, const std::function<void()>& save,
                                        const QString& mode,
                                        ColumnTable (*settingsColumns)(const SettingsRecord&),
                                        const std::function<QStringList()>& beside) {
    const SettingsRecord record = m_view->getSettings();
    // A save the measurement's thread made stands, also when Abort came just after it.
    if (const std::shared_ptr<run::EndOfRunSave> done = std::exchange(m_endSave, nullptr);
        done && done->done) {
        QStringList paths = done->paths;
        if (beside) paths << beside();
        writeRunSidecar(mode, settingsColumns, paths, &record, done->fallback);
        markAfterSave(done->complete, done->noData, done->refused);
        return;
    }
    const bool autoSave = autoSaveOn(record);
    if (autoSave && !stopRequested()) {
        save();
        return;
    }
    if (autoSave) writeRunSidecar(mode, settingsColumns, {}, &record);
    // Also a stopped run with automatic saving on: its data is not on disk yet, so the
    // tab is marked and closing the window asks first.
    if (!result.isEmpty()) markUnsaved();
}

void MeasurementPresenter::markAfterSave(bool complete, bool noData, bool refused) {
    if (refused) emit finish_signal();
    // Only a save in which every file was written clears the marker; any failed file
    // leaves the tab marked, so closing the window asks before the data is lost.
    if (complete)
        markSaved();
    else if (!noData)
        markUnsaved();
}

void MeasurementPresenter::writeRunSidecar(const QString& mode,
                                           ColumnTable (*settingsColumns)(const SettingsRecord&),
                                           const QStringList& files, const SettingsRecord* save,
                                           const QString& fallbackFolder, const SaveHistory* saving) {
    // The save at the end of a run (while the tab still runs) is the automatic one.
    std::optional<RunSidecar> sidecar =
        m_session.runRecord(mode, settingsColumns, files, isRunning(), save, fallbackFolder);
    if (!sidecar) return;
    if (saving) sidecar->saving = *saving;
    ResultFileWriter writer(
        [this](const QString& html, bool error) { error ? printError(html) : printMessage(html); },
        [this](const CapturedFailure& failure) { logTraceback(m_category(), failure); });
    // The files of an end-of-run save (those written while running have their history).
    if (!files.isEmpty() && !saving) m_session.noteSaved(files);
    m_session.writeRecord(*sidecar, writer);
}

void MeasurementPresenter::keepJournal(const QString& mode,
                                       ColumnTable (*settingsColumns)(const SettingsRecord&),
                                       std::function<QStringList()> files, std::function<QDateTime()> now) {
    m_journalling = run::RunSession::Journalling{
        mode,
        settingsColumns,
        std::move(files),
        [this](const QString& html, bool error) { error ? printError(html) : printMessage(html); },
        [this](const CapturedFailure& failure) { logTraceback(m_category(), failure); },
        std::move(now),
        {}};
    m_session.keepJournal(*m_journalling);
}

const run::JournalReading* MeasurementPresenter::resumedJournal() const {
    return m_resuming ? &m_resuming->journal : nullptr;
}

bool MeasurementPresenter::resume(run::Resumption& from) {
    if (isRunning() || !m_journalling || m_journalling->mode != from.journal.mode || !m_session.engine())
        return false;
    m_resuming = std::make_unique<run::Resumption>(from);
    m_view->setSettings(TextRecord::fromSettings(from.journal.record));
    emit m_view->start_signal();  // as if Start had been pressed
    if (!isRunning()) m_resuming.reset();
    return isRunning();
}

std::function<void(bool)> MeasurementPresenter::onDiskMarks() {
    return [this](bool allOnDisk) {
        onInterfaceThread([this, allOnDisk] {
            if (allOnDisk && m_unsaved)
                markSaved();
            else if (!allOnDisk && !m_unsaved)
                markUnsaved();
        });
    };
}

void MeasurementPresenter::saveKeptFiles(KeptResultFiles& files, const QString& mode,
                                         ColumnTable (*settingsColumns)(const SettingsRecord&)) {
    if (files.results() == 0) {
        printError(QStringLiteral("No data to save"));
        return;
    }
    const SettingsRecord record = m_view->getSettings();
    try {
        checkSaveFields(record.section(QStringLiteral("SAVE")));
    } catch (const Error& e) {
        logTraceback(m_category(), e.capture());
        printError(e.message().toHtmlEscaped());
        return;
    }
    files.moveTo(ResultFileWriter::saveFolder(record), ResultFileWriter::deviceLabel(record));
    const bool saved = files.saveEverything();
    const SaveHistory history = files.history();
    writeRunSidecar(mode, settingsColumns, files.pathsOnDisk(), &record, QString(), &history);
    onDiskMarks()(saved);
}

void MeasurementPresenter::recordKeptFiles(const KeptResultFiles& files, const QString& mode,
                                           ColumnTable (*settingsColumns)(const SettingsRecord&),
                                           const QStringList& alsoOnDisk) {
    const SaveHistory history = files.history();
    writeRunSidecar(mode, settingsColumns, files.pathsOnDisk() + alsoOnDisk, nullptr, QString(), &history);
}

void MeasurementPresenter::updateProgress() {
    const models::RunProgress& p = m_session.progress();
    const int percent = p.estimated() || !p.running() ? p.percent() : -1;
    QString note;
    if (p.stopping())
        note = QStringLiteral("stopping…");
    else if (const int pixel = p.waitingForPixel())
        note = QStringLiteral("waiting for pixel %1").arg(pixel);
    if (m_view) m_view->showProgress(percent, note);
    emit progress_signal(percent, p.line(), p.running());
}

}  // namespace sunvexa
