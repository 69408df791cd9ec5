#include "views/StabilisedView.h"

#include <QGridLayout>
#include <QIcon>

#include "base/LoggingFunctions.h"
#include "ui/FileDialogs.h"

Q_LOGGING_CATEGORY(lcStabilisedView, "views.StabilisedView")

namespace sunvexa {

StabilisedView::StabilisedView(QWidget* parent) : QWidget(parent) {
    stabilised_controls = new Controls(this);
    stabilised_system = new SystemSettings(this);
    stabilised_device = new DeviceSettings(this);
    stabilised_settings = new StabilitySettings(this);
    stabilised_save = new SaveDataSettings(QStringLiteral("IV"), this);
    stabilised_plot = new StabilisedPlot(this);
    stabilised_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);

    auto* left = new QGridLayout;
    left->addWidget(stabilised_controls, 0, 0);
    left->addWidget(stabilised_system, 1, 0);
    left->addWidget(stabilised_device, 2, 0);
    left->addWidget(stabilised_settings, 3, 0);
    left->addWidget(stabilised_save, 4, 0);
    auto* right = new QGridLayout;
    right->addWidget(stabilised_message, 1, 0);
    right->addWidget(logo, 2, 0);
    right->setRowStretch(1, 1);
    right->setRowMinimumHeight(2, 150);
    auto* layout = new QGridLayout(this);
    layout->addLayout(left, 0, 0);
    layout->addWidget(stabilised_plot, 0, 1);
    layout->addLayout(right, 0, 2);
    layout->setColumnStretch(1, 1);
    layout->setColumnMinimumWidth(0, 280);

    pixel_switch_dialog = new QMessageBox(this);
    pixel_switch_dialog->setIcon(QMessageBox::Information);
    pixel_switch_dialog->setWindowTitle(QStringLiteral("Change Pixel"));
    pixel_switch_dialog->setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    pixel_switch_dialog->setStandardButtons(QMessageBox::Ok);
    pixel_switch_dialog->setEscapeButton(QMessageBox::Ok);

    connect(stabilised_controls->start_btn, &QPushButton::clicked, this, &StabilisedView::start_signal);
    connect(stabilised_controls->stop_btn, &QPushButton::clicked, this, &StabilisedView::stop_signal);
    connect(stabilised_controls, &Controls::profile_signal, this, &StabilisedView::profile_signal);
    connect(stabilised_controls->save_set_btn, &QPushButton::clicked, this,
            &StabilisedView::profile_save_signal);
    connect(stabilised_controls, &Controls::delete_signal, this, &StabilisedView::delete_signal);
    connect(stabilised_system->refresh_btn, &QPushButton::clicked, this, &StabilisedView::refresh_signal);
    connect(stabilised_system->address_box, &QComboBox::currentTextChanged, this,
            &StabilisedView::addressChanged);
    connect(stabilised_device->switch_box, qOverload<int>(&QComboBox::currentIndexChanged), stabilised_system,
            &SystemSettings::setSMUEnabled);
    connect(stabilised_save, &SaveDataSettings::directory_signal, this, &StabilisedView::directory_signal);
    connect(stabilised_save, &SaveDataSettings::save_data_signal, this, &StabilisedView::data_save_signal);

    stabilised_system->setSMUEnabled(stabilised_device->switch_box->currentIndex());
    updateStartButton();
}

SettingsRecord StabilisedView::getSettings() {
    SettingsRecord record;
    record.setSection(QStringLiteral("SYSTEM"), stabilised_system->getSettings());
    record.setSection(QStringLiteral("STABILISED"), stabilised_settings->getSettings());
    record.setSection(QStringLiteral("DEVICE"), stabilised_device->getSettings());
    record.setSection(QStringLiteral("SAVE"), stabilised_save->getSettings());
    return record;
}

void StabilisedView::setSettings(const TextRecord& record) {
    const auto section = [&record](const char* name) -> const TextSection& {
        const TextSection* s = record.find(QLatin1String(name));
        if (!s)
            throw ValueError(QStringLiteral("Section %1 missing from the profile").arg(QLatin1String(name)));
        return *s;
    };
    stabilised_system->setSettings(section("SYSTEM"));
    stabilised_settings->setSettings(section("STABILISED"));
    stabilised_device->setSettings(section("DEVICE"));
    stabilised_save->setSettings(section("SAVE"));
}

void StabilisedView::setProfiles(const QStringList& names, const QString& select) {
    stabilised_controls->setProfiles(names, select);
}

void StabilisedView::showMessage(const QString& html, bool error) {
    if (error)
        printError(html);
    else
        printMessage(html);
}

std::optional<QString> StabilisedView::askText(const QString& title, const QString& prompt) {
    return askTextDialog(this, title, prompt);
}

bool StabilisedView::askYesNo(const QString& title, const QString& text) {
    return askYesNoDialog(this, title, text);
}

void StabilisedView::enableUI(bool enabled) {
    m_unlocked = enabled;
    stabilised_controls->enableUI(enabled);
    stabilised_system->setEnabled(enabled);
    stabilised_settings->setEnabled(enabled);
    stabilised_device->setEnabled(enabled);
    stabilised_save->setEnabled(enabled);
    updateStartButton();
}

void StabilisedView::setAddresses(const QMap<int, QString>& devices) {
    m_hasAddresses = stabilised_system->setAddresses(devices);
    updateStartButton();
}

// A refill of the address list during a run must not unlock a second start.
void StabilisedView::updateStartButton() { stabilised_controls->enableStart(m_unlocked && m_hasAddresses); }

void StabilisedView::setRiserPixels(int riserId) { stabilised_device->setRiserPixels(riserId); }

void StabilisedView::setDirectory(const QString& directory) { stabilised_save->setDirectory(directory); }

void StabilisedView::addressChanged(const QString& address) {
    if (!address.isEmpty()) emit address_signal(address);
}

void StabilisedView::printMessage(const QString& text) { stabilised_message->addText(text); }

void StabilisedView::printError(const QString& text) {
    stabilised_message->addText(text, QStringLiteral("r"));
}

void StabilisedView::resetPlot(int pixelCount) {
    stabilised_plot->resetPlot(pixelCount);
    stabilised_plot->resetView();
}

void StabilisedView::addCurve(const QString& pixel) { stabilised_plot->addCurve(pixel); }

void StabilisedView::plotData(const DataMap& entry) { stabilised_plot->updatePlot(entry); }

void StabilisedView::showSwitchDialog(int pixel) {
    pixel_switch_dialog->setText(QStringLiteral("Connect to pixel ") + QString::number(pixel));
    pixel_switch_dialog->exec();
}

void StabilisedView::showErrorDialog(const QString& kind, const QString& value,
                                     const std::optional<QString>& traceback) {
    if (error_dialog) {
        error_dialog->close();
        error_dialog->deleteLater();
    }
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("An Error Has Occurred"));
    box->setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    box->setIcon(QMessageBox::Critical);
    box->setText(value);
    if (traceback) {
        const CapturedFailure failure{kind, value, *traceback};
        logTraceback(lcStabilisedView(), failure);
        box->setDetailedText(tracebackLines(failure).join(QString()));
    } else {
        qCCritical(lcStabilisedView).noquote() << kind + QStringLiteral(": ") + value;
    }
    box->setModal(false);
    box->show();
    error_dialog = box;
}

}  // namespace sunvexa
