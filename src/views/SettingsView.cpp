#include "views/SettingsView.h"

#include <QDir>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/Errors.h"
#include "storage/ProfileRestore.h"

using sunvexa::SettingsSection;
using sunvexa::TextSection;
namespace PR = sunvexa::ProfileRestore;

namespace {

const QString kLastUsed = QStringLiteral("Last Used");

QLabel* addLabel(QGridLayout* layout, QWidget* parent, int row, const QString& text) {
    auto* label = new QLabel(text, parent);
    layout->addWidget(label, row, 0);
    return label;
}

// Gives a number box the shared limits, decimals and initial value.
template <typename Box>
Box* shapeBox(Box* box, const PR::NumberBox& shape) {
    box->setDecimals(shape.decimals);
    box->setRange(shape.minimum, shape.maximum);
    box->setValue(shape.initial);
    return box;
}

QDoubleSpinBox* doubleBox(QWidget* parent, const PR::NumberBox& shape, double step) {
    auto* box = new QDoubleSpinBox(parent);
    box->setSingleStep(step);
    return shapeBox(box, shape);
}

// An "On"/"Off" (or "Yes"/"No") pair in an exclusive group, each centred in its own cell
// of a small grid; the second choice starts checked.
QGridLayout* radioPair(QWidget* parent, const QString& first, const QString& second,
                       QRadioButton*& firstButton, QRadioButton*& secondButton, QButtonGroup*& group) {
    firstButton = new QRadioButton(first, parent);
    secondButton = new QRadioButton(second, parent);
    group = new QButtonGroup(parent);
    group->setExclusive(true);
    group->addButton(firstButton);
    group->addButton(secondButton);
    secondButton->setChecked(true);
    auto* grid = new QGridLayout;
    grid->addWidget(firstButton, 0, 0, Qt::AlignCenter);
    grid->addWidget(secondButton, 0, 1, Qt::AlignCenter);
    return grid;
}

// The "Pixel Area" and "Inverted Device" rows (rows 2 and 3) that both device panels share.
void addAreaAndInversionRows(QGridLayout* layout, QWidget* parent, QDoubleSpinBox*& area,
                             QRadioButton*& invertYes, QRadioButton*& invertNo, QButtonGroup*& group) {
    addLabel(layout, parent, 2, QStringLiteral("Pixel Area (cm<sup>2</sup>)"));
    area = doubleBox(parent, PR::PIXEL_AREA_BOX, 0.1);
    layout->addWidget(area, 2, 1);

    addLabel(layout, parent, 3, QStringLiteral("Inverted Device"));
    QGridLayout* invert =
        radioPair(parent, QStringLiteral("Yes"), QStringLiteral("No"), invertYes, invertNo, group);
    invert->setSpacing(5);
    layout->addLayout(invert, 3, 1);
}

void setRadio(QRadioButton* first, QRadioButton* second, long long code) {
    (code != 0 ? first : second)->setChecked(true);
}

long long radioCode(const QRadioButton* first) { return first->isChecked() ? 1 : 0; }

// A code outside the items leaves the box without a current item (index -1).
void setComboCode(QComboBox* box, long long code) {
    box->setCurrentIndex(int(PR::comboCode(code, box->count())));
}

// The Characterisation panels restore through ProfileRestore, so the command line and the
// panels share one set of conversions: `restore` runs on the panel's current record and
// `apply` sets the controls from the result. When a key fails, only the keys changed before
// it are applied (the controls after it keep their values) and the failure is rethrown.
SettingsSection changedKeys(const SettingsSection& before, const SettingsSection& after) {
    SettingsSection changed;
    for (const auto& [key, value] : after.items())
        if (!before.contains(key) || !(before.value(key) == value)) changed.set(key, value);
    return changed;
}

template <typename Restore, typename Apply>
void restoreThrough(const SettingsSection& current, Restore restore, Apply apply) {
    SettingsSection restored = current;
    try {
        restore(restored);
    } catch (...) {
        apply(changedKeys(current, restored));
        throw;
    }
    apply(restored);
}

// Setters for the keys present in a restored section.
void applyCombo(QComboBox* box, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) setComboCode(box, s.toInt(key));
}

void applyNumber(QDoubleSpinBox* box, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) box->setValue(s.toDouble(key));
}

void applyRadio(QRadioButton* first, QRadioButton* second, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) setRadio(first, second, s.toInt(key));
}

void applyText(QLineEdit* line, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) line->setText(s.toText(key));
}

// Floating restore; a stored number that is not finite (nan, inf, 1e400) is refused as
// the widget-free restore refuses it.
double restoreNumber(const TextSection& section, const QString& key, double fallback) {
    const double v = sunvexa::restoreDouble(section, key, fallback);
    if (!std::isfinite(v))
        throw sunvexa::ValueError(
            QStringLiteral("invalid number for '%1': '%2'").arg(key, QString::number(v)));
    return v;
}

// The number boxes clamp to their limits; the integer box also clamps values that do
// not fit an int.
void setIntBox(QSpinBox* box, long long value) {
    box->setValue(int(std::clamp<long long>(value, box->minimum(), box->maximum())));
}

// The twelve pixel boxes "1" to "12": row r, column c holds pixel 4r + c + 1.
QGridLayout* pixelGrid(QWidget* parent, QList<QCheckBox*>& boxes) {
    auto* grid = new QGridLayout;
    grid->setSpacing(5);
    for (int n = 1; n <= PR::PIXEL_BOXES; ++n) {
        auto* box = new QCheckBox(QString::number(n), parent);
        grid->addWidget(box, (n - 1) / 4, (n - 1) % 4);
        boxes << box;
    }
    return grid;
}

// How many pixel boxes a riser board makes usable (0: no board, nothing changes).
int usablePixels(int riserId) {
    switch (riserId) {
        case 0:
            return 0;
        case 65:
        case 67:
            return 6;
        case 69:
            return 4;
        case 70:
        case 71:
            return 12;
        default:
            return 8;
    }
}

void applyRiserPixels(const QList<QCheckBox*>& boxes, int usable) {
    for (int i = 0; i < boxes.size(); ++i) {
        QCheckBox* box = boxes[i];
        if (i < usable) {
            box->setEnabled(true);
        } else {
            box->setChecked(false);
            box->setEnabled(false);
        }
    }
}

QStringList switchingItems() {
    return {QStringLiteral("Automated"), QStringLiteral("Automated - External"), QStringLiteral("Manual")};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Controls

Controls::Controls(QWidget* parent) : QGroupBox(parent), m_layout(new QGridLayout(this)) {
    start_btn = new GreenButton(QStringLiteral("Start"), this);
    stop_btn = new RedButton(QStringLiteral("Abort"), this);
    save_set_btn = new BlueButton(QStringLiteral("Save Settings"), this);
    delete_btn = new DeleteButton(this);
    settings_box = new QComboBox(this);
    spacer = new QLabel(this);

    m_layout->addWidget(start_btn, 0, 1);
    m_layout->addWidget(stop_btn, 1, 1);
    m_layout->addWidget(save_set_btn, 2, 1);
    m_layout->addWidget(delete_btn, 3, 0, Qt::AlignRight);
    m_layout->addWidget(settings_box, 3, 1);
    m_layout->addWidget(spacer, 0, 2);
    m_layout->setColumnStretch(1, 1);

    // textActivated fires for user choices only, including re-choosing the shown item.
    connect(settings_box, &QComboBox::textActivated, this, &Controls::profile_signal);
    connect(delete_btn, &QPushButton::clicked, this,
            [this] { emit delete_signal(settings_box->currentText()); });
}

void Controls::setProfiles(const QStringList& names, const QString& current) {
    const QSignalBlocker blocker(settings_box);
    settings_box->clear();
    if (names.contains(kLastUsed)) settings_box->addItem(kLastUsed);
    settings_box->insertSeparator(1);
    for (const QString& name : names)
        if (name != kLastUsed) settings_box->addItem(name);
    const int index = settings_box->findText(current, Qt::MatchExactly);
    if (index >= 0) settings_box->setCurrentIndex(index);
}

void Controls::enableUI(bool enabled) {
    start_btn->setEnabled(enabled);
    save_set_btn->setEnabled(enabled);
    settings_box->setEnabled(enabled);
    delete_btn->setEnabled(enabled);
}

void Controls::enableStart(bool enabled) { start_btn->setEnabled(enabled); }

// ---------------------------------------------------------------------------------------
// System panels

AddressPanel::AddressPanel(bool withVoltageSource, QWidget* parent)
    : QGroupBox(parent), m_layout(new QGridLayout(this)) {
    int row = 0;
    addLabel(m_layout, this, row, QStringLiteral("System Address"));
    refresh_btn = new RefreshButton(this);
    m_layout->addWidget(refresh_btn, row, 0, Qt::AlignRight);
    address_box = new QComboBox(this);
    m_layout->addWidget(address_box, row++, 1);

    if (withVoltageSource) {
        addLabel(m_layout, this, row, QStringLiteral("Voltage Source"));
        m_smuBox = new QComboBox(this);
        m_smuBox->addItems({QStringLiteral("SMU 1"), QStringLiteral("SMU 2")});
        m_smuBox->setEnabled(false);
        m_layout->addWidget(m_smuBox, row++, 1);
    }

    addLabel(m_layout, this, row, QStringLiteral("Current Range"));
    range_box = new RangeComboBox(this);
    m_layout->addWidget(range_box, row++, 1);
    addLabel(m_layout, this, row, QStringLiteral("Sampling Rate"));
    osr_box = new OSRComboBox(this);
    m_layout->addWidget(osr_box, row++, 1);
}

bool AddressPanel::setAddresses(const QStringList& addresses) {
    address_box->clear();
    address_box->addItems(addresses);
    return address_box->count() > 0;
}

bool AddressPanel::setAddresses(const QMap<int, QString>& deviceMap) {
    return setAddresses(QStringList(deviceMap.values()));
}

SystemSettings::SystemSettings(QWidget* parent) : AddressPanel(true, parent) { smu_box = m_smuBox; }

SettingsSection SystemSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("address"), address_box->currentText());
    s.set(QStringLiteral("smu_no"), (long long)smu_box->currentIndex());
    s.set(QStringLiteral("i_range"), (long long)range_box->currentIndex());
    s.set(QStringLiteral("osr"), (long long)osr_box->currentIndex());
    return s;
}

void SystemSettings::setSettings(const TextSection& section) {
    // The address is never restored: only discovery fills the box.
    restoreThrough(
        getSettings(), [&section](SettingsSection& s) { PR::restoreSystem(s, section); },
        [this](const SettingsSection& s) {
            applyCombo(smu_box, s, QStringLiteral("smu_no"));
            applyCombo(range_box, s, QStringLiteral("i_range"));
            applyCombo(osr_box, s, QStringLiteral("osr"));
        });
}

void SystemSettings::setSMUEnabled(int switchingIndex) {
    const bool manual = switchingIndex == 2;
    smu_box->setEnabled(manual);
    if (!manual) smu_box->setCurrentIndex(0);
}

MaxPowerPointSystemSettings::MaxPowerPointSystemSettings(QWidget* parent) : AddressPanel(false, parent) {}

SettingsSection MaxPowerPointSystemSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("address"), address_box->currentText());
    s.set(QStringLiteral("i_range"), (long long)range_box->currentIndex());
    s.set(QStringLiteral("osr"), (long long)osr_box->currentIndex());
    return s;
}

void MaxPowerPointSystemSettings::setSettings(const TextSection& section) {
    setComboCode(range_box, sunvexa::restoreInt(section, QStringLiteral("i_range"), 0));
    setComboCode(osr_box, sunvexa::restoreInt(section, QStringLiteral("osr"), 5));
}

// ---------------------------------------------------------------------------------------
// IVSettings

IVSettings::IVSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    start_v_spin = shapeBox(new VoltSpinBox(PR::START_V_BOX.initial, this), PR::START_V_BOX);
    end_v_spin = shapeBox(new VoltSpinBox(PR::END_V_BOX.initial, this), PR::END_V_BOX);
    inc_v_spin = shapeBox(new VoltSpinBox(0.0, this), PR::INC_V_BOX);
    settle_spin = doubleBox(this, PR::SETTLE_TIME_BOX, 0.001);
    light_spin = doubleBox(this, PR::ILLUMINATION_BOX, 1);

    const QStringList labels = {QStringLiteral("Start Voltage (V)"), QStringLiteral("End Voltage (V)"),
                                QStringLiteral("Voltage Increment (V)"),
                                QStringLiteral("Voltage Settle Time (s)"),
                                QStringLiteral("Illumination (mW.cm<sup>-2</sup>)")};
    const QList<QWidget*> boxes = {start_v_spin, end_v_spin, inc_v_spin, settle_spin, light_spin};
    for (int row = 0; row < boxes.size(); ++row) {
        addLabel(layout, this, row, labels[row]);
        layout->addWidget(boxes[row], row, 1);
    }
    addLabel(layout, this, 5, QStringLiteral("Hysteresis I-V"));
    layout->addLayout(
        radioPair(this, QStringLiteral("On"), QStringLiteral("Off"), hyst_yes, hyst_no, hyst_group), 5, 1);
    addLabel(layout, this, 6, QStringLiteral("Use Shutter"));
    layout->addLayout(
        radioPair(this, QStringLiteral("On"), QStringLiteral("Off"), shutter_yes, shutter_no, shutter_group),
        6, 1);
}

SettingsSection IVSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("start_v"), start_v_spin->value());
    s.set(QStringLiteral("end_v"), end_v_spin->value());
    s.set(QStringLiteral("inc_v"), inc_v_spin->value());
    s.set(QStringLiteral("settle_time"), settle_spin->value());
    s.set(QStringLiteral("illumination"), light_spin->value());
    s.set(QStringLiteral("hysteresis"), radioCode(hyst_yes));
    s.set(QStringLiteral("shutter"), radioCode(shutter_yes));
    return s;
}

void IVSettings::setSettings(const TextSection& section) {
    restoreThrough(
        getSettings(), [&section](SettingsSection& s) { PR::restoreJV(s, section); },
        [this](const SettingsSection& s) {
            applyNumber(start_v_spin, s, QStringLiteral("start_v"));
            applyNumber(end_v_spin, s, QStringLiteral("end_v"));
            applyNumber(inc_v_spin, s, QStringLiteral("inc_v"));
            applyNumber(settle_spin, s, QStringLiteral("settle_time"));
            applyNumber(light_spin, s, QStringLiteral("illumination"));
            applyRadio(hyst_yes, hyst_no, s, QStringLiteral("hysteresis"));
            applyRadio(shutter_yes, shutter_no, s, QStringLiteral("shutter"));
        });
}

// ---------------------------------------------------------------------------------------
// LifetimeSettings

LifetimeSettings::LifetimeSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    duration_spin = doubleBox(this, PR::DURATION_BOX, 1);
    interval_spin = doubleBox(this, PR::INTERVAL_BOX, 1);
    hold_box = new QComboBox(this);
    hold_box->addItems(
        {QStringLiteral("Short-Circuit"), QStringLiteral("Maximum Power"), QStringLiteral("Open-Circuit")});
    hold_box->setCurrentIndex(1);
    addLabel(layout, this, 0, QStringLiteral("Duration (Hours)"));
    layout->addWidget(duration_spin, 0, 1);
    addLabel(layout, this, 1, QStringLiteral("Interval (mins)"));
    layout->addWidget(interval_spin, 1, 1);
    addLabel(layout, this, 2, QStringLiteral("Hold Voltage"));
    layout->addWidget(hold_box, 2, 1);
}

SettingsSection LifetimeSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("duration"), duration_spin->value());
    s.set(QStringLiteral("interval"), interval_spin->value());
    s.set(QStringLiteral("hold_v"), (long long)hold_box->currentIndex());
    return s;
}

void LifetimeSettings::setSettings(const TextSection& section) {
    duration_spin->setValue(restoreNumber(section, QStringLiteral("duration"), 1.0));
    interval_spin->setValue(restoreNumber(section, QStringLiteral("interval"), 0.0));
    setComboCode(hold_box, sunvexa::restoreInt(section, QStringLiteral("hold_v"), 1));
}

// ---------------------------------------------------------------------------------------
// MaxPowerPointSettings

MaxPowerPointSettings::MaxPowerPointSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    duration_spin = doubleBox(this, PR::MPPT_DURATION_BOX, 1);
    interval_spin = new QSpinBox(this);
    interval_spin->setRange(PR::MPPT_INTERVAL_MIN, PR::MPPT_INTERVAL_MAX);
    interval_spin->setValue(0);
    settle_spin = doubleBox(this, PR::MPPT_SETTLE_BOX, 0.001);
    min_voltage_spin = new VoltSpinBox(-10.0, this);
    max_voltage_spin = new VoltSpinBox(10.0, this);
    perturb_spin = doubleBox(this, PR::MPPT_PERTURB_BOX, 0.1);
    threshold_spin = doubleBox(this, PR::MPPT_THRESHOLD_BOX, 0.0001);

    const QStringList labels = {
        QStringLiteral("Duration (Hours)"),        QStringLiteral("Interval (s)"),
        QStringLiteral("Voltage Settle Time (s)"), QStringLiteral("Minimum Voltage (V)"),
        QStringLiteral("Maximum Voltage (V)"),     QStringLiteral("Voltage Perturbation (mV)"),
        QStringLiteral("Threshold (mW/cm\u00B2)")};
    const QList<QWidget*> boxes = {duration_spin,    interval_spin, settle_spin,   min_voltage_spin,
                                   max_voltage_spin, perturb_spin,  threshold_spin};
    for (int row = 0; row < boxes.size(); ++row) {
        addLabel(layout, this, row, labels[row]);
        layout->addWidget(boxes[row], row, 1);
    }

    coupleLimits();
    connect(min_voltage_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &MaxPowerPointSettings::coupleLimits);
    connect(max_voltage_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &MaxPowerPointSettings::coupleLimits);
}

void MaxPowerPointSettings::coupleLimits() {
    max_voltage_spin->setMinimum(min_voltage_spin->value());
    min_voltage_spin->setMaximum(max_voltage_spin->value());
}

// A stored minimum is taken as it is, up to the box's full range: the maximum then rises
// to it if needed and is restored next. Clamping the minimum to the maximum currently
// shown would silently change a valid stored pair such as 5 to 8 while 3 is shown.
void MaxPowerPointSettings::restoreMinimum(double value) {
    min_voltage_spin->setMaximum(10.5);
    min_voltage_spin->setValue(value);
    if (max_voltage_spin->value() < min_voltage_spin->value())
        max_voltage_spin->setMinimum(min_voltage_spin->value());
    coupleLimits();
}

SettingsSection MaxPowerPointSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("duration"), duration_spin->value());
    s.set(QStringLiteral("interval"), (long long)interval_spin->value());
    s.set(QStringLiteral("settle_time"), settle_spin->value());
    s.set(QStringLiteral("min_v"), min_voltage_spin->value());
    s.set(QStringLiteral("max_v"), max_voltage_spin->value());
    s.set(QStringLiteral("perturb_v"), perturb_spin->value());
    s.set(QStringLiteral("threshold"), threshold_spin->value());
    return s;
}

void MaxPowerPointSettings::setSettings(const TextSection& section) {
    duration_spin->setValue(restoreNumber(section, QStringLiteral("duration"), 1.0));
    setIntBox(interval_spin, sunvexa::restoreInt(section, QStringLiteral("interval"), 0));
    settle_spin->setValue(restoreNumber(section, QStringLiteral("settle_time"), 0.0));
    restoreMinimum(restoreNumber(section, QStringLiteral("min_v"), -10.0));
    max_voltage_spin->setValue(restoreNumber(section, QStringLiteral("max_v"), 10.0));
    perturb_spin->setValue(restoreNumber(section, QStringLiteral("perturb_v"), 0.05));
    threshold_spin->setValue(restoreNumber(section, QStringLiteral("threshold"), 0.0001));
}

// ---------------------------------------------------------------------------------------
// StabilitySettings

StabilitySettings::StabilitySettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    voltage_spin =
        shapeBox(new VoltSpinBox(PR::STABILISED_VOLTAGE_BOX.initial, this), PR::STABILISED_VOLTAGE_BOX);
    duration_spin = doubleBox(this, PR::DURATION_MINUTES_BOX, 1);
    interval_spin = doubleBox(this, PR::STABILISED_INTERVAL_BOX, 1);
    addLabel(layout, this, 0, QStringLiteral("Voltage (V)"));
    layout->addWidget(voltage_spin, 0, 1);
    addLabel(layout, this, 1, QStringLiteral("Total Time (mins)"));
    layout->addWidget(duration_spin, 1, 1);
    addLabel(layout, this, 2, QStringLiteral("Measurement Interval (s)"));
    layout->addWidget(interval_spin, 2, 1);
    addLabel(layout, this, 3, QStringLiteral("Use Shutter"));
    layout->addLayout(
        radioPair(this, QStringLiteral("On"), QStringLiteral("Off"), shutter_yes, shutter_no, shutter_group),
        3, 1);
}

SettingsSection StabilitySettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("voltage"), voltage_spin->value());
    s.set(QStringLiteral("duration"), duration_spin->value());
    s.set(QStringLiteral("interval"), interval_spin->value());
    s.set(QStringLiteral("shutter"), radioCode(shutter_yes));
    return s;
}

void StabilitySettings::setSettings(const TextSection& section) {
    voltage_spin->setValue(restoreNumber(section, QStringLiteral("voltage"), 0.0));
    duration_spin->setValue(restoreNumber(section, QStringLiteral("duration"), 1.0));
    interval_spin->setValue(restoreNumber(section, QStringLiteral("interval"), 0.0));
    setRadio(shutter_yes, shutter_no, sunvexa::restoreInt(section, QStringLiteral("shutter"), 0));
}

// ---------------------------------------------------------------------------------------
// DeviceSettings

DeviceSettings::DeviceSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    addLabel(layout, this, 0, QStringLiteral("Pixel Switching"));
    switch_box = new QComboBox(this);
    switch_box->addItems(switchingItems());
    layout->addWidget(switch_box, 0, 1);

    pixel_label = addLabel(layout, this, 1, QStringLiteral("Pixels to Measure"));
    number_label = addLabel(layout, this, 1, QStringLiteral("Number of Pixels"));
    QList<QCheckBox*> boxes;
    pixel_grid = pixelGrid(this, boxes);
    layout->addLayout(pixel_grid, 1, 1);
    for (int i = 0; i < PR::INITIAL_PIXEL_BOXES; ++i) boxes[i]->setChecked(true);
    pixel_spin = new MinOneSpinBox(1, this);
    pixel_spin->setRange(PR::MIN_PIXEL_COUNT, PR::MAX_PIXEL_COUNT);
    layout->addWidget(pixel_spin, 1, 1);
    number_label->hide();
    pixel_spin->hide();

    addAreaAndInversionRows(layout, this, area_spin, invert_yes, invert_no, invert_group);
    // The rows stay together at the top when the pixel row shrinks (Manual, External)
    // and the panel is taller than its rows.
    layout->setRowStretch(4, 1);

    connect(switch_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DeviceSettings::changeSwitchingType);
}

QList<QCheckBox*> DeviceSettings::pixelBoxes() const {
    QList<QCheckBox*> boxes = findChildren<QCheckBox*>();
    std::sort(boxes.begin(), boxes.end(),
              [](const QCheckBox* a, const QCheckBox* b) { return a->text().toInt() < b->text().toInt(); });
    return boxes;
}

void DeviceSettings::changeSwitchingType(int index) {
    const bool automated = index == 0;
    pixel_label->setVisible(automated);
    for (QCheckBox* box : pixelBoxes()) box->setVisible(automated);
    number_label->setVisible(!automated);
    pixel_spin->setVisible(!automated);
}

void DeviceSettings::setRiserPixels(int riserId) {
    if (riserId == 0) {
        switch_box->setCurrentIndex(2);
        return;
    }
    switch_box->setCurrentIndex(0);
    applyRiserPixels(pixelBoxes(), usablePixels(riserId));
}

std::vector<long long> DeviceSettings::pixelList() const {
    std::vector<long long> pixels;
    if (switch_box->currentIndex() == 0) {
        for (const QCheckBox* box : pixelBoxes())
            if (box->isChecked()) pixels.push_back(box->text().toInt());
    } else {
        for (int n = 1; n <= pixel_spin->value(); ++n) pixels.push_back(n);
    }
    return pixels;
}

SettingsSection DeviceSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("switching"), (long long)switch_box->currentIndex());
    s.set(QStringLiteral("pixel_list"), pixelList());
    s.set(QStringLiteral("pixel_area"), area_spin->value());
    s.set(QStringLiteral("inverted"), radioCode(invert_yes));
    return s;
}

void DeviceSettings::setSettings(const TextSection& section) {
    // The record's pixel list depends on the switching; the boxes and the count are both
    // set from the stored list, whatever the switching.
    std::optional<PR::PixelChoice> pixels;
    restoreThrough(
        getSettings(), [&](SettingsSection& s) { PR::restoreDevice(s, section, &pixels); },
        [&](const SettingsSection& s) {
            // A change of index runs the switching rule (and the view's channel rule).
            applyCombo(switch_box, s, QStringLiteral("switching"));
            if (pixels) {
                const std::vector<long long>& checked = pixels->checked;
                for (QCheckBox* box : pixelBoxes()) {
                    const long long n = box->text().toInt();
                    box->setChecked(std::find(checked.begin(), checked.end(), n) != checked.end());
                }
                setIntBox(pixel_spin, pixels->count);
            }
            applyNumber(area_spin, s, QStringLiteral("pixel_area"));
            applyRadio(invert_yes, invert_no, s, QStringLiteral("inverted"));
        });
}

// ---------------------------------------------------------------------------------------
// MaxPowerPointDeviceSettings

MaxPowerPointDeviceSettings::MaxPowerPointDeviceSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    addLabel(layout, this, 0, QStringLiteral("System Type"));
    system_type_box = new QComboBox(this);
    system_type_box->addItems(switchingItems());
    layout->addWidget(system_type_box, 0, 1);

    pixel_label = addLabel(layout, this, 1, QStringLiteral("Pixel to Measure"));
    channel_label = addLabel(layout, this, 1, QStringLiteral("Channels to Measure"));
    pixel_grid = pixelGrid(this, pixel_checks);
    layout->addLayout(pixel_grid, 1, 1);
    pixel_checks.first()->setChecked(true);

    smu1_check = new QCheckBox(QStringLiteral("SMU 1"), this);
    smu2_check = new QCheckBox(QStringLiteral("SMU 2"), this);
    smu1_check->setChecked(true);
    auto* channels = new QHBoxLayout;
    channels->addWidget(smu1_check);
    channels->addWidget(smu2_check);
    layout->addLayout(channels, 1, 1);
    channel_label->hide();
    smu1_check->hide();
    smu2_check->hide();

    addAreaAndInversionRows(layout, this, area_spin, invert_yes, invert_no, invert_group);

    for (QCheckBox* box : pixel_checks)
        connect(box, &QCheckBox::toggled, this, [this, box](bool checked) { pixelToggled(box, checked); });
    connect(system_type_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MaxPowerPointDeviceSettings::changeSystemType);
}

void MaxPowerPointDeviceSettings::pixelToggled(QCheckBox* box, bool checked) {
    if (!checked) return;
    for (QCheckBox* other : pixel_checks)
        if (other != box) other->setChecked(false);
}

void MaxPowerPointDeviceSettings::changeSystemType(int index) {
    const bool automated = index == 0;
    pixel_label->setVisible(automated);
    for (QCheckBox* box : pixel_checks) box->setVisible(automated);
    channel_label->setVisible(!automated);
    smu1_check->setVisible(!automated);
    if (index == 1) {
        // Automated - External: the board's connector is on channel 1 only.
        smu1_check->setChecked(true);
        smu1_check->setEnabled(false);
        smu2_check->setVisible(false);
    } else if (!automated) {
        smu1_check->setEnabled(true);
        smu2_check->setVisible(true);
    } else {
        smu2_check->setVisible(false);
    }
}

void MaxPowerPointDeviceSettings::setRiserPixels(int riserId) {
    if (riserId == 0) {
        system_type_box->setCurrentIndex(2);
        return;
    }
    system_type_box->setCurrentIndex(0);
    applyRiserPixels(pixel_checks, usablePixels(riserId));
}

int MaxPowerPointDeviceSettings::checkedPixel() const {
    for (int i = 0; i < pixel_checks.size(); ++i)
        if (pixel_checks[i]->isChecked()) return i + 1;
    return 0;
}

SettingsSection MaxPowerPointDeviceSettings::getSettings() const {
    SettingsSection s;
    const int systemType = system_type_box->currentIndex();
    s.set(QStringLiteral("system_type"), (long long)systemType);
    const int pixel = checkedPixel();
    if (pixel > 0)
        s.set(QStringLiteral("pixel"), (long long)pixel);
    else
        s.set(QStringLiteral("pixel"), sunvexa::NoValue{});
    QStringList channels;
    if (smu1_check->isChecked()) channels << QStringLiteral("smu1");
    if (smu2_check->isChecked()) channels << QStringLiteral("smu2");
    s.set(QStringLiteral("channels"), channels);
    QStringList targets;
    if (systemType == 0)
        targets << QStringLiteral("Pixel ") + (pixel > 0 ? QString::number(pixel) : QStringLiteral("None"));
    else
        targets = channels;
    s.set(QStringLiteral("measurement_targets"), targets);
    s.set(QStringLiteral("pixel_area"), area_spin->value());
    s.set(QStringLiteral("inverted"), radioCode(invert_yes));
    return s;
}

void MaxPowerPointDeviceSettings::setSettings(const TextSection& section) {
    setComboCode(system_type_box, sunvexa::restoreInt(section, QStringLiteral("system_type"), 0));
    const QString pixel = sunvexa::restoreText(section, QStringLiteral("pixel"), QStringLiteral("1"));
    for (QCheckBox* box : pixel_checks) box->setChecked(box->text() == pixel);
    const QString channels =
        sunvexa::restoreText(section, QStringLiteral("channels"), QStringLiteral("smu1"));
    smu1_check->setChecked(channels.contains(QLatin1String("smu1")));
    smu2_check->setChecked(channels.contains(QLatin1String("smu2")));
    area_spin->setValue(restoreNumber(section, QStringLiteral("pixel_area"), 10.0));
    setRadio(invert_yes, invert_no, sunvexa::restoreInt(section, QStringLiteral("inverted"), 0));
}

// ---------------------------------------------------------------------------------------
// SaveDataSettings

SaveDataSettings::SaveDataSettings(const QString& measurementType, QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const bool iv = measurementType == QLatin1String("IV");

    auto* autoGrid = new QGridLayout;
    autoGrid->setSpacing(25);
    auto_label = new QLabel(
        iv ? QStringLiteral("Save After Measurement") : QStringLiteral("Save During Measurement"), this);
    auto_yes = new QRadioButton(QStringLiteral("On"), this);
    auto_no = new QRadioButton(QStringLiteral("Off"), this);
    auto_group = new QButtonGroup(this);
    auto_group->addButton(auto_yes);
    auto_group->addButton(auto_no);
    auto_yes->setChecked(true);
    autoGrid->addWidget(auto_label, 0, 0, Qt::AlignLeft);
    autoGrid->addWidget(auto_yes, 0, 1, Qt::AlignCenter);
    autoGrid->addWidget(auto_no, 0, 2, Qt::AlignCenter);
    layout->addLayout(autoGrid, 0, 0, 1, 2);

    addLabel(layout, this, 1, QStringLiteral("Save Directory"));
    direct_line = new DirectoryLineEdit(QDir::homePath(), this);
    layout->addWidget(direct_line, 1, 1);
    addLabel(layout, this, 2, QStringLiteral("Device Label"));
    device_line = new SaveLineEdit(QStringLiteral("Device 1"), this);
    layout->addWidget(device_line, 2, 1);

    save_btn = new BlueButton(QStringLiteral("Save Data"), this);
    if (iv)
        layout->addWidget(save_btn, 3, 0, 1, 2);
    else
        save_btn->hide();  // exists for every type, shown only after a characterisation

    connect(direct_line->open, &QAction::triggered, this,
            [this] { emit directory_signal(direct_line->text()); });
    connect(save_btn, &QPushButton::clicked, this, &SaveDataSettings::save_data_signal);
}

void SaveDataSettings::setDirectory(const QString& directory) { direct_line->setText(directory); }

SettingsSection SaveDataSettings::getSettings() const {
    SettingsSection s;
    s.set(QStringLiteral("auto_save"), radioCode(auto_yes));
    s.set(QStringLiteral("directory"), direct_line->text());
    s.set(QStringLiteral("device"), device_line->text());
    return s;
}

void SaveDataSettings::setSettings(const TextSection& section) {
    restoreThrough(
        getSettings(), [&section](SettingsSection& s) { PR::restoreSave(s, section); },
        [this](const SettingsSection& s) {
            applyRadio(auto_yes, auto_no, s, QStringLiteral("auto_save"));
            applyText(direct_line, s, QStringLiteral("directory"));
            applyText(device_line, s, QStringLiteral("device"));
        });
}
