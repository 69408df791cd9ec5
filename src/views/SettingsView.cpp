/*
 * Builds the settings panels of the measurement tabs and converts between their controls and
 * settings sections. A panel creates its boxes from the SettingsFields rows and binds them by key
 * in its FieldBindings; reading walks these bindings and gives one typed section. Restoring runs
 * the other way: ProfileRestore turns stored text into a typed section, and the bindings put it
 * into the controls in the order they were bound. That order matters where one control adjusts
 * another, as the switching type does with the pixels and the lower voltage limit with the upper.
 * Controls has no bindings and handles the buttons and the profile list.
 */
#include "views/SettingsView.h"

#include <QDir>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>

#include "storage/ProfileRestore.h"
#include "storage/SettingsFields.h"

using sunvexa::SettingsSection;
using sunvexa::SettingValue;
using sunvexa::TextSection;
namespace PR = sunvexa::ProfileRestore;
namespace SF = sunvexa::SettingsFields;

namespace {

// The profile name that setProfiles puts first, above the separator. It is compared exactly, so it
// has to match the name in the list handed in.
const QString kLastUsed = QStringLiteral("Last Used");

// Returns the label so that a panel can hide it later, as the device panels do with the two labels
// that share row 1.
QLabel* addLabel(QGridLayout* layout, QWidget* parent, int row, const QString& text) {
    auto* label = new QLabel(text, parent);
    layout->addWidget(label, row, 0);
    return label;
}

QString labelOf(const SF::Field& field) { return QString::fromUtf8(field.label); }

// A field's row: its label in column 0, its box in column 1.
void addRow(QGridLayout* layout, QWidget* parent, int row, const SF::Field& field, QWidget* box) {
    addLabel(layout, parent, row, labelOf(field));
    layout->addWidget(box, row, 1);
}

// The box of a number row (a VoltSpinBox for Volt rows): the row's step, decimals, limits
// and initial value.
template <typename Box = QDoubleSpinBox>
Box* numberBox(QWidget* parent, const SF::Field& field) {
    Box* box;
    // A VoltSpinBox takes its initial value in the constructor and so needs a branch of its own.
    // The assertions catch a table row of the wrong kind in debug builds.
    if constexpr (std::is_same_v<Box, VoltSpinBox>) {
        Q_ASSERT(field.kind == SF::Kind::Volt);
        box = new VoltSpinBox(field.initial, parent);
    } else {
        Q_ASSERT(field.kind == SF::Kind::Number);
        box = new Box(parent);
    }
    box->setSingleStep(field.step);
    // Decimals come before the limits and the value, because the box rounds both to the decimals
    // it has at that moment. With Qt's default of two, a minimum of 0.001 would become 0.00.
    box->setDecimals(field.decimals);
    // The range comes before the value: Qt's default range of 0 to 99.99 would clamp an initial
    // value such as -0.2 or 120.
    box->setRange(field.minimum, field.maximum);
    box->setValue(field.initial);
    return box;
}

QSpinBox* integerBox(QWidget* parent, const SF::Field& field) {
    Q_ASSERT(field.kind == SF::Kind::Integer);
    auto* box = new QSpinBox(parent);
    // Set before the value for the same reason as in numberBox: a new QSpinBox stops at 99.
    box->setRange(int(field.minimum), int(field.maximum));
    box->setSingleStep(int(field.step));
    box->setValue(int(field.initial));
    return box;
}

// The "On"/"Off" (or "Yes"/"No") pair of a radio row in an exclusive group, each centred
// in its own cell of a small grid; the row's initial code checks the first (1) or the
// second (0) choice.
QGridLayout* radioPair(QWidget* parent, const SF::Field& field, const QString& first, const QString& second,
                       QRadioButton*& firstButton, QRadioButton*& secondButton, QButtonGroup*& group) {
    Q_ASSERT(field.kind == SF::Kind::Radio);
    firstButton = new QRadioButton(first, parent);
    secondButton = new QRadioButton(second, parent);
    // Radio buttons with the same parent exclude each other by default. IVSettings puts two pairs
    // under one parent, so without a group per pair, choosing a hysteresis state would clear the
    // shutter choice.
    group = new QButtonGroup(parent);
    group->setExclusive(true);
    group->addButton(firstButton);
    group->addButton(secondButton);
    (field.initial != 0 ? firstButton : secondButton)->setChecked(true);
    auto* grid = new QGridLayout;
    grid->addWidget(firstButton, 0, 0, Qt::AlignCenter);
    grid->addWidget(secondButton, 0, 1, Qt::AlignCenter);
    return grid;
}

// The "Pixel Area" and "Inverted Device" rows (rows 2 and 3) that both device panels share.
void addAreaAndInversionRows(QGridLayout* layout, QWidget* parent, QDoubleSpinBox*& area,
                             QRadioButton*& invertYes, QRadioButton*& invertNo, QButtonGroup*& group) {
    // Fills the caller's pointers through the references, so each device panel keeps the widgets
    // as its own members and binds them itself. The row numbers are fixed: both panels use row 0
    // for the type and row 1 for pixels or channels.
    area = numberBox(parent, SF::PIXEL_AREA);
    addRow(layout, parent, 2, SF::PIXEL_AREA, area);

    addLabel(layout, parent, 3, labelOf(SF::INVERTED));
    QGridLayout* invert = radioPair(parent, SF::INVERTED, QStringLiteral("Yes"), QStringLiteral("No"),
                                    invertYes, invertNo, group);
    invert->setSpacing(5);
    layout->addLayout(invert, 3, 1);
}

// Checking one button is enough, since the exclusive group clears the other. Any code other than 0
// selects the first button.
void setRadio(QRadioButton* first, QRadioButton* second, long long code) {
    (code != 0 ? first : second)->setChecked(true);
}

// The inverse of setRadio. Looking at the first button is enough, because one of the pair is
// checked from the start and the group keeps it that way.
long long radioCode(const QRadioButton* first) { return first->isChecked() ? 1 : 0; }

// The panels restore through ProfileRestore, so the command line and the panels share one
// set of conversions (the SettingsFields rows): `restore` fills an empty section key by
// key in the panel's order and `apply` sets the controls for the keys it holds. When a
// key fails, only the keys restored before it are applied (the controls after it keep
// their values) and the failure is rethrown.
template <typename Restore, typename Apply>
void restoreThrough(Restore restore, Apply apply) {
    SettingsSection restored;
    try {
        restore(restored);
    } catch (...) {
        // If end_v of a J-V profile does not convert, start_v is already in the section and is
        // applied here, while end_v and the boxes after it keep what they show.
        apply(std::as_const(restored));
        // Rethrows the original exception with its type, so the view's setSettings stops at this
        // section as well.
        throw;
    }
    apply(std::as_const(restored));
}

// Setters for the keys present in a restored section. A combo code outside the items
// was restored as -1 and leaves the box without a current item.
void applyCombo(QComboBox* box, const SettingsSection& s, const QString& key) {
    // A missing key means that the restore stopped before reaching it, so the box is left alone.
    // The other apply functions follow the same rule.
    if (s.contains(key)) box->setCurrentIndex(int(s.toInt(key)));
}

void applyNumber(QDoubleSpinBox* box, const SettingsSection& s, const QString& key) {
    // The box itself clamps the value to its limits and rounds it to its decimals, so an
    // out-of-range number ends at the nearest limit without an error.
    if (s.contains(key)) box->setValue(s.toDouble(key));
}

void applyRadio(QRadioButton* first, QRadioButton* second, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) setRadio(first, second, s.toInt(key));
}

void applyText(QLineEdit* line, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) line->setText(s.toText(key));
}

// The integer boxes clamp to their limits, also values that do not fit an int.
void setIntBox(QSpinBox* box, long long value) {
    // Clamps while the value is still a long long. With a maximum of 60, a stored 3000000000 gives
    // 60; converted to int first, it would typically wrap to a negative number and end at the
    // minimum.
    box->setValue(int(std::clamp<long long>(value, box->minimum(), box->maximum())));
}

void applyInteger(QSpinBox* box, const SettingsSection& s, const QString& key) {
    if (s.contains(key)) setIntBox(box, s.toInt(key));
}

// The twelve pixel boxes "1" to "12": row r, column c holds pixel 4r + c + 1.
QGridLayout* pixelGrid(QWidget* parent, QList<QCheckBox*>& boxes) {
    auto* grid = new QGridLayout;
    grid->setSpacing(5);
    for (int n = 1; n <= SF::PIXEL_BOXES; ++n) {
        auto* box = new QCheckBox(QString::number(n), parent);
        // Pixel 7 lands in row (7 - 1) / 4 = 1, column (7 - 1) % 4 = 2. The list is filled in the
        // same order, so index i is pixel i + 1, which the pixel lists, the restore and the riser
        // rule all rely on.
        grid->addWidget(box, (n - 1) / 4, (n - 1) % 4);
        boxes << box;
    }
    return grid;
}

// How many pixel boxes a riser board makes usable (0: no board, nothing changes).
int usablePixels(int riserId) {
    // Both setRiserPixels functions deal with 0 before they call this, so the zero case does not
    // switch off all boxes there. An id without a case of its own gets 8 pixels.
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
            // Clears the tick as well as disabling the box, because the pixel lists look at ticks
            // and not at whether a box is enabled. With 6 usable pixels, boxes 7 to 12 are cleared
            // and locked. Boxes that become usable again are enabled but not ticked.
            box->setChecked(false);
            box->setEnabled(false);
        }
    }
}

// The position of an item is its meaning: profiles store the index, and the switching rules
// compare it with 0 (Automated), 1 (External) and 2 (Manual). Reordering the items would change
// what stored profiles select and break those tests.
QStringList switchingItems() {
    return {QStringLiteral("Automated"), QStringLiteral("Automated - External"), QStringLiteral("Manual")};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// FieldBindings

void FieldBindings::bind(const char* key, QDoubleSpinBox* box) {
    // The functions hold a plain pointer to the control, so the control has to live as long as the
    // bindings. In the panels both belong to the same object. The other overloads work in the same
    // way.
    bind(
        key, [box] { return SettingValue(box->value()); },
        [box](const SettingsSection& s, const QString& k) { applyNumber(box, s, k); });
}

void FieldBindings::bind(const char* key, QSpinBox* box) {
    bind(
        key, [box] { return SettingValue((long long)box->value()); },
        [box](const SettingsSection& s, const QString& k) { applyInteger(box, s, k); });
}

// Stores the item's index, not its text, so the order of the items is part of the profile format.
// A box without a current item reads as -1.
void FieldBindings::bind(const char* key, QComboBox* box) {
    bind(
        key, [box] { return SettingValue((long long)box->currentIndex()); },
        [box](const SettingsSection& s, const QString& k) { applyCombo(box, s, k); });
}

void FieldBindings::bind(const char* key, QRadioButton* first, QRadioButton* second) {
    bind(
        key, [first] { return SettingValue(radioCode(first)); },
        [first, second](const SettingsSection& s, const QString& k) { applyRadio(first, second, s, k); });
}

void FieldBindings::bind(const char* key, QLineEdit* line) {
    bind(
        key, [line] { return SettingValue(line->text()); },
        [line](const SettingsSection& s, const QString& k) { applyText(line, s, k); });
}

// The other overloads end here. The order of these calls is the order in which read fills the
// section and show sets the controls, so a control that changes others has to be bound before
// them. An empty Show makes a field that is read but not restored.
void FieldBindings::bind(const char* key, Read read, Show show) {
    m_fields.push_back(Field{QString::fromLatin1(key), std::move(read), std::move(show)});
}

// Asks the controls anew on each call; no value is cached, so a section is a snapshot of what the
// panel shows at that moment.
SettingsSection FieldBindings::read() const {
    SettingsSection s;
    for (const Field& f : m_fields) s.set(f.key, f.read());
    return s;
}

void FieldBindings::show(const SettingsSection& restored) const {
    // Fields bound with {} as their setter, such as the address, are passed over; calling the
    // empty function would throw.
    for (const Field& f : m_fields)
        if (f.show) f.show(restored, f.key);
}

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
    // Column 1 alone takes spare width, so the buttons and the profile box grow with the panel
    // while the delete button and the spacer keep their size.
    m_layout->setColumnStretch(1, 1);

    // textActivated fires for user choices only, including re-choosing the shown item.
    connect(settings_box, &QComboBox::textActivated, this, &Controls::profile_signal);
    // Reads the name at the moment of the click, so the signal carries the profile shown then and
    // not the one shown when the panel was built.
    connect(delete_btn, &QPushButton::clicked, this,
            [this] { emit delete_signal(settings_box->currentText()); });
}

void Controls::setProfiles(const QStringList& names, const QString& current) {
    // Clearing and refilling changes the current item several times. Blocking keeps listeners of
    // the box from taking these steps for changes of profile.
    const QSignalBlocker blocker(settings_box);
    settings_box->clear();
    if (names.contains(kLastUsed)) settings_box->addItem(kLastUsed);
    settings_box->insertSeparator(1);
    for (const QString& name : names)
        if (name != kLastUsed) settings_box->addItem(name);
    // Searches by text because the separator takes an index too: "Last Used", "A" and "B" sit at
    // 0, 2 and 3. If the name is not found, the box keeps the item it chose itself while being
    // filled.
    const int index = settings_box->findText(current, Qt::MatchExactly);
    if (index >= 0) settings_box->setCurrentIndex(index);
}

// Leaves Abort untouched, so a run can be stopped while the rest is locked. Start follows the flag
// here without regard to the address; MeasurementView corrects that through enableStart right
// afterwards.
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
    // Rows are counted as they are added, so the range and the OSR move up when the SMU row is
    // left out: rows 2 and 3 with it, rows 1 and 2 without it.
    int row = 0;
    addLabel(m_layout, this, row, labelOf(SF::ADDRESS));
    refresh_btn = new RefreshButton(this);
    // Shares the cell of the address label; the right alignment keeps the two apart.
    m_layout->addWidget(refresh_btn, row, 0, Qt::AlignRight);
    address_box = new QComboBox(this);
    m_layout->addWidget(address_box, row++, 1);

    if (withVoltageSource) {
        addLabel(m_layout, this, row, labelOf(SF::SYSTEM["smu_no"]));
        m_smuBox = new QComboBox(this);
        m_smuBox->addItems({QStringLiteral("SMU 1"), QStringLiteral("SMU 2")});
        // Starts locked. SystemSettings::setSMUEnabled opens it when the switching is Manual.
        m_smuBox->setEnabled(false);
        m_layout->addWidget(m_smuBox, row++, 1);
    }

    addLabel(m_layout, this, row, labelOf(SF::I_RANGE));
    range_box = new RangeComboBox(this);
    m_layout->addWidget(range_box, row++, 1);
    addLabel(m_layout, this, row, labelOf(SF::OSR));
    osr_box = new OSRComboBox(this);
    m_layout->addWidget(osr_box, row++, 1);
}

bool AddressPanel::setAddresses(const QStringList& addresses) {
    // The address chosen before is not kept: after the refill the first entry is current. The
    // result tells the view whether Start may be used.
    address_box->clear();
    address_box->addItems(addresses);
    return address_box->count() > 0;
}

bool AddressPanel::setAddresses(const QMap<int, QString>& deviceMap) {
    // A QMap gives its values in ascending key order, so {3: "B", 1: "A"} lists "A" first, and "A"
    // becomes the current address.
    return setAddresses(QStringList(deviceMap.values()));
}

namespace {

// The address is read but never restored: only discovery fills the box.
FieldBindings::Read currentText(const QComboBox* box) {
    return [box] { return SettingValue(box->currentText()); };
}

}  // namespace

SystemSettings::SystemSettings(QWidget* parent) : AddressPanel(true, parent) {
    // The same widget the base class created, because it was asked for the voltage source row;
    // there is one box under two names.
    smu_box = m_smuBox;
    m_fields.bind("address", currentText(address_box), {});
    m_fields.bind("smu_no", smu_box);
    m_fields.bind("i_range", range_box);
    m_fields.bind("osr", osr_box);
}

SettingsSection SystemSettings::getSettings() const { return m_fields.read(); }

void SystemSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreSystem(s, section); },
                   [this](const SettingsSection& s) { m_fields.show(s); });
}

void SystemSettings::setSMUEnabled(int switchingIndex) {
    // Index 2 is Manual in switchingItems. For the other choices the box is locked and set back to
    // SMU 1. A choice of SMU 2 is lost by this: returning to Manual unlocks the box but still
    // shows SMU 1.
    const bool manual = switchingIndex == 2;
    smu_box->setEnabled(manual);
    if (!manual) smu_box->setCurrentIndex(0);
}

// Has no SMU row, since the channels for this measurement are ticked in
// MaxPowerPointDeviceSettings. The view's cast to SystemSettings therefore fails for this panel,
// and no switching box is coupled to it.
MaxPowerPointSystemSettings::MaxPowerPointSystemSettings(QWidget* parent) : AddressPanel(false, parent) {
    m_fields.bind("address", currentText(address_box), {});
    m_fields.bind("i_range", range_box);
    m_fields.bind("osr", osr_box);
}

SettingsSection MaxPowerPointSystemSettings::getSettings() const { return m_fields.read(); }

void MaxPowerPointSystemSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreMaxPowerPointSystem(s, section); },
                   [this](const SettingsSection& s) { m_fields.show(s); });
}

// ---------------------------------------------------------------------------------------
// IVSettings

IVSettings::IVSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const SF::Table& rows = SF::JV;
    start_v_spin = numberBox<VoltSpinBox>(this, rows["start_v"]);
    end_v_spin = numberBox<VoltSpinBox>(this, rows["end_v"]);
    inc_v_spin = numberBox<VoltSpinBox>(this, rows["inc_v"]);
    settle_spin = numberBox(this, rows["settle_time"]);
    light_spin = numberBox(this, rows["illumination"]);

    // One list drives both the rows and the bindings, so a label, its box and its key cannot drift
    // apart. The radio rows below use the fixed rows 5 and 6 and have to move if a box is added
    // here.
    const std::pair<const char*, QWidget*> boxes[] = {{"start_v", start_v_spin},
                                                      {"end_v", end_v_spin},
                                                      {"inc_v", inc_v_spin},
                                                      {"settle_time", settle_spin},
                                                      {"illumination", light_spin}};
    int row = 0;
    for (const auto& [key, box] : boxes) addRow(layout, this, row++, rows[key], box);
    addLabel(layout, this, 5, labelOf(rows["hysteresis"]));
    layout->addLayout(radioPair(this, rows["hysteresis"], QStringLiteral("On"), QStringLiteral("Off"),
                                hyst_yes, hyst_no, hyst_group),
                      5, 1);
    addLabel(layout, this, 6, labelOf(rows["shutter"]));
    layout->addLayout(radioPair(this, rows["shutter"], QStringLiteral("On"), QStringLiteral("Off"),
                                shutter_yes, shutter_no, shutter_group),
                      6, 1);
    // The cast holds because all five boxes come from numberBox, and it selects the overload for
    // decimal boxes. An integer box in this list would make it invalid.
    for (const auto& [key, box] : boxes) m_fields.bind(key, static_cast<QDoubleSpinBox*>(box));
    m_fields.bind("hysteresis", hyst_yes, hyst_no);
    m_fields.bind("shutter", shutter_yes, shutter_no);
}

SettingsSection IVSettings::getSettings() const { return m_fields.read(); }

void IVSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreJV(s, section); },
                   [this](const SettingsSection& s) { m_fields.show(s); });
}

// ---------------------------------------------------------------------------------------
// RideThroughRow

void RideThroughRow::build(QWidget* parent, QGridLayout* layout, int row) {
    // Has to run before addTo and show, which use the two widgets created here without a check.
    // The parent widget owns them.
    const SF::Field& field = SF::RIDE_THROUGH;
    ride_check = new QCheckBox(labelOf(field), parent);
    minutes_spin = numberBox(parent, field);
    // Replaces the lower limit taken from the table row, after numberBox has applied it; 0.1 min
    // is 6 s.
    minutes_spin->setMinimum(0.1);
    minutes_spin->setSuffix(QStringLiteral(" min"));
    // Matches the unticked check box. The connection below reports changes only, so the first
    // state has to be set by hand.
    minutes_spin->setEnabled(false);
    const QString tip = QStringLiteral(
        "When the instrument stops answering, ask it again after 1 s, 2 s, 4 s ... (at most 60 s "
        "apart) for up to this many minutes instead of ending the run. The stretch without "
        "readings is a gap of the run; a run that rode through one ends \"completed with gaps\".");
    ride_check->setToolTip(tip);
    minutes_spin->setToolTip(tip);
    layout->addWidget(ride_check, row, 0);
    layout->addWidget(minutes_spin, row, 1);
    QObject::connect(ride_check, &QCheckBox::toggled, minutes_spin, &QWidget::setEnabled);
}

void RideThroughRow::addTo(SettingsSection& section) const {
    // There is no separate on/off key: a section without this key means that the row is unticked,
    // and the minutes shown are then not recorded.
    if (ride_check->isChecked()) section.set(SF::keyOf(SF::RIDE_THROUGH), minutes_spin->value());
}

void RideThroughRow::show(const SettingsSection& restored) const {
    // Unlike in the other setters, a missing key has a meaning here. With 15 stored, the box shows
    // 15 and is ticked; without the key the row is unticked and the minutes keep their number,
    // ready for the next tick.
    const QString key = SF::keyOf(SF::RIDE_THROUGH);
    if (restored.contains(key)) minutes_spin->setValue(restored.toDouble(key));
    ride_check->setChecked(restored.contains(key));
}

// ---------------------------------------------------------------------------------------
// LifetimeSettings

LifetimeSettings::LifetimeSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const SF::Table& rows = SF::LIFETIME;
    duration_spin = numberBox(this, rows["duration"]);
    interval_spin = numberBox(this, rows["interval"]);
    hold_box = new QComboBox(this);
    // The index is what the profile stores for hold_v: 0 for short-circuit, 1 for maximum power, 2
    // for open-circuit. The items have to exist before the initial index is set, as an empty box
    // has no index to select.
    hold_box->addItems(
        {QStringLiteral("Short-Circuit"), QStringLiteral("Maximum Power"), QStringLiteral("Open-Circuit")});
    hold_box->setCurrentIndex(int(rows["hold_v"].initial));
    addRow(layout, this, 0, rows["duration"], duration_spin);
    addRow(layout, this, 1, rows["interval"], interval_spin);
    addRow(layout, this, 2, rows["hold_v"], hold_box);
    // Left out of m_fields because its key may be absent, which the bindings have no way to
    // express when reading. getSettings and setSettings handle this row beside the bindings.
    ride_through.build(this, layout, 3);
    m_fields.bind("duration", duration_spin);
    m_fields.bind("interval", interval_spin);
    m_fields.bind("hold_v", hold_box);
}

SettingsSection LifetimeSettings::getSettings() const {
    SettingsSection section = m_fields.read();
    ride_through.addTo(section);
    return section;
}

void LifetimeSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreLifetimeSection(s, section); },
                   [this](const SettingsSection& s) {
                       m_fields.show(s);
                       ride_through.show(s);
                   });
}

// ---------------------------------------------------------------------------------------
// MaxPowerPointSettings

MaxPowerPointSettings::MaxPowerPointSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const SF::Table& rows = SF::MPPT;
    duration_spin = numberBox(this, rows["duration"]);
    interval_spin = integerBox(this, rows["interval"]);
    settle_spin = numberBox(this, rows["settle_time"]);
    min_voltage_spin = numberBox<VoltSpinBox>(this, rows["min_v"]);
    max_voltage_spin = numberBox<VoltSpinBox>(this, rows["max_v"]);
    perturb_spin = numberBox(this, rows["perturb_v"]);
    threshold_spin = numberBox(this, rows["threshold"]);

    const QList<QWidget*> boxes = {duration_spin,    interval_spin, settle_spin,   min_voltage_spin,
                                   max_voltage_spin, perturb_spin,  threshold_spin};
    // Labels are taken by position, so this list has to keep the order of the SF::MPPT rows.
    // Swapping two boxes here would put them beside each other's labels while the keys bound below
    // stayed right.
    for (int row = 0; row < boxes.size(); ++row) addRow(layout, this, row, rows.rows[row], boxes[row]);
    // The seven boxes fill rows 0 to 6, so this goes into row 7.
    ride_through.build(this, layout, int(boxes.size()));

    m_fields.bind("duration", duration_spin);
    m_fields.bind("interval", interval_spin);
    m_fields.bind("settle_time", settle_spin);
    // Needs a setter of its own because the minimum box is limited by the maximum shown at the
    // moment; restoreMinimum lifts that limit first.
    m_fields.bind(
        "min_v", [this] { return SettingValue(min_voltage_spin->value()); },
        [this](const SettingsSection& s, const QString& key) {
            if (s.contains(key)) restoreMinimum(s.toDouble(key));
        });
    // Has to stay after min_v: the stored minimum first moves the lower limit of this box, and
    // then the stored maximum fits within it.
    m_fields.bind("max_v", max_voltage_spin);
    m_fields.bind("perturb_v", perturb_spin);
    m_fields.bind("threshold", threshold_spin);

    // Applies the rule to the initial values, since the connections below react to later changes
    // only.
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
    min_voltage_spin->setMaximum(SF::MPPT["min_v"].maximum);
    // With 0 to 3 shown and 5 to 8 stored, setting 5 fires valueChanged, and coupleLimits pushes
    // the maximum up to 5. The max_v binding then sets 8, which in turn raises the minimum's limit
    // to 8.
    min_voltage_spin->setValue(value);
    if (max_voltage_spin->value() < min_voltage_spin->value())
        max_voltage_spin->setMinimum(min_voltage_spin->value());
    // Needed when the stored minimum equals the one shown: no signal fires then, and the limit
    // lifted at the top would stay at the full range, letting the minimum pass the maximum.
    coupleLimits();
}

SettingsSection MaxPowerPointSettings::getSettings() const {
    SettingsSection section = m_fields.read();
    ride_through.addTo(section);
    return section;
}

void MaxPowerPointSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreMaxPowerPointSection(s, section); },
                   [this](const SettingsSection& s) {
                       m_fields.show(s);
                       ride_through.show(s);
                   });
}

// ---------------------------------------------------------------------------------------
// StabilitySettings

StabilitySettings::StabilitySettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const SF::Table& rows = SF::STABILISED;
    voltage_spin = numberBox<VoltSpinBox>(this, rows["voltage"]);
    duration_spin = numberBox(this, rows["duration"]);
    interval_spin = numberBox(this, rows["interval"]);
    addRow(layout, this, 0, rows["voltage"], voltage_spin);
    addRow(layout, this, 1, rows["duration"], duration_spin);
    addRow(layout, this, 2, rows["interval"], interval_spin);
    addLabel(layout, this, 3, labelOf(rows["shutter"]));
    layout->addLayout(radioPair(this, rows["shutter"], QStringLiteral("On"), QStringLiteral("Off"),
                                shutter_yes, shutter_no, shutter_group),
                      3, 1);
    // Follows the four rows above. As in the other timed panels, this row stays outside m_fields,
    // so the section holds its key only when it is ticked.
    ride_through.build(this, layout, 4);
    m_fields.bind("voltage", voltage_spin);
    m_fields.bind("duration", duration_spin);
    m_fields.bind("interval", interval_spin);
    m_fields.bind("shutter", shutter_yes, shutter_no);
}

SettingsSection StabilitySettings::getSettings() const {
    SettingsSection section = m_fields.read();
    ride_through.addTo(section);
    return section;
}

void StabilitySettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreStabilised(s, section); },
                   [this](const SettingsSection& s) {
                       m_fields.show(s);
                       ride_through.show(s);
                   });
}

// ---------------------------------------------------------------------------------------
// DeviceSettings

DeviceSettings::DeviceSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const SF::Table& rows = SF::DEVICE;
    switch_box = new QComboBox(this);
    switch_box->addItems(switchingItems());
    addRow(layout, this, 0, rows["switching"], switch_box);

    pixel_label = addLabel(layout, this, 1, labelOf(rows["pixel_list"]));
    // Shares its cell with the pixel label, as the count box below shares one with the pixel grid.
    // Which of the two sets is seen is decided by visibility, not by layout.
    number_label = addLabel(layout, this, 1, QStringLiteral("Number of Pixels"));
    pixel_grid = pixelGrid(this, pixel_checks);
    layout->addLayout(pixel_grid, 1, 1);
    for (int i = 0; i < SF::INITIAL_PIXEL_BOXES; ++i) pixel_checks[i]->setChecked(true);
    pixel_spin = new MinOneSpinBox(SF::MIN_PIXEL_COUNT, this);
    pixel_spin->setRange(SF::MIN_PIXEL_COUNT, SF::MAX_PIXEL_COUNT);
    layout->addWidget(pixel_spin, 1, 1);
    // The box starts at index 0, Automated, and its signal is connected further down. The state
    // that changeSwitchingType would set is therefore made by hand here.
    number_label->hide();
    pixel_spin->hide();

    addAreaAndInversionRows(layout, this, area_spin, invert_yes, invert_no, invert_group);
    // The rows stay together at the top when the pixel row shrinks (Manual, External)
    // and the panel is taller than its rows.
    layout->setRowStretch(4, 1);

    connect(switch_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DeviceSettings::changeSwitchingType);

    // The pixels are restored from the stored list by setSettings itself.
    m_fields.bind("switching", switch_box);
    m_fields.bind("pixel_list", [this] { return SettingValue(pixelList()); }, {});
    m_fields.bind("pixel_area", area_spin);
    m_fields.bind("inverted", invert_yes, invert_no);
}

QList<QCheckBox*> DeviceSettings::pixelBoxes() const { return pixel_checks; }

void DeviceSettings::changeSwitchingType(int index) {
    // Hides controls without clearing them, so ticks and count survive a change of type and back.
    // An index of -1, left by an unknown stored code, counts as not automated here and in
    // pixelList alike.
    const bool automated = index == 0;
    pixel_label->setVisible(automated);
    for (QCheckBox* box : pixel_checks) box->setVisible(automated);
    number_label->setVisible(!automated);
    pixel_spin->setVisible(!automated);
}

void DeviceSettings::setRiserPixels(int riserId) {
    // Without a riser board the panel goes to Manual and the boxes keep their state. Otherwise it
    // returns to Automated and limits the boxes. A real change of index also runs the view's
    // channel rule, which may reset the SMU box.
    if (riserId == 0) {
        switch_box->setCurrentIndex(2);
        return;
    }
    switch_box->setCurrentIndex(0);
    applyRiserPixels(pixel_checks, usablePixels(riserId));
}

std::vector<long long> DeviceSettings::pixelList() const {
    std::vector<long long> pixels;
    // Ticks on 1 and 3 give {1, 3} under Automated. For the other types a count of 3 gives {1, 2,
    // 3}, whatever the hidden boxes hold. No tick at all gives an empty list.
    if (switch_box->currentIndex() == 0) {
        for (int i = 0; i < pixel_checks.size(); ++i)
            if (pixel_checks[i]->isChecked()) pixels.push_back(i + 1);
    } else {
        for (int n = 1; n <= pixel_spin->value(); ++n) pixels.push_back(n);
    }
    return pixels;
}

SettingsSection DeviceSettings::getSettings() const { return m_fields.read(); }

void DeviceSettings::setSettings(const TextSection& section) {
    // The record's pixel list depends on the switching; the boxes and the count are both
    // set from the stored list, whatever the switching.
    std::optional<PR::PixelChoice> pixels;
    restoreThrough([&](SettingsSection& s) { PR::restoreDevice(s, section, &pixels); },
                   [&](const SettingsSection& s) {
                       // A change of index runs the switching rule (and the view's channel
                       // rule) before the pixels are set.
                       m_fields.show(s);
                       // Stays empty when the restore fails before it reaches the pixels; boxes
                       // and count then keep what they show.
                       if (pixels) {
                           const std::vector<long long>& checked = pixels->checked;
                           for (int i = 0; i < pixel_checks.size(); ++i) {
                               const long long n = i + 1;
                               // Sets every box both ways: for {1, 3}, boxes 1 and 3 are ticked
                               // and the others cleared. A stored pixel without a box is ignored.
                               pixel_checks[i]->setChecked(std::find(checked.begin(), checked.end(), n) !=
                                                           checked.end());
                           }
                           setIntBox(pixel_spin, pixels->count);
                       }
                   });
}

// ---------------------------------------------------------------------------------------
// MaxPowerPointDeviceSettings

MaxPowerPointDeviceSettings::MaxPowerPointDeviceSettings(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    const SF::Table& rows = SF::MPPT_DEVICE;
    system_type_box = new QComboBox(this);
    system_type_box->addItems(switchingItems());
    addRow(layout, this, 0, rows["system_type"], system_type_box);

    pixel_label = addLabel(layout, this, 1, labelOf(rows["pixel"]));
    channel_label = addLabel(layout, this, 1, labelOf(rows["channels"]));
    pixel_grid = pixelGrid(this, pixel_checks);
    layout->addLayout(pixel_grid, 1, 1);
    // Ticked before the toggle handlers are connected, so the panel starts with exactly one pixel
    // and no handler runs on a half-built panel.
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
    bindFields();
}

void MaxPowerPointDeviceSettings::pixelToggled(QCheckBox* box, bool checked) {
    // Clearing a box needs no answer, and this test also ends the recursion, since the loop below
    // triggers the handler again for the box it clears. Unlike in an exclusive button group, the
    // ticked box can be cleared by hand, so no pixel at all is a possible state.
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
        // Lifts the lock set by Automated - External; without this, going from there to Manual
        // would leave SMU 1 fixed.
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
    // May leave no pixel chosen: with pixel 9 ticked and a board of 6 pixels, box 9 is cleared and
    // nothing is ticked in its place.
    applyRiserPixels(pixel_checks, usablePixels(riserId));
}

int MaxPowerPointDeviceSettings::checkedPixel() const {
    // pixelToggled keeps at most one box ticked, so the first one found is the choice; 0 means
    // none.
    for (int i = 0; i < pixel_checks.size(); ++i)
        if (pixel_checks[i]->isChecked()) return i + 1;
    return 0;
}

// These names are what the profile stores and what the channels binding compares when restoring,
// so both places have to use the same spelling.
QStringList MaxPowerPointDeviceSettings::checkedChannels() const {
    QStringList channels;
    if (smu1_check->isChecked()) channels << QStringLiteral("smu1");
    if (smu2_check->isChecked()) channels << QStringLiteral("smu2");
    return channels;
}

void MaxPowerPointDeviceSettings::bindFields() {
    // Bound first, so that when the type changes, changeSystemType has set visibility and locks
    // before the pixel and the channels are restored.
    m_fields.bind("system_type", system_type_box);
    m_fields.bind(
        "pixel",
        [this] {
            const int pixel = checkedPixel();
            // No choice is recorded as NoValue and not as 0, so it cannot be taken for a pixel
            // number.
            return pixel > 0 ? SettingValue((long long)pixel) : SettingValue(sunvexa::NoValue{});
        },
        [this](const SettingsSection& s, const QString& key) {
            if (!s.contains(key)) return;
            // NoValue becomes 0, which matches no box because i + 1 starts at 1, so all boxes are
            // cleared. The test comes first so that toInt is not asked to read a value that holds
            // no number.
            const long long pixel = s.isNoValue(key) ? 0 : s.toInt(key);
            for (int i = 0; i < pixel_checks.size(); ++i) pixel_checks[i]->setChecked(i + 1 == pixel);
        });
    m_fields.bind(
        "channels", [this] { return SettingValue(checkedChannels()); },
        [this](const SettingsSection& s, const QString& key) {
            if (!s.contains(key)) return;
            const QStringList channels = s.toTextList(key);
            // Both boxes are set from the list, so a channel missing from it is unticked; other
            // names in the list are ignored.
            smu1_check->setChecked(channels.contains(QStringLiteral("smu1")));
            smu2_check->setChecked(channels.contains(QStringLiteral("smu2")));
        });
    // Derived from the type, the pixel and the channels; never restored.
    m_fields.bind(
        "measurement_targets",
        [this] {
            const int pixel = checkedPixel();
            // Automated with pixel 3 ticked gives "Pixel 3", and "Pixel None" without a tick. The
            // other types give the ticked channels, such as "smu1" and "smu2".
            if (system_type_box->currentIndex() != 0) return SettingValue(checkedChannels());
            return SettingValue(QStringList{QStringLiteral("Pixel ") +
                                            (pixel > 0 ? QString::number(pixel) : QStringLiteral("None"))});
        },
        {});
    m_fields.bind("pixel_area", area_spin);
    m_fields.bind("inverted", invert_yes, invert_no);
}

SettingsSection MaxPowerPointDeviceSettings::getSettings() const { return m_fields.read(); }

void MaxPowerPointDeviceSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreMaxPowerPointDevice(s, section); },
                   [this](const SettingsSection& s) { m_fields.show(s); });
}

// ---------------------------------------------------------------------------------------
// SaveDataSettings

SaveDataSettings::SaveDataSettings(const QString& measurementType, QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    // The type only chooses the wording of the first row; the rest of the panel is the same for
    // every tab.
    const bool iv = measurementType == QLatin1String("IV");

    auto* autoGrid = new QGridLayout;
    autoGrid->setSpacing(25);
    auto_label = new QLabel(
        iv ? QStringLiteral("Save After Measurement") : QStringLiteral("Save During Measurement"), this);
    auto_yes = new QRadioButton(QStringLiteral("On"), this);
    auto_no = new QRadioButton(QStringLiteral("Off"), this);
    // A QButtonGroup is exclusive by default. The pair is built here and not by radioPair because
    // its label shares one small grid with the buttons.
    auto_group = new QButtonGroup(this);
    auto_group->addButton(auto_yes);
    auto_group->addButton(auto_no);
    (SF::SAVE["auto_save"].initial != 0 ? auto_yes : auto_no)->setChecked(true);
    autoGrid->addWidget(auto_label, 0, 0, Qt::AlignLeft);
    autoGrid->addWidget(auto_yes, 0, 1, Qt::AlignCenter);
    autoGrid->addWidget(auto_no, 0, 2, Qt::AlignCenter);
    layout->addLayout(autoGrid, 0, 0, 1, 2);

    const SF::Table& rows = SF::SAVE;
    direct_line = new DirectoryLineEdit(QDir::homePath(), this);
    addRow(layout, this, 1, rows["directory"], direct_line);
    device_line = new SaveLineEdit(QString::fromUtf8(rows["device"].text), this);
    addRow(layout, this, 2, rows["device"], device_line);

    // Every tab can save its last run again (a run whose files could not all be written
    // while it went on, or one measured with saving off).
    save_btn = new BlueButton(QStringLiteral("Save Data"), this);
    // The run's conditions (light source, atmosphere, protocol...), kept with the profile.
    details_btn = new BlueButton(QStringLiteral("Run Details…"), this);
    details_btn->setObjectName(QStringLiteral("run_details_btn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_btn, 1);
    buttons->addWidget(details_btn, 1);
    layout->addLayout(buttons, 3, 0, 1, 2);

    // The panel opens no folder dialog itself: it sends out the path shown now, as a starting
    // point, and a new folder comes in through setDirectory.
    connect(direct_line->open, &QAction::triggered, this,
            [this] { emit directory_signal(direct_line->text()); });
    connect(save_btn, &QPushButton::clicked, this, &SaveDataSettings::save_data_signal);
    m_fields.bind("auto_save", auto_yes, auto_no);
    m_fields.bind("directory", direct_line);
    m_fields.bind("device", device_line);
}

// The line is the one place where the folder is kept: getSettings reads it back, and so does the
// view when it suggests a name for a plot image.
void SaveDataSettings::setDirectory(const QString& directory) { direct_line->setText(directory); }

SettingsSection SaveDataSettings::getSettings() const { return m_fields.read(); }

void SaveDataSettings::setSettings(const TextSection& section) {
    restoreThrough([&section](SettingsSection& s) { PR::restoreSave(s, section); },
                   [this](const SettingsSection& s) { m_fields.show(s); });
}
