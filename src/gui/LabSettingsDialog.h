// The "Lab" settings: whether and where the station publishes its runs (the broker, TLS
// with the lab's authority, user name and password, the station's name) and the light
// and temperature bands outside which a run raises an alarm. Kept in QSettings, group
// "Lab".
#pragma once

#include <QDialog>

#include "fleet/LabSettings.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace sunvexa {

class LabSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LabSettingsDialog(const fleet::LabSettings& settings, QWidget* parent = nullptr);

    // What the fields say now; an empty band end is open.
    fleet::LabSettings settings() const;

    QCheckBox* enabledBox() const { return m_enabled; }
    QLineEdit* hostEdit() const { return m_host; }
    QSpinBox* portBox() const { return m_port; }
    QCheckBox* tlsBox() const { return m_tls; }
    QLineEdit* caFileEdit() const { return m_caFile; }
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordFileEdit() const { return m_password; }
    QLineEdit* stationEdit() const { return m_station; }
    QLineEdit* bandEdit(int index) const { return m_bands[index]; }  // light min, max, temperature min, max

private:
    QCheckBox* m_enabled = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QCheckBox* m_tls = nullptr;
    QLineEdit* m_caFile = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_station = nullptr;
    QLineEdit* m_bands[4] = {};
};

}  // namespace sunvexa
