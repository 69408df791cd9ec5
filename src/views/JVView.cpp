#include "views/JVView.h"

#include <QGridLayout>
#include <QIcon>
#include <QTextCursor>
#include <utility>
#include <vector>

#include "base/LoggingFunctions.h"
#include "ui/FileDialogs.h"

Q_LOGGING_CATEGORY(lcJVView, "views.JVView")

namespace sunvexa {

JVView::JVView(QWidget* parent) : MeasurementView(parent) {
    jv_controls = new Controls(this);
    jv_system = new SystemSettings(this);
    jv_settings = new IVSettings(this);
    jv_device = new DeviceSettings(this);
    jv_plot = new JVPlot(this);
    jv_save = new SaveDataSettings(QStringLiteral("IV"), this);
    jv_result = new ResultText(this);
    jv_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);

    auto* layout = new QGridLayout(this);
    layout->addWidget(jv_controls, 0, 0);
    layout->addWidget(jv_system, 1, 0);
    layout->addWidget(jv_device, 2, 0);
    layout->addWidget(jv_settings, 3, 0);
    layout->addWidget(jv_save, 4, 0);
    layout->addWidget(jv_plot, 0, 1, 5, 1);
    layout->addWidget(jv_result, 0, 2, 2, 1);
    layout->addWidget(jv_message, 2, 2, 2, 1);
    layout->addWidget(logo, 4, 2);
    layout->setColumnMinimumWidth(0, 280);
    layout->setColumnStretch(1, 1);
    layout->setRowMinimumHeight(2, 200);
    layout->setRowMinimumHeight(3, 220);
    layout->setRowMinimumHeight(4, 150);
    // Results and messages share the right column's height equally.
    layout->setRowStretch(0, 1);
    layout->setRowStretch(2, 1);

    connect(jv_controls->start_btn, &QPushButton::clicked, this, &JVView::start_signal);
    connect(jv_controls->stop_btn, &QPushButton::clicked, this, &JVView::stop_signal);
    connect(jv_controls, &Controls::profile_signal, this, &JVView::profile_signal);
    connect(jv_controls->save_set_btn, &QPushButton::clicked, this, &JVView::profile_save_signal);
    connect(jv_controls, &Controls::delete_signal, this, &JVView::delete_signal);
    connect(jv_system->refresh_btn, &QPushButton::clicked, this, &JVView::refresh_signal);
    connect(jv_system->address_box, &QComboBox::currentTextChanged, this, &JVView::addressChanged);
    connect(jv_device->switch_box, qOverload<int>(&QComboBox::currentIndexChanged), jv_system,
            &SystemSettings::setSMUEnabled);
    connect(jv_save, &SaveDataSettings::directory_signal, this, &JVView::directory_signal);
    connect(jv_save, &SaveDataSettings::save_data_signal, this, &JVView::data_save_signal);

    jv_system->setSMUEnabled(jv_device->switch_box->currentIndex());
    updateStartButton();
}

SettingsRecord JVView::getSettings() {
    SettingsRecord record;
    record.setSection(QStringLiteral("SYSTEM"), jv_system->getSettings());
    record.setSection(QStringLiteral("JV"), jv_settings->getSettings());
    record.setSection(QStringLiteral("DEVICE"), jv_device->getSettings());
    record.setSection(QStringLiteral("SAVE"), jv_save->getSettings());
    return record;
}

void JVView::setSettings(const TextRecord& record) {
    const auto section = [&record](const char* name) -> const TextSection& {
        const TextSection* s = record.find(QLatin1String(name));
        if (!s)
            throw ValueError(QStringLiteral("Section %1 missing from the profile").arg(QLatin1String(name)));
        return *s;
    };
    jv_system->setSettings(section("SYSTEM"));
    jv_settings->setSettings(section("JV"));
    jv_device->setSettings(section("DEVICE"));
    jv_save->setSettings(section("SAVE"));
}

void JVView::setProfiles(const QStringList& names, const QString& select) {
    jv_controls->setProfiles(names, select);
}

void JVView::enableUI(bool enabled) {
    m_unlocked = enabled;
    jv_controls->enableUI(enabled);
    jv_system->setEnabled(enabled);
    jv_settings->setEnabled(enabled);
    jv_device->setEnabled(enabled);
    jv_save->setEnabled(enabled);
    updateStartButton();
}

void JVView::setAddresses(const QMap<int, QString>& devices) {
    m_hasAddresses = jv_system->setAddresses(devices);
    updateStartButton();
}

// A refill of the address list during a run must not unlock a second start.
void JVView::updateStartButton() { jv_controls->enableStart(m_unlocked && m_hasAddresses); }

void JVView::setRiserPixels(int riserId) { jv_device->setRiserPixels(riserId); }

void JVView::setDirectory(const QString& directory) { jv_save->setDirectory(directory); }

void JVView::addressChanged(const QString& address) {
    if (!address.isEmpty()) emit address_signal(address);
}

void JVView::printMessage(const QString& text) { jv_message->addText(text); }

void JVView::printError(const QString& text) { jv_message->addText(text, QStringLiteral("r")); }

void JVView::resetPlot(int pixelCount) {
    jv_plot->resetPlot(pixelCount);
    jv_plot->resetView();
}

void JVView::addCurve(const QString& label) { jv_plot->addCurve(label); }

void JVView::plotData(const DataMap& pixelMap) { jv_plot->updatePlot(pixelMap); }

void JVView::resetResults() { jv_result->clear(); }

void JVView::updateResults(const QString& label, const QList<QPair<QString, QString>>& results) {
    jv_result->append(QStringLiteral("<u>Pixel ") + label.toHtmlEscaped() + QStringLiteral("</u>"));
    for (const auto& entry : results) jv_result->append(entry.first + QStringLiteral(": ") + entry.second);
    jv_result->append(QString());
}

const QLoggingCategory& JVView::viewCategory() const { return lcJVView(); }

}  // namespace sunvexa
