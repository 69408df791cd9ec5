#include "views/MaxPowerPointView.h"

#include <QGridLayout>

#include "base/Errors.h"

Q_LOGGING_CATEGORY(lcMaxPowerPointView, "views.MPPTView")

namespace sunvexa {

MaxPowerPointView::MaxPowerPointView(QWidget* parent) : MeasurementView(parent) {
    mppt_controls = new Controls(this);
    placeProgressBar(mppt_controls);
    mppt_system = new MaxPowerPointSystemSettings(this);
    mppt_device = new MaxPowerPointDeviceSettings(this);
    mppt_jv = new IVSettings(this);
    mppt_settings = new MaxPowerPointSettings(this);
    mppt_plot = new MaxPowerPointPlot(this);
    mppt_save = new SaveDataSettings(QStringLiteral("MPPT"), this);
    mppt_jv_plot = new MaxPowerPointJVPlot(this);
    mppt_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);

    QWidget* left = settingsColumn(
        {mppt_controls, mppt_system, mppt_device, mppt_jv, mppt_settings, mppt_save}, {{2, 200}, {3, 220}});
    auto* middle = new QGridLayout;
    middle->addWidget(mppt_plot, 0, 0);
    auto* right = new QGridLayout;
    right->addWidget(mppt_jv_plot, 0, 0);
    right->addWidget(mppt_message, 1, 0);
    right->addWidget(logo, 2, 0);
    right->setRowStretch(1, 1);
    right->setRowMinimumHeight(2, 150);

    auto* layout = new QGridLayout(this);
    layout->addWidget(left, 0, 0);
    layout->addLayout(middle, 0, 1);
    layout->addLayout(right, 0, 2);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 0);

    connect(mppt_controls->start_btn, &QPushButton::clicked, this, &MaxPowerPointView::start_signal);
    connect(mppt_controls->stop_btn, &QPushButton::clicked, this, &MaxPowerPointView::stop_signal);
    connect(mppt_controls, &Controls::profile_signal, this, &MaxPowerPointView::profile_signal);
    connect(mppt_controls->save_set_btn, &QPushButton::clicked, this,
            &MaxPowerPointView::profile_save_signal);
    connect(mppt_controls, &Controls::delete_signal, this, &MaxPowerPointView::delete_signal);
    connect(mppt_system->refresh_btn, &QPushButton::clicked, this, &MaxPowerPointView::refresh_signal);
    connect(mppt_system->address_box, &QComboBox::currentTextChanged, this,
            &MaxPowerPointView::addressChanged);
    connect(mppt_save, &SaveDataSettings::directory_signal, this, &MaxPowerPointView::directory_signal);
    updateStartButton();
}

SettingsRecord MaxPowerPointView::getSettings() {
    SettingsRecord record;
    record.setSection(QStringLiteral("SYSTEM"), mppt_system->getSettings());
    record.setSection(QStringLiteral("DEVICE"), mppt_device->getSettings());
    record.setSection(QStringLiteral("JV"), mppt_jv->getSettings());
    record.setSection(QStringLiteral("MPPT"), mppt_settings->getSettings());
    record.setSection(QStringLiteral("SAVE"), mppt_save->getSettings());
    return record;
}

void MaxPowerPointView::setSettings(const TextRecord& record) {
    const auto section = [&record](const char* name) -> const TextSection& {
        const TextSection* s = record.find(QLatin1String(name));
        if (!s)
            throw ValueError(QStringLiteral("Section %1 missing from the profile").arg(QLatin1String(name)));
        return *s;
    };
    mppt_system->setSettings(section("SYSTEM"));
    mppt_device->setSettings(section("DEVICE"));
    mppt_jv->setSettings(section("JV"));
    mppt_settings->setSettings(section("MPPT"));
    mppt_save->setSettings(section("SAVE"));
}

void MaxPowerPointView::setProfiles(const QStringList& names, const QString& select) {
    mppt_controls->setProfiles(names, select);
}

void MaxPowerPointView::enableUI(bool enabled) {
    m_unlocked = enabled;
    mppt_controls->enableUI(enabled);
    for (QWidget* panel : {static_cast<QWidget*>(mppt_system), static_cast<QWidget*>(mppt_device),
                           static_cast<QWidget*>(mppt_jv), static_cast<QWidget*>(mppt_settings),
                           static_cast<QWidget*>(mppt_save)})
        panel->setEnabled(enabled);
    updateStartButton();
}

void MaxPowerPointView::setAddresses(const QMap<int, QString>& devices) {
    m_hasAddresses = mppt_system->setAddresses(devices);
    updateStartButton();
}

// A refill of the address list during a run must not unlock a second start.
void MaxPowerPointView::updateStartButton() { mppt_controls->enableStart(m_unlocked && m_hasAddresses); }

void MaxPowerPointView::setRiserPixels(int riserId) { mppt_device->setRiserPixels(riserId); }

void MaxPowerPointView::setDirectory(const QString& directory) { mppt_save->setDirectory(directory); }

void MaxPowerPointView::addressChanged(const QString& address) {
    if (!address.isEmpty()) emit address_signal(address);
}

void MaxPowerPointView::printMessage(const QString& text) { mppt_message->addText(text); }

void MaxPowerPointView::printError(const QString& text) { mppt_message->addText(text, QStringLiteral("r")); }

void MaxPowerPointView::createPlotItems(const QStringList& targets) {
    mppt_plot->createPlotItems(targets);
    mppt_jv_plot->createPlotItems(targets);
}

void MaxPowerPointView::resetPlot(const QStringList& targets) {
    mppt_plot->resetPlot(targets);
    mppt_jv_plot->resetPlot();
}

void MaxPowerPointView::plotJVData(const DataMap& sweep) { mppt_jv_plot->updatePlot(sweep); }

void MaxPowerPointView::plotMetricsData(const QString& target, const DataMap& point) {
    mppt_plot->updatePlot(target, point);
}

const QLoggingCategory& MaxPowerPointView::viewCategory() const { return lcMaxPowerPointView(); }

}  // namespace sunvexa
