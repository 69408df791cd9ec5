#include "views/LifetimeView.h"

#include <QGridLayout>
#include <QIcon>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcLifetimeView, "views.LifetimeView")

namespace sunvexa {

LifetimeView::LifetimeView(QWidget* parent) : MeasurementView(parent) {
    life_controls = new Controls(this);
    placeProgressBar(life_controls);
    life_system = new SystemSettings(this);
    life_device = new DeviceSettings(this);
    life_iv = new IVSettings(this);
    life_settings = new LifetimeSettings(this);
    life_save = new SaveDataSettings(QStringLiteral("Life"), this);
    life_plot = new LifetimePlot(this);
    life_jv_plot = new LifetimeJVPlot(this);
    life_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);
    logo->setMinimumHeight(150);

    // External and manual switching measure the single pixel 1.
    life_device->pixel_spin->setMaximum(1);
    life_device->pixel_spin->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(
        settingsColumn({life_controls, life_system, life_device, life_iv, life_settings, life_save},
                       {{2, 200}, {3, 220}}),
        0, 0, 7, 1);
    layout->addWidget(life_plot, 0, 1, 7, 1);
    auto* right = new QVBoxLayout();
    right->addWidget(life_jv_plot);
    right->addWidget(life_message, 1);
    right->addWidget(logo);
    layout->addLayout(right, 0, 2, 7, 1);
    layout->setColumnStretch(1, 1);

    connect(life_controls->start_btn, &QPushButton::clicked, this, &LifetimeView::start_signal);
    connect(life_controls->stop_btn, &QPushButton::clicked, this, &LifetimeView::stop_signal);
    connect(life_controls, &Controls::profile_signal, this, &LifetimeView::profile_signal);
    connect(life_controls->save_set_btn, &QPushButton::clicked, this, &LifetimeView::profile_save_signal);
    connect(life_controls, &Controls::delete_signal, this, &LifetimeView::delete_signal);
    connect(life_system->refresh_btn, &QPushButton::clicked, this, &LifetimeView::refresh_signal);
    connect(life_system->address_box, &QComboBox::currentTextChanged, this, &LifetimeView::addressChanged);
    connect(life_device->switch_box, qOverload<int>(&QComboBox::currentIndexChanged), life_system,
            &SystemSettings::setSMUEnabled);
    connect(life_save, &SaveDataSettings::directory_signal, this, &LifetimeView::directory_signal);

    life_system->setSMUEnabled(life_device->switch_box->currentIndex());
    updateStartButton();
}

SettingsRecord LifetimeView::getSettings() {
    SettingsRecord record;
    record.setSection(QStringLiteral("SYSTEM"), life_system->getSettings());
    record.setSection(QStringLiteral("JV"), life_iv->getSettings());
    record.setSection(QStringLiteral("LIFETIME"), life_settings->getSettings());
    record.setSection(QStringLiteral("DEVICE"), life_device->getSettings());
    record.setSection(QStringLiteral("SAVE"), life_save->getSettings());
    return record;
}

void LifetimeView::setSettings(const TextRecord& record) {
    const auto section = [&record](const char* name) -> const TextSection& {
        const TextSection* s = record.find(QLatin1String(name));
        if (!s)
            throw ValueError(QStringLiteral("Section %1 missing from the profile").arg(QLatin1String(name)));
        return *s;
    };
    life_system->setSettings(section("SYSTEM"));
    life_iv->setSettings(section("JV"));
    life_settings->setSettings(section("LIFETIME"));
    life_device->setSettings(section("DEVICE"));
    life_save->setSettings(section("SAVE"));
}

void LifetimeView::setProfiles(const QStringList& names, const QString& select) {
    life_controls->setProfiles(names, select);
}

void LifetimeView::enableUI(bool enabled) {
    m_unlocked = enabled;
    life_controls->enableUI(enabled);
    life_system->setEnabled(enabled);
    life_device->setEnabled(enabled);
    life_iv->setEnabled(enabled);
    life_settings->setEnabled(enabled);
    life_save->setEnabled(enabled);
    updateStartButton();
}

void LifetimeView::setAddresses(const QMap<int, QString>& devices) {
    m_hasAddresses = life_system->setAddresses(devices);
    updateStartButton();
}

// A refill of the address list during a run must not unlock a second start.
void LifetimeView::updateStartButton() { life_controls->enableStart(m_unlocked && m_hasAddresses); }

void LifetimeView::setRiserPixels(int riserId) { life_device->setRiserPixels(riserId); }

void LifetimeView::setDirectory(const QString& directory) { life_save->setDirectory(directory); }

void LifetimeView::addressChanged(const QString& address) {
    if (!address.isEmpty()) emit address_signal(address);
}

void LifetimeView::printMessage(const QString& text) { life_message->addText(text); }

void LifetimeView::printError(const QString& text) { life_message->addText(text, QStringLiteral("r")); }

void LifetimeView::resetPlot(const std::vector<long long>& pixels) {
    life_plot->resetPlot(pixels);
    life_jv_plot->resetPlot(pixels);
}

void LifetimeView::plotData(const DataMap& pass) { life_plot->updatePlot(pass); }

void LifetimeView::plotJVData(const QString& label, const DataMap& curve) {
    life_jv_plot->updatePlot(label, curve);
}

const QLoggingCategory& LifetimeView::viewCategory() const { return lcLifetimeView(); }

}  // namespace sunvexa
