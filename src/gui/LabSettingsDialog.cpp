/*
 * Shows the lab settings as a form and turns the fields back into a LabSettings value. The
 * constructor copies the given settings into the widgets, and settings() reads them out again, so
 * the dialog keeps no other state. Neither button stores anything: OK and Cancel only end the
 * dialog with their result, and the caller decides whether to use settings(). The four band fields
 * share one array whose order the constructor and settings() must both follow.
 */
#include "gui/LabSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QSysInfo>

namespace sunvexa {

namespace {

// An open end becomes an empty field, while a real zero shows as "0"; bandValue keeps the same
// distinction.
QString bandText(const std::optional<double>& v) { return v ? QString::number(*v) : QString(); }

std::optional<double> bandValue(const QLineEdit* edit) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

LabSettingsDialog::LabSettingsDialog(const fleet::LabSettings& s, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Lab Settings"));
    auto* form = new QFormLayout(this);
    m_enabled = new QCheckBox(QStringLiteral("Publish the runs to the lab's broker"), this);
    m_enabled->setChecked(s.enabled);
    m_host = new QLineEdit(s.host, this);
    m_port = new QSpinBox(this);
    // The range must come before the value: a spin box starts with a maximum of 99 and would clamp
    // a port such as 8883 to that.
    m_port->setRange(1, 65535);
    m_port->setValue(s.port);
    m_tls = new QCheckBox(QStringLiteral("TLS (the broker's certificate is verified)"), this);
    m_tls->setChecked(s.tls);
    m_caFile = new QLineEdit(s.caFile, this);
    m_caFile->setPlaceholderText(QStringLiteral("the system's authorities"));
    m_user = new QLineEdit(s.username, this);
    // The password itself is never stored: a file holds it, readable by its owner alone.
    m_password = new QLineEdit(s.passwordFile, this);
    m_password->setPlaceholderText(QStringLiteral("none"));
    m_password->setToolTip(
        QStringLiteral("A file holding the broker's password on its first line, readable by you alone "
                       "(chmod 600). The settings keep its path, never the password."));
    m_station = new QLineEdit(s.station, this);
    // Only a hint: when the field is left empty, settings() returns an empty station, not the host
    // name.
    m_station->setPlaceholderText(QSysInfo::machineHostName());
    // This order fixes the meaning of each index: 0 and 1 are the light's ends, 2 and 3 the
    // temperature's. The form rows, settings() and the callers of bandEdit all depend on it.
    const std::optional<double> ends[4] = {s.light.low, s.light.high, s.temperature.low, s.temperature.high};
    for (int i = 0; i < 4; ++i) {
        m_bands[i] = new QLineEdit(bandText(ends[i]), this);
        auto* validator = new QDoubleValidator(m_bands[i]);
        validator->setLocale(QLocale::c());  // the numbers are read in the C locale
        m_bands[i]->setValidator(validator);
        m_bands[i]->setPlaceholderText(QStringLiteral("none"));
    }
    form->addRow(m_enabled);
    form->addRow(QStringLiteral("Broker host"), m_host);
    form->addRow(QStringLiteral("Port"), m_port);
    form->addRow(m_tls);
    form->addRow(QStringLiteral("CA file"), m_caFile);
    form->addRow(QStringLiteral("User name"), m_user);
    form->addRow(QStringLiteral("Password file"), m_password);
    form->addRow(QStringLiteral("Station"), m_station);
    form->addRow(QStringLiteral("Light from (lx)"), m_bands[0]);
    form->addRow(QStringLiteral("Light to (lx)"), m_bands[1]);
    form->addRow(QStringLiteral("Temperature from (°C)"), m_bands[2]);
    form->addRow(QStringLiteral("Temperature to (°C)"), m_bands[3]);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Can be called at any time, also before OK. It starts from a default LabSettings, so a member
// without a field here keeps its default and not the value the dialog was opened with.
fleet::LabSettings LabSettingsDialog::settings() const {
    fleet::LabSettings s;
    s.enabled = m_enabled->isChecked();
    s.host = m_host->text().trimmed();
    s.port = m_port->value();
    s.tls = m_tls->isChecked();
    s.caFile = m_caFile->text().trimmed();
    s.username = m_user->text().trimmed();
    s.passwordFile = m_password->text().trimmed();
    // The path is what the operator edits; the password is fetched through it at each call, so the
    // result can be used to connect directly.
    s.password = fleet::readPasswordFile(s.passwordFile);
    s.station = m_station->text().trimmed();
    // Same index order as in the constructor; each end is open or closed independently of the
    // other.
    s.light = fleet::Band{bandValue(m_bands[0]), bandValue(m_bands[1])};
    s.temperature = fleet::Band{bandValue(m_bands[2]), bandValue(m_bands[3])};
    return s;
}

}  // namespace sunvexa
