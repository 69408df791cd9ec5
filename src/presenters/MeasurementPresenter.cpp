#include "presenters/MeasurementPresenter.h"

#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <utility>

#include "base/LoggingFunctions.h"
#include "models/MeasurementEngine.h"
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
      m_engine(engine),
      m_pool(pool),
      m_category(category),
      m_progress(std::make_unique<models::RunProgress>(engine ? engine->clock() : systemClock())),
      m_progressTimer(new QTimer(this)) {
    m_progressTimer->setInterval(1000);
    connect(m_progressTimer, &QTimer::timeout, this, &MeasurementPresenter::updateProgress);
    registerLiveTypes();
    qRegisterMetaType<sunvexa::CapturedFailure>("sunvexa::CapturedFailure");
    directoryChooser = [](QWidget* parent, const QString& folder) {
        return directoryFromDialog(parent, folder);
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
    if (m_running && !stop) printMessage(QStringLiteral("Measurement stopped"));
    stop = true;
    if (m_engine) m_engine->setStop();
    if (m_running && !m_progress->stopping()) {
        m_progress->stopRequested();
        updateProgress();
    }
    if (m_switchPending) {
        acknowledgePixelSwitch();
        if (m_view) m_view->closeSwitchDialog();
    }
}

void MeasurementPresenter::setDeviceAddresses(const QMap<int, QString>& devices) {
    m_run.devices = devices;
    m_view->setAddresses(devices);
}

void MeasurementPresenter::setRiserID(int riserId) {
    m_run.riserId = riserId == 0 ? std::nullopt : std::optional<long long>(riserId);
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
    m_view->showSwitchDialog(pixel);
}

void MeasurementPresenter::nextPixelClicked() {
    m_switchPending = false;
    acknowledgePixelSwitch();
}

bool MeasurementPresenter::autoSaveOn(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE")).toInt(QStringLiteral("auto_save")) != 0;
}

bool MeasurementPresenter::beginStart(const SettingsRecord& record) {
    if (m_running) return false;
    stop = false;
    // The engine's flag is cleared here, before its thread starts, and never by the
    // engine: an Abort pressed at any moment after Start is kept.
    if (m_engine) m_engine->resetStop();
    markSaved();
    emit start_signal();
    // Settings the run could not use, or files it could not save, are refused here,
    // before anything is sent to the instrument.
    try {
        checkRunSettings(record);
    } catch (const Error& e) {
        logTraceback(m_category(), e.capture());
        m_view->printError(e.message().toHtmlEscaped());
        emit finish_signal();
        return false;
    }
    // Settings the engine cannot run are refused the same way in every tab, before any
    // file is created or command sent: in the run's error box.
    if (m_engine) {
        try {
            m_engine->updateSettings(record);
        } catch (const ValueError& e) {
            m_view->showErrorDialog(QStringLiteral("ValueError"), e.message(), std::nullopt);
            emit finish_signal();
            return false;
        }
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
    connect(signals_, &WorkerSignals::unit, this, &MeasurementPresenter::progressUnitDone);
    connect(signals_, &WorkerSignals::result, this, [this](const QVariant& value) {
        reportEarlyEnd();
        onResult(value);
    });
    connect(signals_, &WorkerSignals::finished, this, [this] { measurementFinished(); });
    connect(signals_, &WorkerSignals::error, this,
            [this](const CapturedFailure& failure) { m_run.failure = failure.message; });
    if (connectTab) connectTab(signals_);
    m_run.started = QDateTime::currentDateTime();
    m_run.ended = QDateTime();
    m_run.record = record;
    m_run.failure.reset();
    printMessage(QStringLiteral("Measurement started"));
    m_running = true;
    m_progress->start(m_estimator ? m_estimator(record) : models::RunEstimate());
    m_progressTimer->start();
    updateProgress();
    m_pool->start(worker);
}

void MeasurementPresenter::measurementFinished() {
    m_run.ended = QDateTime::currentDateTime();
    m_running = false;
    m_progressTimer->stop();
    m_progress->finish(!stop && !m_run.failure && (!m_engine || m_engine->outcome().isCompleted()));
    updateProgress();
    m_switchPending = false;
    emit finish_signal();
    printMessage(QStringLiteral("Measurement finished"));
}

void MeasurementPresenter::reportEarlyEnd() {
    if (!m_engine) return;
    const models::RunOutcome& outcome = m_engine->outcome();
    // A fault of a run that switched nothing on is the engine's refusal of its settings:
    // it did not end early, it never began. Every tab shows it in the run's error box.
    if (outcome.refusedBeforeAnyCommand()) {
        m_view->showErrorDialog(QStringLiteral("ValueError"), outcome.message, std::nullopt);
        return;
    }
    if (outcome.completedWithFaults())
        printError(QStringLiteral("Measurement completed with faults: ") +
                   outcome.faultedPassesText().toHtmlEscaped());
    if (!outcome.isFault()) return;
    printError(QStringLiteral("Measurement ended early: ") + outcome.text().toHtmlEscaped());
}

void MeasurementPresenter::saveAtTheEnd(const MeasuredRun& result, const std::function<void()>& save,
                                        const QString& mode,
                                        ColumnTable (*settingsColumns)(const SettingsRecord&)) {
    const SettingsRecord record = m_view->getSettings();
    // A save the measurement's thread made stands, also when Abort came just after it.
    if (const std::shared_ptr<EndOfRunSave> done = std::exchange(m_endSave, nullptr); done && done->done) {
        writeRunSidecar(mode, settingsColumns, done->paths, &record, done->fallback);
        markAfterSave(done->complete, done->noData, done->refused);
        return;
    }
    const bool autoSave = autoSaveOn(record);
    if (autoSave && !stop) {
        save();
        return;
    }
    if (autoSave) writeRunSidecar(mode, settingsColumns, {}, &record);
    // Also a stopped run with automatic saving on: its data is not on disk yet, so the
    // tab is marked and closing the window asks first.
    if (!result.isEmpty()) markUnsaved();
}

std::function<bool()> MeasurementPresenter::engineStopped() const {
    const models::MeasurementEngine* engine = m_engine;
    return [engine] { return engine && engine->stopped(); };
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
                                           const QString& fallbackFolder) {
    if (!m_run.started.isValid()) return;
    // The save at the end of a run leaves a record once the engine may have sent a
    // command, also when no file was written (an early fault); a run refused before any
    // command, or a later save that wrote nothing, leaves none.
    const bool sentCommands = m_engine && !m_engine->outcome().refusedBeforeAnyCommand();
    if (files.isEmpty() && !(m_running && sentCommands)) return;
    ResultFileWriter writer(
        [this](const QString& html, bool error) { error ? printError(html) : printMessage(html); },
        [this](const CapturedFailure& failure) { logTraceback(m_category(), failure); });
    RunSidecar sidecar;
    sidecar.mode = mode;
    sidecar.folder = ResultFileWriter::saveFolder(save ? *save : m_run.record);
    sidecar.label = ResultFileWriter::deviceLabel(save ? *save : m_run.record);
    sidecar.started = m_run.started;
    // Before the worker's end (an automatic save) the run ends now.
    sidecar.ended = m_run.ended.isValid() && !m_running ? m_run.ended : QDateTime::currentDateTime();
    sidecar.record = m_run.record;
    if (m_run.record.contains(QStringLiteral("SYSTEM")) &&
        m_run.record.section(QStringLiteral("SYSTEM")).contains(QStringLiteral("address")))
        sidecar.address = m_run.record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"));
    for (auto it = m_run.devices.cbegin(); it != m_run.devices.cend(); ++it)
        if (it.value() == sidecar.address) sidecar.serialNumber = it.key();
    sidecar.riserId = m_run.riserId;
    sidecar.files = files;
    sidecar.fallbackFolder = fallbackFolder;
    if (m_engine) sidecar.setEnding(m_engine->outcome());
    if (m_run.failure && sidecar.ending != RunSidecar::Ending::Fault) {
        sidecar.ending = RunSidecar::Ending::Fault;
        sidecar.faultMessage = *m_run.failure;
    }
    try {
        sidecar.settings = settingsColumns(m_run.record);
    } catch (const Error& e) {
        logTraceback(m_category(), e.capture());  // the record alone still says what ran
    }
    sidecar.write(writer);
}

void MeasurementPresenter::progressUnitDone() {
    m_progress->unitDone();
    updateProgress();
}

void MeasurementPresenter::updateProgress() {
    const int percent = m_progress->estimated() || !m_progress->running() ? m_progress->percent() : -1;
    const QString line = m_progress->line();
    if (m_view)
        m_view->showProgress(percent, m_progress->stopping() ? QStringLiteral("stopping…") : QString());
    emit progress_signal(percent, line, m_progress->running());
}

}  // namespace sunvexa
