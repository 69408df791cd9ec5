#include "presenters/StabilisedPresenter.h"

#include <QThreadPool>

#include "base/LoggingFunctions.h"
#include "presenters/ThreadWorker.h"
#include "storage/JVResultFiles.h"
#include "ui/FileDialogs.h"
#include "views/StabilisedView.h"

Q_LOGGING_CATEGORY(lcStabilisedPresenter, "presenters.StabilisedPresenter")

namespace sunvexa {

namespace {
const QString kSave = QStringLiteral("SAVE");

bool autoSaveOn(const SettingsRecord& record) {
    return record.section(kSave).toInt(QStringLiteral("auto_save")) != 0;
}
}  // namespace

StabilisedPresenter::StabilisedPresenter(StabilisedView* view, models::StabilisedModel* model,
                                         QThreadPool* pool, QObject* parent)
    : QObject(parent), m_view(view), m_model(model), m_pool(pool) {
    registerLiveTypes();
    qRegisterMetaType<sunvexa::CapturedFailure>("sunvexa::CapturedFailure");
    directoryChooser = [](QWidget* parent, const QString& folder) {
        return directoryFromDialog(parent, folder);
    };
    m_profiles = std::make_unique<SettingsProfiles>(
        ProfileTab::stabilised(), *view,
        [](const CapturedFailure& failure) { logTraceback(lcStabilisedPresenter(), failure); });
    findSettingsProfiles();

    connect(view, &StabilisedView::start_signal, this, &StabilisedPresenter::startMeasurement);
    connect(view, &StabilisedView::stop_signal, this, &StabilisedPresenter::stopMeasurement);
    connect(view, &StabilisedView::refresh_signal, this, &StabilisedPresenter::getDeviceAddresses);
    connect(view, &StabilisedView::profile_signal, this, &StabilisedPresenter::loadSettings);
    connect(view, &StabilisedView::profile_save_signal, this, &StabilisedPresenter::getProfileName);
    connect(view, &StabilisedView::delete_signal, this, &StabilisedPresenter::deleteProfile);
    connect(view, &StabilisedView::directory_signal, this, &StabilisedPresenter::updateDirectory);
    connect(view, &StabilisedView::data_save_signal, this, &StabilisedPresenter::saveData);
    connect(view, &StabilisedView::address_signal, this, &StabilisedPresenter::getRiserID);
    connect(view->pixel_switch_dialog, &QDialog::finished, this, &StabilisedPresenter::nextPixelClicked);
}

StabilisedPresenter::StabilisedPresenter(StabilisedView* view, std::unique_ptr<models::StabilisedModel> model,
                                         QThreadPool* pool, QObject* parent)
    : StabilisedPresenter(view, model.get(), pool, parent) {
    m_ownedModel = std::move(model);
}

StabilisedPresenter::~StabilisedPresenter() = default;

void StabilisedPresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void StabilisedPresenter::startMeasurement() {
    if (m_running) return;
    result = DataMap();
    stop = false;
    emit saved_signal();
    emit start_signal();

    const SettingsRecord record = m_view->getSettings();
    if (autoSaveOn(record)) {
        try {
            checkSaveFields(record.section(kSave));
        } catch (const Error& e) {
            logTraceback(lcStabilisedPresenter(), e.capture());
            m_view->printError(e.message().toHtmlEscaped());
            emit finish_signal();
            return;
        }
    }

    const auto pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    m_view->resetPlot(static_cast<int>(pixels.size()));
    saveSettings(LAST_USED_PROFILE);

    models::StabilisedModel* model = m_model;
    auto* worker =
        new Worker([model](const SettingsRecord& r,
                           const Callbacks& c) { return QVariant::fromValue(model->measurement(r, c)); },
                   record);
    WorkerSignals* signals_ = worker->signals_();
    connect(signals_, &WorkerSignals::switch_, this, &StabilisedPresenter::nextPixel);
    connect(signals_, &WorkerSignals::message, this, &StabilisedPresenter::printMessage);
    connect(signals_, &WorkerSignals::error, this, &StabilisedPresenter::runFailed);
    connect(signals_, &WorkerSignals::next_signal, this, &StabilisedPresenter::addCurve);
    connect(signals_, &WorkerSignals::measurement, this, &StabilisedPresenter::plotData);
    connect(signals_, &WorkerSignals::result, this, &StabilisedPresenter::getResult);
    connect(signals_, &WorkerSignals::finished, this, &StabilisedPresenter::measurementFinished);

    printMessage(QStringLiteral("Measurement started"));
    m_running = true;
    m_pool->start(worker);
}

void StabilisedPresenter::stopMeasurement() {
    stop = true;
    m_model->setStop();
    // The engine's wait for the pixel change ends on the stop flag; the prompt goes too.
    if (m_switchPending && m_view->pixel_switch_dialog->isVisible())
        m_view->pixel_switch_dialog->done(QMessageBox::Ok);
}

void StabilisedPresenter::getResult(const QVariant& value) {
    result = value.value<DataMap>();
    const SettingsRecord record = m_view->getSettings();
    if (autoSaveOn(record) && !stop) {
        saveData();
    } else if (!result.isEmpty()) {
        // Also a stopped run with automatic saving on: its data is not on disk yet, so
        // the tab is marked and closing the window asks first.
        emit unsaved_signal();
    }
}

void StabilisedPresenter::runFailed(const CapturedFailure& failure) {
    displayError(failure);
    // The engine has returned (the error is emitted after the function ended), so its
    // last result is settled.
    getResult(QVariant::fromValue(m_model->lastResult()));
}

void StabilisedPresenter::measurementFinished() {
    m_running = false;
    m_switchPending = false;
    emit finish_signal();
    printMessage(QStringLiteral("Measurement finished"));
}

void StabilisedPresenter::getDeviceAddresses() { emit refresh_signal(); }

void StabilisedPresenter::setDeviceAddresses(const QMap<int, QString>& devices) {
    m_view->setAddresses(devices);
}

void StabilisedPresenter::getRiserID(const QString& address) { emit riser_signal(address); }

void StabilisedPresenter::setRiserID(int riserId) { m_view->setRiserPixels(riserId); }

void StabilisedPresenter::findSettingsProfiles(const QString& select) {
    m_profiles->findSettingsProfiles(select);
}

void StabilisedPresenter::saveSettings(const QString& name) { m_profiles->saveSettings(name); }

void StabilisedPresenter::loadSettings(const QString& name) { m_profiles->loadSettings(name); }

void StabilisedPresenter::getProfileName() { m_profiles->getProfileName(); }

void StabilisedPresenter::deleteProfile(const QString& name) { m_profiles->deleteProfile(name); }

void StabilisedPresenter::printMessage(const QString& message) { m_view->printMessage(message); }

void StabilisedPresenter::displayError(const CapturedFailure& failure) {
    m_view->showErrorDialog(failure.kind, failure.message, failure.trace);
    logTraceback(lcStabilisedPresenter(), failure);
}

void StabilisedPresenter::addCurve(const QString& pixel) { m_view->addCurve(pixel); }

void StabilisedPresenter::plotData(const DataMap& entry) { m_view->plotData(entry); }

void StabilisedPresenter::updateDirectory(const QString& folder) {
    const QString chosen = directoryChooser ? directoryChooser(m_view, folder) : QString();
    if (!chosen.isEmpty()) m_view->setDirectory(chosen);
}

void StabilisedPresenter::checkSaveFields(const SettingsSection& save) const {
    sunvexa::checkSaveFields(save);
}

void StabilisedPresenter::nextPixel(int pixel) {
    m_switchPending = true;
    m_view->showSwitchDialog(pixel);
}

void StabilisedPresenter::nextPixelClicked() {
    m_switchPending = false;
    // A prompt closed by Stop is no acknowledgement: nothing more is to be prepared.
    if (!stop) m_model->setSwitchClicked();
}

void StabilisedPresenter::saveData() {
    StabilisedResultFiles files(
        [this](const QString& text, bool error) {
            if (error)
                m_view->printError(text);
            else
                m_view->printMessage(text);
        },
        [](const CapturedFailure& failure) { logTraceback(lcStabilisedPresenter(), failure); });
    const SettingsRecord record = m_view->getSettings();
    // The record the engine kept from the start of its last run.
    const SettingsRecord* runRecord =
        m_model->setting_dict.items().empty() ? nullptr : &m_model->setting_dict;
    switch (files.saveData(result, record, runRecord)) {
        case StabilisedResultFiles::Outcome::Saved:
            emit saved_signal();
            break;
        case StabilisedResultFiles::Outcome::NoData:
            break;
        case StabilisedResultFiles::Outcome::FieldsRefused:
            emit finish_signal();
            emit unsaved_signal();
            break;
        default:
            // Something is not on disk: closing the window asks first.
            emit unsaved_signal();
            break;
    }
}

}  // namespace sunvexa
