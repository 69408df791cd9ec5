// The settings panels of the measurement tabs: the control block (Start, Abort,
// profiles) and one panel per section of the settings record. Each panel builds its
// section (getSettings) and restores it from the texts of a profile (setSettings);
// a text that does not convert throws sunvexa::ValueError after the controls before it
// have been set.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "base/SettingsRecord.h"
#include "ui/TavrinWidgets.h"

class QLineEdit;

// The keys of a panel's section, each bound once to its control, in the section's order:
// how the key's value is read from the control (getSettings) and how a restored value is
// shown in it (setSettings, in the same order). The controls bound by type show a key
// only when the restored section holds it; a key with its own `show` is asked every time.
class FieldBindings {
public:
    using Read = std::function<sunvexa::SettingValue()>;
    using Show = std::function<void(const sunvexa::SettingsSection&, const QString& key)>;

    void bind(const char* key, QDoubleSpinBox* box);  // its value
    void bind(const char* key, QSpinBox* box);        // its value; restored values clamped to it
    void bind(const char* key, QComboBox* box);       // the current index as the code
    void bind(const char* key, QRadioButton* first, QRadioButton* second);  // 1: first, 0: second
    void bind(const char* key, QLineEdit* line);                            // its text
    // A key read and shown by the panel's own rule; `show` may be empty (never restored).
    void bind(const char* key, Read read, Show show);

    sunvexa::SettingsSection read() const;
    void show(const sunvexa::SettingsSection& restored) const;

private:
    struct Field {
        QString key;
        Read read;
        Show show;
    };
    std::vector<Field> m_fields;
};

// Start, Abort, Save Settings, and the profile chooser with its delete button.
class Controls : public QGroupBox {
    Q_OBJECT
public:
    explicit Controls(QWidget* parent = nullptr);

    // Refills the profile box: "Last Used" first (when listed), a separator, the other
    // names in order; selects `current`. Emits nothing.
    void setProfiles(const QStringList& names, const QString& current);
    // Start, Save Settings, the profile box and the delete button; Abort stays usable.
    void enableUI(bool enabled);
    void enableStart(bool enabled);

    GreenButton* start_btn;
    RedButton* stop_btn;
    BlueButton* save_set_btn;
    DeleteButton* delete_btn;
    QComboBox* settings_box;
    QLabel* spacer;

signals:
    void profile_signal(const QString& name);  // a profile chosen by the user
    void delete_signal(const QString& name);   // delete clicked, with the shown profile

private:
    QGridLayout* m_layout;
};

// Address chooser with refresh button, current range and sampling rate; shared by the
// two system panels.
class AddressPanel : public QGroupBox {
    Q_OBJECT
public:
    // Refills the address box with the device map's addresses (board number to address)
    // in the map's order; true when it holds any. The first address becomes current.
    bool setAddresses(const QMap<int, QString>& deviceMap);
    bool setAddresses(const QStringList& addresses);

    RefreshButton* refresh_btn;
    QComboBox* address_box;
    RangeComboBox* range_box;
    OSRComboBox* osr_box;

protected:
    AddressPanel(bool withVoltageSource, QWidget* parent);
    QGridLayout* m_layout;
    QComboBox* m_smuBox = nullptr;
};

// Section "SYSTEM": address, smu_no, i_range, osr.
class SystemSettings : public AddressPanel {
    Q_OBJECT
public:
    explicit SystemSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);
    // The voltage source is chosen only with Manual switching (index 2); otherwise the box
    // is disabled and set back to "SMU 1".
    void setSMUEnabled(int switchingIndex);

    QComboBox* smu_box;

private:
    FieldBindings m_fields;
};

// Section "SYSTEM" of the Max Power Point tab: address, i_range, osr.
class MaxPowerPointSystemSettings : public AddressPanel {
    Q_OBJECT
public:
    explicit MaxPowerPointSystemSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

private:
    FieldBindings m_fields;
};

// Section "JV": the sweep.
class IVSettings : public QGroupBox {
    Q_OBJECT
public:
    explicit IVSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

    VoltSpinBox* start_v_spin;
    VoltSpinBox* end_v_spin;
    VoltSpinBox* inc_v_spin;
    QDoubleSpinBox* settle_spin;
    QDoubleSpinBox* light_spin;
    QRadioButton* hyst_yes;
    QRadioButton* hyst_no;
    QRadioButton* shutter_yes;
    QRadioButton* shutter_no;
    QButtonGroup* hyst_group;
    QButtonGroup* shutter_group;

private:
    FieldBindings m_fields;
};

// The ride-through row of the Lifetime, Max Power Point and Stabilised panels: a check box
// "Ride through drop-outs" and its minutes box (usable only when checked), kept in the
// panel's section as "ride_through" (minutes) only when checked.
class RideThroughRow {
public:
    void build(QWidget* parent, QGridLayout* layout, int row);
    void addTo(sunvexa::SettingsSection& section) const;
    // Checked with the restored minutes when the section holds them, else unchecked.
    void show(const sunvexa::SettingsSection& restored) const;

    QCheckBox* ride_check = nullptr;
    QDoubleSpinBox* minutes_spin = nullptr;
};

// Section "LIFETIME".
class LifetimeSettings : public QGroupBox {
    Q_OBJECT
public:
    explicit LifetimeSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

    QDoubleSpinBox* duration_spin;
    QDoubleSpinBox* interval_spin;
    QComboBox* hold_box;

    RideThroughRow ride_through;

private:
    FieldBindings m_fields;
};

// Section "MPPT"; the voltage limits are coupled so that min_v never exceeds max_v.
class MaxPowerPointSettings : public QGroupBox {
    Q_OBJECT
public:
    explicit MaxPowerPointSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

    QDoubleSpinBox* duration_spin;
    QSpinBox* interval_spin;
    QDoubleSpinBox* settle_spin;
    VoltSpinBox* min_voltage_spin;
    VoltSpinBox* max_voltage_spin;
    QDoubleSpinBox* perturb_spin;
    QDoubleSpinBox* threshold_spin;

    RideThroughRow ride_through;

private:
    FieldBindings m_fields;
    void coupleLimits();
    void restoreMinimum(double value);
};

// Section "STABILISED".
class StabilitySettings : public QGroupBox {
    Q_OBJECT
public:
    explicit StabilitySettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

    VoltSpinBox* voltage_spin;
    QDoubleSpinBox* duration_spin;
    QDoubleSpinBox* interval_spin;
    QRadioButton* shutter_yes;
    QRadioButton* shutter_no;
    QButtonGroup* shutter_group;

    RideThroughRow ride_through;

private:
    FieldBindings m_fields;
};

// Section "DEVICE" of the Characterisation, Lifetime and Stabilised tabs.
class DeviceSettings : public QGroupBox {
    Q_OBJECT
public:
    explicit DeviceSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

    // Index 0 shows the twelve pixel boxes; 1 or 2 shows "Number of Pixels".
    void changeSwitchingType(int index);
    // Applies the riser board: 0 selects Manual; any other id selects Automated and leaves
    // only the pixels the board switches usable (65/67: 1-6, 69: 1-4, 70/71: 1-12, else 1-8).
    void setRiserPixels(int riserId);

    // The twelve pixel boxes, pixel 1 first.
    QList<QCheckBox*> pixelBoxes() const;
    std::vector<long long> pixelList() const;

    QComboBox* switch_box;
    QLabel* pixel_label;             // "Pixels to Measure"
    QLabel* number_label;            // "Number of Pixels"
    QGridLayout* pixel_grid;         // the twelve boxes, three rows of four
    QList<QCheckBox*> pixel_checks;  // pixel 1 first
    MinOneSpinBox* pixel_spin;
    QDoubleSpinBox* area_spin;
    QRadioButton* invert_yes;
    QRadioButton* invert_no;
    QButtonGroup* invert_group;

private:
    FieldBindings m_fields;
};

// Section "DEVICE" of the Max Power Point tab: one pixel, or output channels.
class MaxPowerPointDeviceSettings : public QGroupBox {
    Q_OBJECT
public:
    explicit MaxPowerPointDeviceSettings(QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);

    // 0 shows the pixel boxes; 1 shows "SMU 1" only (checked, disabled); 2 both channels.
    void changeSystemType(int index);
    void setRiserPixels(int riserId);  // as DeviceSettings::setRiserPixels

    // The checked pixel number, or 0 when none is checked.
    int checkedPixel() const;

    QComboBox* system_type_box;
    QLabel* pixel_label;    // "Pixel to Measure"
    QLabel* channel_label;  // "Channels to Measure"
    QGridLayout* pixel_grid;
    QList<QCheckBox*> pixel_checks;  // pixel 1 first
    QCheckBox* smu1_check;
    QCheckBox* smu2_check;
    QDoubleSpinBox* area_spin;
    QRadioButton* invert_yes;
    QRadioButton* invert_no;
    QButtonGroup* invert_group;

private:
    QStringList checkedChannels() const;
    void bindFields();

    FieldBindings m_fields;
    void pixelToggled(QCheckBox* box, bool checked);
};

// Section "SAVE": automatic saving, folder and device label; built with "IV", "Life" or
// "MPPT".
class SaveDataSettings : public QGroupBox {
    Q_OBJECT
public:
    explicit SaveDataSettings(const QString& measurementType, QWidget* parent = nullptr);
    sunvexa::SettingsSection getSettings() const;
    void setSettings(const sunvexa::TextSection& section);
    void setDirectory(const QString& directory);

    QLabel* auto_label;
    QRadioButton* auto_yes;
    QRadioButton* auto_no;
    QButtonGroup* auto_group;
    DirectoryLineEdit* direct_line;
    SaveLineEdit* device_line;
    BlueButton* save_btn;
    BlueButton* details_btn;

signals:
    void directory_signal(const QString& directory);
    void save_data_signal();

private:
    FieldBindings m_fields;
};
