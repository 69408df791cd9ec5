#include "presenters/JVPresenter.h"

#include <QThreadPool>

#include "base/LoggingFunctions.h"
#include "presenters/ThreadWorker.h"
#include "ui/FileDialogs.h"
#include "ui/PlotHelpers.h"
#include "views/JVView.h"

Q_LOGGING_CATEGORY(lcJVPresenter, "presenters.JVPresenter")

namespace sunvexa {

namespace {
const QString kSave = QStringLiteral("SAVE");

bool autoSaveOn(const SettingsRecord& record) {
    return record.section(kSave).toInt(QStringLiteral("auto_save")) != 0;
}
}  // namespace

JVPresenter::JVPresenter(JVView* view, models::JVModel* model, QThreadPool* pool, QObject* parent)
    : QObject(parent), m_view(view), m_model(model), m_pool(pool) {
    registerLiveTypes();
    qRegisterMetaType<sunvexa::CapturedFailure>("sunvexa::CapturedFailure");
    directoryChooser = [](QWidget* parent, const QString& folder) {
        return directoryFromDialog(parent, folder);
    };
    m_profiles = std::make_unique<SettingsProfiles>(
        ProfileTab::characterisation(), *view,
        [](const CapturedFailure& failure) { logTraceback(lcJVPresenter(), failure); });
    findSettingsProfiles();

    connect(view, &JVView::start_signal, this, &JVPresenter::startMeasurement);
    connect(view, &JVView::stop_signal, this, &JVPresenter::stopMeasurement);
    connect(view, &JVView::refresh_signal, this, &JVPresenter::getDeviceAddresses);
    connect(view, &JVView::profile_signal, this, &JVPresenter::loadSettings);
    connect(view, &JVView::profile_save_signal, this, &JVPresenter::getProfileName);
    connect(view, &JVView::delete_signal, this, &JVPresenter::deleteProfile);
    connect(view, &JVView::directory_signal, this, &JVPresenter::updateDirectory);
    connect(view, &JVView::data_save_signal, this, &JVPresenter::saveData);
    connect(view, &JVView::address_signal, this, &JVPresenter::getRiserID);
    connect(view->pixel_switch_dialog, &QDialog::finished, this, &JVPresenter::nextPixelClicked);

    result = DataMap();
}

JVPresenter::JVPresenter(JVView* view, std::unique_ptr<models::JVModel> model, QThreadPool* pool,
                         QObject* parent)
    : JVPresenter(view, model.get(), pool, parent) {
    m_ownedModel = std::move(model);
}

JVPresenter::~JVPresenter() = default;

void JVPresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void JVPresenter::startMeasurement() {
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
            logTraceback(lcJVPresenter(), e.capture());
            m_view->printError(e.message().toHtmlEscaped());
            emit finish_signal();
            return;
        }
    }

    const auto pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    m_view->resetPlot(static_cast<int>(pixels.size()));
    m_view->resetResults();
    saveSettings(LAST_USED_PROFILE);

    models::JVModel* model = m_model;
    auto* worker =
        new Worker([model](const SettingsRecord& r,
                           const Callbacks& c) { return QVariant::fromValue(model->measurement(r, c)); },
                   record);
    WorkerSignals* signals_ = worker->signals_();
    connect(signals_, &WorkerSignals::switch_, this, &JVPresenter::nextPixel);
    connect(signals_, &WorkerSignals::message, this, &JVPresenter::printMessage);
    connect(signals_, &WorkerSignals::error, this, &JVPresenter::displayError);
    connect(signals_, &WorkerSignals::next_signal, this, &JVPresenter::addCurve);
    connect(signals_, &WorkerSignals::measurement, this, &JVPresenter::plotData);
    connect(signals_, &WorkerSignals::metrics, this, &JVPresenter::updateResults);
    connect(signals_, &WorkerSignals::result, this, &JVPresenter::getResult);
    connect(signals_, &WorkerSignals::finished, this, &JVPresenter::measurementFinished);

    printMessage(QStringLiteral("Measurement started"));
    m_running = true;
    m_pool->start(worker);
}

void JVPresenter::stopMeasurement() {
    stop = true;
    m_model->setStop();
    // The engine waits for the pixel-change acknowledgement without looking at the stop
    // flag; give it so a stop (or closing the window) cannot leave the run waiting.
    if (m_switchPending) {
        m_model->setSwitchClicked();
        if (m_view->pixel_switch_dialog->isVisible()) m_view->pixel_switch_dialog->done(QMessageBox::Ok);
    }
}

void JVPresenter::getResult(const QVariant& value) {
    result = value.value<DataMap>();
    const SettingsRecord record = m_view->getSettings();
    const bool autoSave = autoSaveOn(record);
    if (autoSave && !stop) {
        saveData();
    } else if (!result.isEmpty()) {
        // Also a stopped run with automatic saving on: its data is not on disk yet, so
        // the tab is marked and closing the window asks first.
        emit unsaved_signal();
    }
}

void JVPresenter::measurementFinished() {
    m_running = false;
    m_switchPending = false;
    emit finish_signal();
    printMessage(QStringLiteral("Measurement finished"));
}

void JVPresenter::getDeviceAddresses() { emit refresh_signal(); }

void JVPresenter::setDeviceAddresses(const QMap<int, QString>& devices) { m_view->setAddresses(devices); }

void JVPresenter::getRiserID(const QString& address) { emit riser_signal(address); }

void JVPresenter::setRiserID(int riserId) { m_view->setRiserPixels(riserId); }

void JVPresenter::findSettingsProfiles(const QString& select) { m_profiles->findSettingsProfiles(select); }

void JVPresenter::saveSettings(const QString& name) { m_profiles->saveSettings(name); }

void JVPresenter::loadSettings(const QString& name) { m_profiles->loadSettings(name); }

void JVPresenter::getProfileName() { m_profiles->getProfileName(); }

void JVPresenter::deleteProfile(const QString& name) { m_profiles->deleteProfile(name); }

void JVPresenter::printMessage(const QString& message) { m_view->printMessage(message); }

void JVPresenter::displayError(const CapturedFailure& failure) {
    m_view->showErrorDialog(failure.kind, failure.message, failure.trace);
    logTraceback(lcJVPresenter(), failure);
}

void JVPresenter::addCurve(const QString& label) { m_view->addCurve(label); }

void JVPresenter::plotData(const DataMap& pixelMap) { m_view->plotData(pixelMap); }

QList<QPair<QString, QString>> JVPresenter::formatResults(const DataMap& metrics) {
    const QString areaUnit = QStringLiteral("Ω.cm<sup>2</sup>");
    const auto percent = [&](const char* key) {
        return QString::number(metrics.number(QLatin1String(key)), 'f', 2) + QStringLiteral(" %");
    };
    const auto si = [&](const char* key, const QString& unit) {
        return siFormat(metrics.number(QLatin1String(key)), 4, unit);
    };
    return {
        {QStringLiteral("PCE"), percent("pce")},
        {QStringLiteral("FF"), percent("ff")},
        {QStringLiteral("J<sub>sc</sub>"), si("jsc", QStringLiteral("A.cm<sup>-2</sup>"))},
        {QStringLiteral("V<sub>oc</sub>"), si("voc", QStringLiteral("V"))},
        {QStringLiteral("P<sub>max</sub>"), si("p_max", QStringLiteral("W"))},
        {QStringLiteral("R<sub>sh</sub>"), si("shunt", areaUnit)},
        {QStringLiteral("R<sub>S</sub>"), si("series", areaUnit)},
    };
}

void JVPresenter::updateResults(const QString& label, const DataMap& metrics) {
    m_view->updateResults(label, formatResults(metrics));
}

void JVPresenter::updateDirectory(const QString& folder) {
    const QString chosen = directoryChooser ? directoryChooser(m_view, folder) : QString();
    if (!chosen.isEmpty()) m_view->setDirectory(chosen);
}

void JVPresenter::checkSaveFields(const SettingsSection& save) const { sunvexa::checkSaveFields(save); }

void JVPresenter::nextPixel(int pixel) {
    m_switchPending = true;
    m_view->showSwitchDialog(pixel);
}

void JVPresenter::nextPixelClicked() {
    m_switchPending = false;
    m_model->setSwitchClicked();
}

JVResultFiles JVPresenter::resultFiles() {
    return JVResultFiles(
        [this](const QString& text, bool error) {
            if (error)
                m_view->printError(text);
            else
                m_view->printMessage(text);
        },
        [](const CapturedFailure& failure) { logTraceback(lcJVPresenter(), failure); });
}

void JVPresenter::saveData() {
    JVResultFiles files = resultFiles();
    const SettingsRecord record = m_view->getSettings();
    // The record the engine kept from the start of its last run.
    const SettingsRecord* runRecord =
        m_model->setting_dict.items().empty() ? nullptr : &m_model->setting_dict;
    switch (files.saveData(result, record, runRecord)) {
        case JVResultFiles::Outcome::FieldsRefused:
            emit finish_signal();
            break;
        case JVResultFiles::Outcome::Saved:
            emit saved_signal();
            break;
        default:
            break;
    }
}

}  // namespace sunvexa
