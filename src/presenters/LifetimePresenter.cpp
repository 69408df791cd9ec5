#include "presenters/LifetimePresenter.h"

#include <QThreadPool>
#include <exception>

#include "base/LoggingFunctions.h"
#include "presenters/ThreadWorker.h"
#include "ui/FileDialogs.h"
#include "views/LifetimeView.h"

Q_LOGGING_CATEGORY(lcLifePresenter, "presenters.LifePresenter")

namespace sunvexa {

namespace {
const QString kSave = QStringLiteral("SAVE");
}  // namespace

LifePresenter::LifePresenter(LifetimeView* view, models::LifetimeModel* model, QThreadPool* pool,
                             QObject* parent)
    : QObject(parent), m_view(view), m_model(model), m_pool(pool) {
    registerLiveTypes();
    qRegisterMetaType<sunvexa::CapturedFailure>("sunvexa::CapturedFailure");
    directoryChooser = [](QWidget* parent, const QString& folder) {
        return directoryFromDialog(parent, folder);
    };
    m_profiles = std::make_unique<SettingsProfiles>(
        ProfileTab::lifetime(), *view,
        [](const CapturedFailure& failure) { logTraceback(lcLifePresenter(), failure); });
    findSettingsProfiles();

    connect(view, &LifetimeView::start_signal, this, &LifePresenter::startMeasurement);
    connect(view, &LifetimeView::stop_signal, this, &LifePresenter::stopMeasurement);
    connect(view, &LifetimeView::refresh_signal, this, &LifePresenter::getDeviceAddresses);
    connect(view, &LifetimeView::profile_signal, this, &LifePresenter::loadSettings);
    connect(view, &LifetimeView::profile_save_signal, this, &LifePresenter::getProfileName);
    connect(view, &LifetimeView::delete_signal, this, &LifePresenter::deleteProfile);
    connect(view, &LifetimeView::directory_signal, this, &LifePresenter::updateDirectory);
    connect(view, &LifetimeView::address_signal, this, &LifePresenter::getRiserID);
}

LifePresenter::LifePresenter(LifetimeView* view, std::unique_ptr<models::LifetimeModel> model,
                             QThreadPool* pool, QObject* parent)
    : LifePresenter(view, model.get(), pool, parent) {
    m_ownedModel = std::move(model);
}

LifePresenter::~LifePresenter() = default;

void LifePresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void LifePresenter::startMeasurement() {
    if (m_running) return;
    emit saved_signal();
    emit start_signal();

    const SettingsRecord record = m_view->getSettings();
    m_view->resetPlot(record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")));
    saveSettings(LAST_USED_PROFILE);

    m_files.reset();
    auto_save = record.section(kSave).toInt(QStringLiteral("auto_save")) != 0;
    if (auto_save) {
        m_files.emplace([this](const QString& text, bool error) { m_view->showMessage(text, error); },
                        [](const CapturedFailure& failure) { logTraceback(lcLifePresenter(), failure); });
        if (!m_files->createDataFiles(record)) {
            m_files.reset();
            emit finish_signal();
            return;
        }
    }

    models::LifetimeModel* model = m_model;
    auto* worker = new Worker(
        [model](const SettingsRecord& r, const Callbacks& c) { return model->measurement(r, c); }, record);
    WorkerSignals* signals_ = worker->signals_();
    connect(signals_, &WorkerSignals::message, this, &LifePresenter::printMessage);
    connect(signals_, &WorkerSignals::error, this, &LifePresenter::displayError);
    connect(signals_, &WorkerSignals::measurement, this, &LifePresenter::getData);
    connect(signals_, &WorkerSignals::metrics, this, &LifePresenter::plotJVData);
    connect(signals_, &WorkerSignals::finished, this, &LifePresenter::measurementFinished);

    printMessage(QStringLiteral("Measurement started"));
    m_running = true;
    m_pool->start(worker);
}

void LifePresenter::stopMeasurement() { m_model->setStop(); }

void LifePresenter::measurementFinished() {
    m_running = false;
    emit finish_signal();
    printMessage(QStringLiteral("Measurement finished"));
}

void LifePresenter::getData(const DataMap& pass) {
    DataMap figures = pass;
    figures.remove(QStringLiteral("stats"));
    try {
        m_view->plotData(figures);
    } catch (const std::exception&) {
        logTraceback(lcLifePresenter(), captureException(std::current_exception()));
        m_view->printError(QStringLiteral("Error plotting lifetime data, see the ") + logLink() +
                           QStringLiteral(" for more details."));
    }
    // A pass that could not be written leaves the tab marked, so closing asks first.
    if (auto_save && m_files && !m_files->appendPass(pass, localTime())) emit unsaved_signal();
}

void LifePresenter::plotJVData(const QString& label, const DataMap& curve) {
    m_view->plotJVData(label, curve);
}

void LifePresenter::getDeviceAddresses() { emit refresh_signal(); }

void LifePresenter::setDeviceAddresses(const QMap<int, QString>& devices) { m_view->setAddresses(devices); }

void LifePresenter::getRiserID(const QString& address) { emit riser_signal(address); }

void LifePresenter::setRiserID(int riserId) { m_view->setRiserPixels(riserId); }

void LifePresenter::findSettingsProfiles(const QString& select) { m_profiles->findSettingsProfiles(select); }

void LifePresenter::saveSettings(const QString& name) { m_profiles->saveSettings(name); }

void LifePresenter::loadSettings(const QString& name) { m_profiles->loadSettings(name); }

void LifePresenter::getProfileName() { m_profiles->getProfileName(); }

void LifePresenter::deleteProfile(const QString& name) { m_profiles->deleteProfile(name); }

void LifePresenter::printMessage(const QString& message) { m_view->printMessage(message); }

void LifePresenter::displayError(const CapturedFailure& failure) {
    m_view->showErrorDialog(failure.kind, failure.message, failure.trace);
    logTraceback(lcLifePresenter(), failure);
}

void LifePresenter::updateDirectory(const QString& folder) {
    const QString chosen = directoryChooser ? directoryChooser(m_view, folder) : QString();
    if (!chosen.isEmpty()) m_view->setDirectory(chosen);
}

void LifePresenter::checkSaveFields(const SettingsSection& save) const { sunvexa::checkSaveFields(save); }

}  // namespace sunvexa
