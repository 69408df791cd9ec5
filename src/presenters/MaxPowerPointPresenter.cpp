#include "presenters/MaxPowerPointPresenter.h"

#include <QThreadPool>
#include <exception>

#include "base/LoggingFunctions.h"
#include "presenters/ThreadWorker.h"
#include "storage/JVResultFiles.h"
#include "ui/FileDialogs.h"
#include "views/MaxPowerPointView.h"

Q_LOGGING_CATEGORY(lcMaxPowerPointPresenter, "presenters.MPPTPresenter")

namespace sunvexa {

namespace {
void logFailure(const CapturedFailure& failure) { logTraceback(lcMaxPowerPointPresenter(), failure); }
}  // namespace

MaxPowerPointPresenter::MaxPowerPointPresenter(MaxPowerPointView* view, models::MaxPowerPointModel* model,
                                               QThreadPool* pool, QObject* parent)
    : QObject(parent),
      files(
          [view](const QString& html, bool error) {
              if (error)
                  view->printError(html);
              else
                  view->printMessage(html);
          },
          logFailure),
      m_view(view),
      m_model(model),
      m_pool(pool) {
    registerLiveTypes();
    qRegisterMetaType<sunvexa::CapturedFailure>("sunvexa::CapturedFailure");
    directoryChooser = [](QWidget* parent, const QString& folder) {
        return directoryFromDialog(parent, folder);
    };
    m_profiles = std::make_unique<SettingsProfiles>(ProfileTab::maxPowerPoint(), *view, logFailure);
    findSettingsProfiles();

    connect(view, &MaxPowerPointView::start_signal, this, &MaxPowerPointPresenter::startMeasurement);
    connect(view, &MaxPowerPointView::stop_signal, this, &MaxPowerPointPresenter::stopMeasurement);
    connect(view, &MaxPowerPointView::refresh_signal, this, &MaxPowerPointPresenter::getDeviceAddresses);
    connect(view, &MaxPowerPointView::profile_signal, this, &MaxPowerPointPresenter::loadSettings);
    connect(view, &MaxPowerPointView::profile_save_signal, this, &MaxPowerPointPresenter::getProfileName);
    connect(view, &MaxPowerPointView::delete_signal, this, &MaxPowerPointPresenter::deleteProfile);
    connect(view, &MaxPowerPointView::directory_signal, this, &MaxPowerPointPresenter::updateDirectory);
    connect(view, &MaxPowerPointView::address_signal, this, &MaxPowerPointPresenter::getRiserID);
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

void MaxPowerPointPresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void MaxPowerPointPresenter::startMeasurement() {
    if (m_running) return;
    m_receivedData = false;
    m_unsaved = false;
    emit saved_signal();
    emit start_signal();

    const SettingsRecord record = m_view->getSettings();
    QStringList targets;
    try {
        targets = record.section(QStringLiteral("DEVICE")).toTextList(QStringLiteral("measurement_targets"));
    } catch (const Error& e) {
        logFailure(e.capture());
    }
    m_view->createPlotItems(targets);
    m_view->resetPlot(targets);
    saveSettings(LAST_USED_PROFILE);

    auto_save = record.section(QStringLiteral("SAVE")).toInt(QStringLiteral("auto_save")) == 1;
    // Files that cannot be created stop the start before anything is measured.
    if (auto_save && !files.createDataFiles(record)) {
        emit finish_signal();
        return;
    }

    models::MaxPowerPointModel* model = m_model;
    auto* worker = new Worker(
        [model](const SettingsRecord& r, const Callbacks& c) { return model->measurement(r, c); }, record);
    WorkerSignals* signals_ = worker->signals_();
    connect(signals_, &WorkerSignals::message, this, &MaxPowerPointPresenter::printMessage);
    connect(signals_, &WorkerSignals::error, this, &MaxPowerPointPresenter::displayError);
    connect(signals_, &WorkerSignals::measurement, this, &MaxPowerPointPresenter::handleJVData);
    connect(signals_, &WorkerSignals::metrics, this, &MaxPowerPointPresenter::handleMetricsData);
    connect(signals_, &WorkerSignals::finished, this, &MaxPowerPointPresenter::measurementFinished);

    printMessage(QStringLiteral("Measurement started"));
    m_running = true;
    m_pool->start(worker);
}

void MaxPowerPointPresenter::stopMeasurement() { m_model->setStop(); }

void MaxPowerPointPresenter::measurementFinished() {
    m_running = false;
    // Data that went to no file (saving off) is lost on closing unless the operator is asked.
    if (!auto_save && m_receivedData) markUnsaved();
    emit finish_signal();
    printMessage(QStringLiteral("Measurement finished"));
}

void MaxPowerPointPresenter::markUnsaved() {
    if (m_unsaved) return;
    m_unsaved = true;
    emit unsaved_signal();
}

void MaxPowerPointPresenter::getDeviceAddresses() { emit refresh_signal(); }

void MaxPowerPointPresenter::setDeviceAddresses(const QMap<int, QString>& devices) {
    m_view->setAddresses(devices);
}

void MaxPowerPointPresenter::getRiserID(const QString& address) { emit riser_signal(address); }

void MaxPowerPointPresenter::setRiserID(int riserId) { m_view->setRiserPixels(riserId); }

void MaxPowerPointPresenter::findSettingsProfiles(const QString& select) {
    m_profiles->findSettingsProfiles(select);
}

void MaxPowerPointPresenter::saveSettings(const QString& name) { m_profiles->saveSettings(name); }

void MaxPowerPointPresenter::loadSettings(const QString& name) { m_profiles->loadSettings(name); }

void MaxPowerPointPresenter::getProfileName() { m_profiles->getProfileName(); }

void MaxPowerPointPresenter::deleteProfile(const QString& name) { m_profiles->deleteProfile(name); }

void MaxPowerPointPresenter::printMessage(const QString& message) { m_view->printMessage(message); }

void MaxPowerPointPresenter::displayError(const CapturedFailure& failure) {
    m_view->showErrorDialog(failure.kind, failure.message, failure.trace);
    logFailure(failure);
}

void MaxPowerPointPresenter::updateDirectory(const QString& folder) {
    const QString chosen = directoryChooser ? directoryChooser(m_view, folder) : QString();
    if (!chosen.isEmpty()) m_view->setDirectory(chosen);
}

void MaxPowerPointPresenter::checkSaveFields(const SettingsSection& save) const {
    sunvexa::checkSaveFields(save);
}

void MaxPowerPointPresenter::handleJVData(const DataMap& sweep) {
    m_receivedData = true;
    if (sweep.value(QStringLiteral("finished")).toBool() && auto_save) {
        if (!files.appendSweep(sweep)) markUnsaved();
        return;
    }
    m_view->plotJVData(sweep);
}

void MaxPowerPointPresenter::handleMetricsData(const QString& target, const DataMap& point) {
    m_receivedData = true;
    try {
        m_view->plotMetricsData(target, point);
    } catch (const std::exception&) {
        m_view->printError(plottingErrorMessage());
        logFailure(captureException(std::current_exception()));
    }
    if (auto_save && !files.appendTrackingPoint(target, point)) markUnsaved();
    if (point.contains(QStringLiteral("stats")) && auto_save &&
        !files.appendLightTemp(point.map(QStringLiteral("stats"))))
        markUnsaved();
}

}  // namespace sunvexa
