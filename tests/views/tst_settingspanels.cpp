// Settings panels: records built from the controls, restores from profile texts
// (fallbacks, clamping, failures stopping at the key), and the rules between controls.
#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <array>
#include <functional>

#include "base/Errors.h"
#include "base/SettingsRecord.h"
#include "storage/ProfileRestore.h"
#include "views/SettingsView.h"

using sunvexa::NoValue;
using sunvexa::SettingsSection;
using sunvexa::SettingValue;
using sunvexa::TextSection;
using IntList = std::vector<long long>;

namespace {

// Builds a stored section from literals, every value as text just as a profile holds it. A key
// left out here is a missing key for the panel, which then takes its fallback for it.
TextSection texts(std::initializer_list<std::pair<const char*, const char*>> items) {
    TextSection s;
    for (const auto& [k, v] : items) s.set(QString::fromUtf8(k), QString::fromUtf8(v));
    return s;
}

// The texts a profile would store for a section.
TextSection toTexts(const SettingsSection& section) {
    // Typed values become plain text and their types are dropped, so a panel reading the result
    // has to parse each one again. That parsing is what the round trips below exercise.
    TextSection s;
    for (const auto& [k, v] : section.items()) s.set(k, sunvexa::settingToText(v));
    return s;
}

// Builds the typed counterpart of texts(). Literals carry the type the record holds: 0LL for an
// integer or an on/off choice, 0.0 for a real number, IntList and QStringList for lists.
SettingsSection section(std::initializer_list<std::pair<const char*, SettingValue>> items) {
    SettingsSection s;
    for (const auto& [k, v] : items) s.set(QString::fromUtf8(k), v);
    return s;
}

// Joins the items as key=text, in the order items() yields them, so that a failed comparison
// prints both whole sections and not just that they differ.
QString describe(const SettingsSection& s) {
    QStringList parts;
    for (const auto& [k, v] : s.items()) parts << k + QLatin1Char('=') + sunvexa::settingToText(v);
    return parts.join(QStringLiteral(", "));
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in: in a helper
// it would leave only the helper, and the failure would be reported at the helper's line. Each
// argument is evaluated once, into a_ and e_; the trailing underscores keep them apart from
// arguments that use variables such as a and b. The do/while makes the whole thing one statement.
#define COMPARE_SECTION(actual, expected)                                                               \
    do {                                                                                                \
        const SettingsSection a_ = (actual);                                                            \
        const SettingsSection e_ = (expected);                                                          \
        QVERIFY2(a_ == e_, qPrintable(describe(a_) + QStringLiteral("\n   expected ") + describe(e_))); \
    } while (0)

// Reads the pixel number from the box's label, not from its position, so a wrongly labelled or
// misplaced box shows up too. Disabled and hidden boxes count as long as they are checked. The
// result follows the order of the list.
QList<int> checkedNumbers(const QList<QCheckBox*>& boxes) {
    QList<int> out;
    for (const QCheckBox* b : boxes)
        if (b->isChecked()) out << b->text().toInt();
    return out;
}

// isEnabled() is also false when a parent is disabled, so this gives the usable pixels only while
// the panel itself is enabled. Whether the panel is shown makes no difference.
QList<int> enabledNumbers(const QList<QCheckBox*>& boxes) {
    QList<int> out;
    for (const QCheckBox* b : boxes)
        if (b->isEnabled()) out << b->text().toInt();
    return out;
}

// Both ends are included: range(1, 4) gives 1, 2, 3, 4. With last below first the list is empty.
QList<int> range(int first, int last) {
    QList<int> out;
    for (int n = first; n <= last; ++n) out << n;
    return out;
}

}  // namespace

// QtTest calls the private slots one by one. Each builds its own panels on the stack, so no
// control state carries over from one test to the next and a test can be run alone.
class TestSettingsPanels : public QObject {
    Q_OBJECT

private slots:
    void controlsProfiles();
    void controlsSignalsAndLocking();
    void systemAddressesAndVoltageSource();
    void initialRecords();
    void fallbackRecords();
    void roundTrips();
    void outOfRangeValuesClampOrClearCombo();
    void restoreFailureStopsAtTheKey();
    void panelsRestoreAsTheCommandLine();
    void mpptVoltageLimitsCoupled();
    void devicePixelList();
    void deviceSwitchingShowsPixelsOrCount();
    // QtTest finds this by the _data suffix and runs it before riserRules, which is then called
    // once per row. Renaming one of the two means renaming the other.
    void riserRules_data();
    void riserRules();
    void mpptSystemTypeAndTargets();
    void mpptSinglePixelChoice();
    void saveDataPanel();
    void rideThroughRow();
};

// setProfiles moves "Last Used" to the top with a separator under it and keeps the other names in
// the order given. The separator is an item of the combo box, so it counts in count() and shifts
// the indices of the names below it.
void TestSettingsPanels::controlsProfiles() {
    Controls controls;
    QSignalSpy chosen(&controls, &Controls::profile_signal);
    QComboBox* box = controls.settings_box;
    // QComboBox marks a separator by this text in the accessible description role; it has no query
    // for it.
    auto isSeparator = [box](int i) {
        return box->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
    };

    // Three names give four items: "Last Used", the separator, "A", "B".
    controls.setProfiles({"A", "Last Used", "B"}, "B");
    QCOMPARE(box->count(), 4);
    QCOMPARE(box->itemText(0), QStringLiteral("Last Used"));
    QVERIFY(isSeparator(1));
    QCOMPARE(box->itemText(2), QStringLiteral("A"));
    QCOMPARE(box->itemText(3), QStringLiteral("B"));
    QCOMPARE(box->currentText(), QStringLiteral("B"));

    // Without "Last Used" the separator stays, now as item 0, so two names give three items and
    // "A" is at index 1.
    controls.setProfiles({"A", "B"}, "A");
    QCOMPARE(box->count(), 3);
    QVERIFY(isSeparator(0));
    QCOMPARE(box->itemText(1), QStringLiteral("A"));
    QCOMPARE(box->itemText(2), QStringLiteral("B"));
    QCOMPARE(box->currentText(), QStringLiteral("A"));
    QCOMPARE(chosen.count(), 0);  // programmatic changes are silent

    // A choice by the user is announced with its text.
    box->setFocus();
    // Key_Down moves from "A" at index 1 to "B" at index 2. The spy has been counting since before
    // both setProfiles calls and was still at 0, so the single signal can only come from this key.
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("B"));
}

void TestSettingsPanels::controlsSignalsAndLocking() {
    Controls controls;
    controls.setProfiles({"Last Used", "Fast"}, "Fast");
    QSignalSpy deleted(&controls, &Controls::delete_signal);
    // The signal carries the name of the profile selected at the moment of the click, so a
    // receiver need not read the combo box itself.
    QTest::mouseClick(controls.delete_btn, Qt::LeftButton);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).toString(), QStringLiteral("Fast"));

    // Locking covers starting, saving, choosing and deleting a profile, while the stop button
    // stays usable. A new control in this panel needs a decision on which side it belongs.
    controls.enableUI(false);
    QVERIFY(!controls.start_btn->isEnabled());
    QVERIFY(!controls.save_set_btn->isEnabled());
    QVERIFY(!controls.settings_box->isEnabled());
    QVERIFY(!controls.delete_btn->isEnabled());
    QVERIFY(controls.stop_btn->isEnabled());
    controls.enableUI(true);
    QVERIFY(controls.start_btn->isEnabled() && controls.delete_btn->isEnabled());
    // enableStart is narrower than enableUI: it blocks the start button alone and leaves the
    // profile buttons as they were.
    controls.enableStart(false);
    QVERIFY(!controls.start_btn->isEnabled());
    QVERIFY(controls.save_set_btn->isEnabled());
}

void TestSettingsPanels::systemAddressesAndVoltageSource() {
    SystemSettings system;
    QSignalSpy textChanged(system.address_box, &QComboBox::currentTextChanged);
    // An empty map is reported by the return value false and leaves the box without items. The
    // record still has the "address" key, then with an empty string.
    QVERIFY(!system.setAddresses(QMap<int, QString>{}));
    QCOMPARE(system.address_box->count(), 0);
    COMPARE_SECTION(system.getSettings(),
                    section({{"address", QString()}, {"smu_no", 0LL}, {"i_range", 0LL}, {"osr", 5LL}}));

    // QMap iterates by key, so the entry under 3 comes before the one under 7 although it is
    // written second. The first item becomes the current one, and the change is announced through
    // currentTextChanged.
    QVERIFY(system.setAddresses(
        QMap<int, QString>{{7, QStringLiteral("COM4")}, {3, QStringLiteral("127.0.0.5")}}));
    QCOMPARE(system.address_box->count(), 2);
    QCOMPARE(system.address_box->itemText(0), QStringLiteral("127.0.0.5"));
    QCOMPARE(system.address_box->itemText(1), QStringLiteral("COM4"));
    QCOMPARE(system.address_box->currentText(), QStringLiteral("127.0.0.5"));
    QCOMPARE(textChanged.last().at(0).toString(), QStringLiteral("127.0.0.5"));

    // This panel takes its addresses as a plain list, and its section has no "smu_no" key, unlike
    // the one of SystemSettings above.
    MaxPowerPointSystemSettings mppt;
    QVERIFY(mppt.setAddresses(QStringList{QStringLiteral("/dev/pts/3")}));
    COMPARE_SECTION(mppt.getSettings(),
                    section({{"address", QStringLiteral("/dev/pts/3")}, {"i_range", 0LL}, {"osr", 5LL}}));

    // The argument is a switching index: 2 makes the box usable, 1 disables it. Disabling also
    // sets the choice back to item 0, so a disabled box cannot leave a channel picked earlier in
    // the record.
    QVERIFY(!system.smu_box->isEnabled());
    system.setSMUEnabled(2);
    QVERIFY(system.smu_box->isEnabled());
    system.smu_box->setCurrentIndex(1);
    system.setSMUEnabled(1);
    QVERIFY(!system.smu_box->isEnabled());
    QCOMPARE(system.smu_box->currentIndex(), 0);

    // Restoring never touches the chosen instrument.
    system.setSettings(texts({{"address", "COM9"}, {"smu_no", "1"}}));
    QCOMPARE(system.address_box->currentText(), QStringLiteral("127.0.0.5"));
}

// Each panel is built, read once and dropped, so these are the values of untouched controls. The
// key sets are compared along with the values: adding, renaming or removing a setting has to be
// followed here.
void TestSettingsPanels::initialRecords() {
    COMPARE_SECTION(IVSettings().getSettings(), section({{"start_v", -1.0},
                                                         {"end_v", 1.0},
                                                         {"inc_v", 0.1},
                                                         {"settle_time", 0.0},
                                                         {"illumination", 100.0},
                                                         {"hysteresis", 0LL},
                                                         {"shutter", 0LL}}));
    // "interval" is a real number here but an integer (0LL) in the Max Power Point panel below.
    // The same key is therefore parsed differently by the two, which matters for a stored text
    // like "2.5".
    COMPARE_SECTION(LifetimeSettings().getSettings(),
                    section({{"duration", 24.0}, {"interval", 0.0}, {"hold_v", 1LL}}));
    COMPARE_SECTION(MaxPowerPointSettings().getSettings(), section({{"duration", 24.0},
                                                                    {"interval", 0LL},
                                                                    {"settle_time", 0.0},
                                                                    {"min_v", -10.0},
                                                                    {"max_v", 10.0},
                                                                    {"perturb_v", 0.4},
                                                                    {"threshold", 0.0001}}));
    COMPARE_SECTION(StabilitySettings().getSettings(),
                    section({{"voltage", 1.0}, {"duration", 1.0}, {"interval", 0.0}, {"shutter", 0LL}}));
    COMPARE_SECTION(DeviceSettings().getSettings(), section({{"switching", 0LL},
                                                             {"pixel_list", IntList{1, 2, 3, 4}},
                                                             {"pixel_area", 1.0},
                                                             {"inverted", 0LL}}));
    // The targets are derived and not chosen separately: with system type 0 they are built from
    // the checked pixel, so pixel 1 gives "Pixel 1".
    COMPARE_SECTION(MaxPowerPointDeviceSettings().getSettings(),
                    section({{"system_type", 0LL},
                             {"pixel", 1LL},
                             {"channels", QStringList{"smu1"}},
                             {"measurement_targets", QStringList{"Pixel 1"}},
                             {"pixel_area", 1.0},
                             {"inverted", 0LL}}));
    COMPARE_SECTION(SaveDataSettings("IV").getSettings(), section({{"auto_save", 1LL},
                                                                   {"directory", QDir::homePath()},
                                                                   {"device", QStringLiteral("Device 1")}}));
}

void TestSettingsPanels::fallbackRecords() {
    // Every key missing: each panel takes its fallbacks, which are not always the
    // initial values (perturb_v's 0.05 is raised to the box's 0.4).
    const TextSection empty;
    // The controls are first moved away from both the initial and the fallback values, so a key
    // that is skipped shows. start_v goes from 2 to the fallback 0.0, not back to the initial
    // -1.0, and inc_v ends at 0.01 where a new panel has 0.1.
    IVSettings iv;
    iv.start_v_spin->setValue(2);
    iv.hyst_yes->setChecked(true);
    iv.setSettings(empty);
    COMPARE_SECTION(iv.getSettings(), section({{"start_v", 0.0},
                                               {"end_v", 1.0},
                                               {"inc_v", 0.01},
                                               {"settle_time", 0.0},
                                               {"illumination", 100.0},
                                               {"hysteresis", 0LL},
                                               {"shutter", 0LL}}));
    LifetimeSettings life;
    life.setSettings(empty);
    COMPARE_SECTION(life.getSettings(), section({{"duration", 1.0}, {"interval", 0.0}, {"hold_v", 1LL}}));
    MaxPowerPointSettings mppt;
    // The expected 0.4 is also what a new panel shows. Starting from 5 makes sure the fallback was
    // really applied and the box not just left alone.
    mppt.perturb_spin->setValue(5);
    mppt.setSettings(empty);
    COMPARE_SECTION(mppt.getSettings(), section({{"duration", 1.0},
                                                 {"interval", 0LL},
                                                 {"settle_time", 0.0},
                                                 {"min_v", -10.0},
                                                 {"max_v", 10.0},
                                                 {"perturb_v", 0.4},
                                                 {"threshold", 0.0001}}));
    StabilitySettings stab;
    stab.setSettings(empty);
    COMPARE_SECTION(stab.getSettings(),
                    section({{"voltage", 0.0}, {"duration", 1.0}, {"interval", 0.0}, {"shutter", 0LL}}));
    // The fallbacks here are pixel 1 alone and an area of 10.0, against pixels 1 to 4 and 1.0 in a
    // new panel.
    DeviceSettings device;
    device.setSettings(empty);
    COMPARE_SECTION(
        device.getSettings(),
        section({{"switching", 0LL}, {"pixel_list", IntList{1}}, {"pixel_area", 10.0}, {"inverted", 0LL}}));
    MaxPowerPointDeviceSettings mpptDevice;
    // Index 6 is pixel 7. The fallback, pixel 1, has to replace it and not be added to it, since
    // this panel holds a single pixel.
    mpptDevice.pixel_checks[6]->setChecked(true);
    mpptDevice.setSettings(empty);
    COMPARE_SECTION(mpptDevice.getSettings(), section({{"system_type", 0LL},
                                                       {"pixel", 1LL},
                                                       {"channels", QStringList{"smu1"}},
                                                       {"measurement_targets", QStringList{"Pixel 1"}},
                                                       {"pixel_area", 10.0},
                                                       {"inverted", 0LL}}));
    SaveDataSettings save("Life");
    save.auto_no->setChecked(true);
    save.device_line->setText("X");
    save.setSettings(empty);
    COMPARE_SECTION(save.getSettings(), section({{"auto_save", 1LL},
                                                 {"directory", QDir::homePath()},
                                                 {"device", QStringLiteral("Device 1")}}));
    SystemSettings system;
    system.osr_box->setCurrentIndex(0);
    system.setSettings(empty);
    QCOMPARE(system.osr_box->currentIndex(), 5);
}

void TestSettingsPanels::roundTrips() {
    // Non-initial values survive getSettings -> profile texts -> setSettings on a fresh panel.
    auto roundTrip = [](auto& source, auto& target) {
        // The target is a new panel, so a value that differs from the initial one can only have
        // arrived through the texts. That is why the blocks below change the settings first: a key
        // lost on the way would go unnoticed if it still had its initial value.
        const SettingsSection before = source.getSettings();
        target.setSettings(toTexts(before));
        COMPARE_SECTION(target.getSettings(), before);
    };
    {
        // Only the source has its channel box enabled. The target's is disabled, as in any new
        // panel, and still has to take index 1: restoring does not depend on the box being usable.
        SystemSettings a, b;
        a.setSMUEnabled(2);
        a.smu_box->setCurrentIndex(1);
        a.range_box->setCurrentIndex(3);
        a.osr_box->setCurrentIndex(8);
        roundTrip(a, b);
        // The record holds the item's index, 8, not its text. Reading the text checks that the
        // index still selects the same entry, which inserting or reordering items would change for
        // every stored profile.
        QCOMPARE(b.osr_box->currentText(), QStringLiteral("32768"));
    }
    {
        IVSettings a, b;
        a.start_v_spin->setValue(-0.25);
        a.end_v_spin->setValue(1.2);
        a.inc_v_spin->setValue(-0.005);
        a.settle_spin->setValue(0.125);
        a.light_spin->setValue(55.5);
        a.hyst_yes->setChecked(true);
        a.shutter_yes->setChecked(true);
        roundTrip(a, b);
        // One flag in the record stands for two buttons, so both are looked at: restoring "yes"
        // must also clear "no".
        QVERIFY(b.hyst_yes->isChecked() && !b.hyst_no->isChecked());
    }
    {
        LifetimeSettings a, b;
        a.duration_spin->setValue(0.5);
        a.interval_spin->setValue(12.25);
        a.hold_box->setCurrentIndex(2);
        roundTrip(a, b);
    }
    {
        MaxPowerPointSettings a, b;
        a.duration_spin->setValue(3);
        a.interval_spin->setValue(7);
        a.settle_spin->setValue(0.5);
        a.max_voltage_spin->setValue(1.1);
        a.min_voltage_spin->setValue(0.2);
        a.perturb_spin->setValue(2.5);
        a.threshold_spin->setValue(0.0123);
        roundTrip(a, b);
    }
    {
        StabilitySettings a, b;
        a.voltage_spin->setValue(0.6);
        a.duration_spin->setValue(90);
        a.interval_spin->setValue(0.5);
        a.shutter_yes->setChecked(true);
        roundTrip(a, b);
    }
    {
        DeviceSettings a, b;
        // Pixel n is the box at index n - 1. Pixels 1 to 4 are checked in a new panel, so adding
        // 2, 9 and 12 and clearing 1 gives the list 2, 3, 4, 9, 12.
        for (int n : {2, 9, 12}) a.pixelBoxes()[n - 1]->setChecked(true);
        a.pixelBoxes()[0]->setChecked(false);
        a.area_spin->setValue(0.0825);
        a.invert_yes->setChecked(true);
        roundTrip(a, b);
    }
    {
        MaxPowerPointDeviceSettings a, b;
        a.system_type_box->setCurrentIndex(2);
        a.smu2_check->setChecked(true);
        a.pixel_checks[4]->setChecked(true);
        a.area_spin->setValue(0.1);
        roundTrip(a, b);
        // Visibility is not part of the record. The restored system type 2 has to run the same
        // rule as a choice by hand, which shows the second channel.
        QVERIFY(!b.smu2_check->isHidden());
    }
    {
        // The comma, the space and the square brackets also occur in stored lists. In a directory
        // or device name they must come back as ordinary characters.
        SaveDataSettings a("MPPT"), b("MPPT");
        a.auto_no->setChecked(true);
        a.setDirectory(QStringLiteral("/tmp/run, 1"));
        a.device_line->setText(QStringLiteral("Cell 7 [b]"));
        roundTrip(a, b);
    }
}

void TestSettingsPanels::outOfRangeValuesClampOrClearCombo() {
    SystemSettings system;
    // Combo boxes do not clamp. An index past the last item and a negative one both leave the box
    // without a selection, and the record then reports -1 and not a neighbouring item.
    system.setSettings(texts({{"i_range", "9"}, {"osr", "-1"}}));
    QCOMPARE(system.range_box->currentIndex(), -1);
    QCOMPARE(system.getSettings().toInt("osr"), -1LL);

    IVSettings iv;
    // Spin boxes take the nearest limit: -12.0 becomes -10.5, 1e+300 becomes 10.5, and a negative
    // illumination becomes 0. This holds for finite numbers; "nan" and infinite ones are refused,
    // as tested further down.
    iv.setSettings(texts({{"start_v", "-12.0"}, {"end_v", "1e+300"}, {"illumination", "-1e9"}}));
    QCOMPARE(iv.start_v_spin->value(), -10.5);
    QCOMPARE(iv.end_v_spin->value(), 10.5);
    QCOMPARE(iv.light_spin->value(), 0.0);

    MaxPowerPointSettings mppt;
    // The number does not fit in a 32-bit int, yet it is treated like any other value that is too
    // large and ends at the box's limit of 99 without an error.
    mppt.setSettings(texts({{"interval", "99999999999"}}));
    QCOMPARE(mppt.interval_spin->value(), 99);

    DeviceSettings device;
    // An empty list is valid text. It unchecks pixels 1 to 4 of the new panel, while the count
    // box, which cannot go below 1, shows 1.
    device.setSettings(texts({{"pixel_list", "[]"}}));
    QCOMPARE(device.pixel_spin->value(), 1);
    QCOMPARE(checkedNumbers(device.pixelBoxes()), QList<int>{});
}

void TestSettingsPanels::restoreFailureStopsAtTheKey() {
    // run writes "thrown " if the restore threw and then appends the control values, so a single
    // string compares both. A restore that wrongly succeeds lacks the prefix.
    struct Case {
        const char* name;
        std::function<void(QString&)> run;  // restores; reports the controls afterwards
        QString expected;
    };
    // A failed restore is not rolled back: keys handled before the bad one keep their new values,
    // the bad key and those after it keep what the panel had. In each case a good value follows
    // the bad one wherever that tail is to be seen.
    const QList<Case> cases = {
        {"letters for i_range",
         [](QString& state) {
             SystemSettings p;
             try {
                 // smu_no is already 1 when "two" fails, so the range stays at its initial 0 and
                 // osr at 5 although 8 is stored: "1 0 5".
                 p.setSettings(texts({{"smu_no", "1"}, {"i_range", "two"}, {"osr", "8"}}));
             } catch (const sunvexa::ValueError&) {
                 state = "thrown ";
             }
             state += QString("%1 %2 %3")
                          .arg(p.smu_box->currentIndex())
                          .arg(p.range_box->currentIndex())
                          .arg(p.osr_box->currentIndex());
         },
         "thrown 1 0 5"},
        {"decimal point in the integer interval",
         [](QString& state) {
             MaxPowerPointSettings p;
             try {
                 // "2.5" is neither rounded nor cut to 2 for an integer setting; it throws.
                 // Duration has become 3 by then, the settle time is still 0.
                 p.setSettings(texts({{"duration", "3.0"}, {"interval", "2.5"}, {"settle_time", "1.0"}}));
             } catch (const sunvexa::ValueError&) {
                 state = "thrown ";
             }
             state += QString("%1 %2 %3")
                          .arg(p.duration_spin->value())
                          .arg(p.interval_spin->value())
                          .arg(p.settle_spin->value());
         },
         "thrown 3 0 0"},
        {"bad pixel list after switching",
         [](QString& state) {
             DeviceSettings p;
             try {
                 // A list needs its square brackets, so "1,2" is refused. Switching is already 2,
                 // where the pixel list is built from the count box; that still holds 1, hence the
                 // size 1. The area keeps its initial 1.
                 p.setSettings(texts({{"switching", "2"}, {"pixel_list", "1,2"}, {"pixel_area", "0.5"}}));
             } catch (const sunvexa::ValueError&) {
                 state = "thrown ";
             }
             state += QString("%1 %2 %3")
                          .arg(p.switch_box->currentIndex())
                          .arg(p.pixelList().size())
                          .arg(p.area_spin->value());
         },
         "thrown 2 1 1"},
        {"nan number",
         [](QString& state) {
             IVSettings p;
             try {
                 p.setSettings(texts({{"start_v", "0.5"}, {"end_v", "nan"}}));
             } catch (const sunvexa::ValueError&) {
                 state = "thrown ";
             }
             state += QString("%1 %2").arg(p.start_v_spin->value()).arg(p.end_v_spin->value());
         },
         "thrown 0.5 1"},
        {"word for an on/off choice",
         [](QString& state) {
             SaveDataSettings p("IV");
             try {
                 // On/off choices are stored as numbers, so the word "True" is refused and not
                 // read as on. The device name after it keeps its initial text.
                 p.setSettings(texts({{"auto_save", "True"}, {"device", "X"}}));
             } catch (const sunvexa::ValueError&) {
                 state = "thrown ";
             }
             state += p.device_line->text();
         },
         "thrown Device 1"},
    };
    for (const Case& c : cases) {
        QString state;
        c.run(state);
        QVERIFY2(state == c.expected, qPrintable(QString("%1: %2").arg(c.name, state)));
    }
}

void TestSettingsPanels::panelsRestoreAsTheCommandLine() {
    // The Characterisation panels, wired as on their tab, and the widget-free restore of
    // the command line end with the same record for the same profile, also when a value
    // fails part-way. Keys not listed are missing from the profile.
    struct Case {
        const char* name;
        QList<std::array<const char*, 3>> texts;  // section, key, stored text
        bool fails;
    };
    // No expected values are listed, because the two restores check each other. For [0, 3, 13, 12]
    // with switching missing, and so 0, only pixels 3 and 12 have a box. With "x" for osr, the
    // channel before it is taken but start_v of the next section is not, since the failure ends
    // the whole restore.
    const QList<Case> cases = {
        {"missing keys", {}, false},
        {"stored values",
         {{"SYSTEM", "smu_no", "1"},
          {"SYSTEM", "i_range", "3"},
          {"SYSTEM", "osr", "8"},
          {"SYSTEM", "address", "COM9"},
          {"JV", "start_v", "-0.25"},
          {"JV", "end_v", "1.2"},
          {"JV", "inc_v", "-0.005"},
          {"JV", "settle_time", "0.125"},
          {"JV", "illumination", "55.5"},
          {"JV", "hysteresis", "1"},
          {"JV", "shutter", "1"},
          {"DEVICE", "switching", "2"},
          {"DEVICE", "pixel_list", "[2, 5, 9]"},
          {"DEVICE", "pixel_area", "0.0825"},
          {"DEVICE", "inverted", "1"},
          {"SAVE", "auto_save", "0"},
          {"SAVE", "directory", "/tmp/run, 1"},
          {"SAVE", "device", "Cell 7"}},
         false},
        {"rounded, clamped, codes outside the items",
         {{"SYSTEM", "smu_no", "1"},
          {"SYSTEM", "i_range", "-1"},
          {"SYSTEM", "osr", "9"},
          {"JV", "start_v", "-12.0"},
          {"JV", "end_v", "1e+300"},
          {"JV", "inc_v", "0.12349"},
          {"JV", "settle_time", "0.00049"},
          {"JV", "illumination", "-1e9"},
          {"JV", "hysteresis", "7"},
          {"DEVICE", "switching", "5"},
          {"DEVICE", "pixel_list", "[0, 3, 13, 400]"},
          {"DEVICE", "pixel_area", "1e-9"},
          {"DEVICE", "inverted", "-2"}},
         false},
        {"automated switching lists only boxes 1 to 12",
         {{"DEVICE", "pixel_list", "[0, 3, 13, 12]"}, {"DEVICE", "pixel_area", "1e9"}},
         false},
        {"switching change sets the channel back",
         {{"SYSTEM", "smu_no", "1"}, {"DEVICE", "switching", "1"}, {"DEVICE", "pixel_list", "[4, 5]"}},
         false},
        {"bad osr after the channel",
         {{"SYSTEM", "smu_no", "1"}, {"SYSTEM", "osr", "x"}, {"JV", "start_v", "0.5"}},
         true},
        {"nan end voltage",
         {{"SYSTEM", "osr", "2"},
          {"JV", "start_v", "0.5"},
          {"JV", "end_v", "nan"},
          {"JV", "inc_v", "0.2"},
          {"DEVICE", "switching", "2"}},
         true},
        {"infinite numbers are refused, not clamped",
         {{"JV", "start_v", "0.5"}, {"JV", "end_v", "1e400"}, {"JV", "illumination", "-inf"}},
         true},
        {"word for inverted after switching and pixels",
         {{"SYSTEM", "smu_no", "1"},
          {"DEVICE", "switching", "1"},
          {"DEVICE", "pixel_list", "[1, 2, 3]"},
          {"DEVICE", "pixel_area", "0.5"},
          {"DEVICE", "inverted", "yes"},
          {"SAVE", "device", "X"}},
         true},
    };
    // This is the order in which the panels are restored below and the order of the panels list,
    // which is indexed in step with these names. The three have to be changed together.
    const QStringList names = {"SYSTEM", "JV", "DEVICE", "SAVE"};
    for (const Case& c : cases) {
        sunvexa::TextRecord stored;
        // Creates the four sections even when a case stores nothing in them. The result of find()
        // is dereferenced below, so each section has to exist, also for the case with no keys at
        // all.
        for (const QString& name : names) stored.section(name);
        for (const auto& [name, key, text] : c.texts)
            stored.section(QString::fromUtf8(name)).set(QString::fromUtf8(key), QString::fromUtf8(text));

        SystemSettings system;
        IVSettings iv;
        DeviceSettings device;
        SaveDataSettings save("IV");
        // Connected before the restore, because the device section comes after the system one: a
        // stored smu_no of 1 is applied first, then switching changes to 1 and setSMUEnabled puts
        // the channel back to 0. The command line's restore has to give the same result without
        // any signals.
        QObject::connect(device.switch_box, qOverload<int>(&QComboBox::currentIndexChanged), &system,
                         &SystemSettings::setSMUEnabled);
        // The signal fires only on a change, so the state at the start is passed on by hand.
        system.setSMUEnabled(device.switch_box->currentIndex());
        bool panelsFailed = false;
        // One try around all four panels: after a failure the later ones are not restored. With
        // "nan" for end_v the new osr and start_v stay, while inc_v and the whole device section
        // keep their initial values.
        try {
            system.setSettings(*stored.find("SYSTEM"));
            iv.setSettings(*stored.find("JV"));
            device.setSettings(*stored.find("DEVICE"));
            save.setSettings(*stored.find("SAVE"));
        } catch (const sunvexa::ValueError&) {
            panelsFailed = true;
        }
        const QList<SettingsSection> panels = {system.getSettings(), iv.getSettings(), device.getSettings(),
                                               save.getSettings()};

        // The record is changed in place and starts from the defaults, the counterpart of newly
        // built panels. If the restore throws, it is left partly filled, and that partial state is
        // what gets compared.
        sunvexa::SettingsRecord record = sunvexa::ProfileRestore::defaultCharacterisationRecord();
        bool restoreFailed = false;
        try {
            sunvexa::ProfileRestore::restoreCharacterisation(record, stored);
        } catch (const sunvexa::ValueError&) {
            restoreFailed = true;
        }

        QVERIFY2(panelsFailed == c.fails && restoreFailed == c.fails, c.name);
        for (int i = 0; i < names.size(); ++i) {
            const SettingsSection& expected = record.section(names[i]);
            // Compared in the failing cases too, so both restores must stop at the same key and
            // leave the same values behind it.
            QVERIFY2(panels[i] == expected,
                     qPrintable(QStringLiteral("%1 [%2]: %3\n   expected %4")
                                    .arg(c.name, names[i], describe(panels[i]), describe(expected))));
        }
    }
}

void TestSettingsPanels::mpptVoltageLimitsCoupled() {
    MaxPowerPointSettings p;
    // Each box limits the other: the minimum's value becomes the lowest value the maximum accepts,
    // and the maximum's value the highest the minimum accepts. The 0.1 below is therefore raised
    // to 0.3, which in turn caps the minimum at 0.3.
    p.min_voltage_spin->setValue(0.3);
    QCOMPARE(p.max_voltage_spin->minimum(), 0.3);
    p.max_voltage_spin->setValue(0.1);  // refused below the minimum
    QCOMPARE(p.max_voltage_spin->value(), 0.3);
    QCOMPARE(p.min_voltage_spin->maximum(), 0.3);

    // A stored pair with the maximum below the minimum cannot give min_v > max_v.
    p.setSettings(texts({{"min_v", "-2.0"}, {"max_v", "-3.0"}}));
    // The minimum wins: -2.0 is kept and the stored maximum of -3.0 is raised to it.
    QCOMPARE(p.min_voltage_spin->value(), -2.0);
    QCOMPARE(p.max_voltage_spin->value(), -2.0);
    // The displayed text is checked besides the value, so the box cannot show something other than
    // what the record will hold.
    QCOMPARE(p.max_voltage_spin->text(), QLocale().toString(-2.0, 'f', 2));

    // A valid stored pair is restored as stored, whatever limits the boxes had before.
    p.max_voltage_spin->setValue(3.0);
    // The maximum was raised first because the minimum cannot pass it, and it stood at -2.0. The
    // boxes now hold -1.0 and -0.5, so the minimum box accepts at most -0.5. A restore that left
    // this limit in force would clamp the stored 5.0 to -0.5.
    p.min_voltage_spin->setValue(-1.0);
    p.max_voltage_spin->setValue(-0.5);
    p.setSettings(texts({{"min_v", "5.0"}, {"max_v", "8.0"}}));
    QCOMPARE(p.min_voltage_spin->value(), 5.0);
    QCOMPARE(p.max_voltage_spin->value(), 8.0);
    // After the restore the boxes limit each other again, now around the new pair.
    QCOMPARE(p.min_voltage_spin->maximum(), 8.0);
    QCOMPARE(p.max_voltage_spin->minimum(), 5.0);
}

void TestSettingsPanels::devicePixelList() {
    DeviceSettings p;
    auto boxes = p.pixelBoxes();
    QCOMPARE(boxes.size(), 12);
    for (QCheckBox* b : boxes) b->setChecked(false);
    QCOMPARE(p.getSettings().toIntList("pixel_list"), IntList{});

    boxes[6]->setChecked(true);
    boxes[2]->setChecked(true);
    // Box 7 was checked before box 3, but the list follows the pixel numbers, not the order of the
    // clicks.
    QCOMPARE(p.getSettings().toIntList("pixel_list"), (IntList{3, 7}));
    p.switch_box->setCurrentIndex(2);
    p.pixel_spin->setValue(3);
    // With switching 2 the list is counted up from 1 to the value of the count box, and the
    // checked boxes 3 and 7 play no part.
    QCOMPARE(p.getSettings().toIntList("pixel_list"), (IntList{1, 2, 3}));

    p.setSettings(texts({{"switching", "0"}, {"pixel_list", "[10, 11, 12]"}}));
    QCOMPARE(checkedNumbers(boxes), (QList<int>{10, 11, 12}));
    QCOMPARE(p.pixel_spin->value(), 3);
    p.setSettings(texts({{"pixel_list", "[1]"}}));
    // The new list replaces the old one; 10, 11 and 12 are unchecked.
    QCOMPARE(checkedNumbers(boxes), QList<int>{1});

    // A box checked while the riser board disables it (by a restore) is still listed.
    p.setRiserPixels(69);
    p.setSettings(texts({{"pixel_list", "[2, 6]"}}));
    // Board 69 leaves pixels 1 to 4 usable, so box 6 is disabled but still checked. The list is
    // made from the checked boxes without regard to whether they are enabled.
    QVERIFY(!boxes[5]->isEnabled());
    QCOMPARE(p.getSettings().toIntList("pixel_list"), (IntList{2, 6}));
}

void TestSettingsPanels::deviceSwitchingShowsPixelsOrCount() {
    DeviceSettings p;
    auto boxes = p.pixelBoxes();
    // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for all
    // of them here, because the panel is never shown.
    QVERIFY(p.pixel_spin->isHidden() && p.number_label->isHidden());
    QVERIFY(!boxes[0]->isHidden() && !p.pixel_label->isHidden());
    // Restoring "Manual" runs the switching rule.
    p.setSettings(texts({{"switching", "2"}}));
    QVERIFY(!p.pixel_spin->isHidden() && !p.number_label->isHidden());
    QVERIFY(boxes[11]->isHidden() && p.pixel_label->isHidden());
    p.switch_box->setCurrentIndex(1);
    QVERIFY(!p.pixel_spin->isHidden() && boxes[0]->isHidden());
    p.switch_box->setCurrentIndex(0);
    QVERIFY(p.pixel_spin->isHidden() && !boxes[0]->isHidden());

    // The views tie "Voltage Source" to the switching index; riser 0 makes it usable.
    SystemSettings system;
    QObject::connect(p.switch_box, qOverload<int>(&QComboBox::currentIndexChanged), &system,
                     &SystemSettings::setSMUEnabled);
    // Board 0 selects "Manual", index 2. The change reaches setSMUEnabled through the connection
    // and enables the channel box. Board 70 below selects index 0 and disables it by the same
    // path.
    p.setRiserPixels(0);
    QCOMPARE(p.switch_box->currentText(), QStringLiteral("Manual"));
    QVERIFY(system.smu_box->isEnabled());
    QVERIFY(!p.pixel_spin->isHidden());
    p.setRiserPixels(70);
    QVERIFY(!system.smu_box->isEnabled());
}

void TestSettingsPanels::riserRules_data() {
    // Each row gives the board number, the switching index it must select and the pixels that stay
    // usable. The last row uses a number that has no rule among the others: it gets pixels 1 to 8.
    QTest::addColumn<int>("riser");
    QTest::addColumn<int>("switching");
    QTest::addColumn<QList<int>>("usable");
    QTest::newRow("none") << 0 << 2 << range(1, 12);
    QTest::newRow("65") << 65 << 0 << range(1, 6);
    QTest::newRow("67") << 67 << 0 << range(1, 6);
    QTest::newRow("69") << 69 << 0 << range(1, 4);
    QTest::newRow("70") << 70 << 0 << range(1, 12);
    QTest::newRow("71") << 71 << 0 << range(1, 12);
    QTest::newRow("other") << 66 << 0 << range(1, 8);
}

void TestSettingsPanels::riserRules() {
    QFETCH(int, riser);
    QFETCH(int, switching);
    QFETCH(QList<int>, usable);

    // Characterisation panel with boxes 1 to 8 checked, switching Manual beforehand.
    DeviceSettings device;
    // Index 1 is neither of the results in the table, 0 and 2, so the expected index can only come
    // from the board rule.
    device.switch_box->setCurrentIndex(1);
    for (int n = 1; n <= 8; ++n) device.pixelBoxes()[n - 1]->setChecked(true);
    device.setRiserPixels(riser);
    QCOMPARE(device.switch_box->currentIndex(), switching);
    QCOMPARE(enabledNumbers(device.pixelBoxes()), usable);
    // What should remain is the overlap of the usable pixels with the checked 1 to 8. Board 69
    // leaves 1 to 4; board 70 allows 1 to 12 but leaves 1 to 8, since the rule only unchecks and
    // never checks a box.
    QList<int> stillChecked;
    for (int n : usable)
        if (n <= 8) stillChecked << n;
    QCOMPARE(checkedNumbers(device.pixelBoxes()), stillChecked);
    QCOMPARE(device.pixelBoxes()[0]->isHidden(), switching != 0);

    // Max Power Point panel with pixel 7 chosen.
    MaxPowerPointDeviceSettings mppt;
    mppt.system_type_box->setCurrentIndex(1);
    mppt.pixel_checks[6]->setChecked(true);
    mppt.setRiserPixels(riser);
    QCOMPARE(mppt.system_type_box->currentIndex(), switching);
    QCOMPARE(enabledNumbers(mppt.pixel_checks), usable);
    // checkedPixel() gives 0 when no box is checked. Boards 65, 67 and 69 disable pixel 7 and so
    // clear it, and no other pixel is chosen in its place.
    QCOMPARE(mppt.checkedPixel(), usable.contains(7) ? 7 : 0);

    // A later board widens the usable boxes again, without checking any.
    device.setRiserPixels(71);
    QCOMPARE(enabledNumbers(device.pixelBoxes()), range(1, 12));
    QCOMPARE(checkedNumbers(device.pixelBoxes()), stillChecked);
}

void TestSettingsPanels::mpptSystemTypeAndTargets() {
    MaxPowerPointDeviceSettings p;
    QVERIFY(p.channel_label->isHidden() && p.smu1_check->isHidden() && p.smu2_check->isHidden());

    p.pixel_checks[4]->setChecked(true);
    SettingsSection s = p.getSettings();
    QCOMPARE(s.toInt("pixel"), 5LL);
    QCOMPARE(s.toTextList("measurement_targets"), QStringList{"Pixel 5"});

    // Type 2 swaps the pixel boxes for the channel boxes, and the targets follow: they are now the
    // checked channels and no longer "Pixel 5". Channel 1 is listed because it is checked from the
    // start.
    p.system_type_box->setCurrentIndex(2);
    p.smu2_check->setChecked(true);
    QVERIFY(!p.smu1_check->isHidden() && p.smu1_check->isEnabled() && !p.smu2_check->isHidden());
    QVERIFY(p.pixel_checks[0]->isHidden() && p.pixel_label->isHidden());
    s = p.getSettings();
    QCOMPARE(s.toTextList("channels"), (QStringList{"smu1", "smu2"}));
    QCOMPARE(s.toTextList("measurement_targets"), (QStringList{"smu1", "smu2"}));

    // Automated - External: only channel 1, forced and greyed; hidden SMU 2 stays checked
    // and is still read.
    p.smu1_check->setChecked(false);
    // Channel 1 was just unchecked, so finding it checked shows that type 1 sets it.
    p.system_type_box->setCurrentIndex(1);
    QVERIFY(!p.smu1_check->isHidden() && p.smu1_check->isChecked() && !p.smu1_check->isEnabled());
    QVERIFY(p.smu2_check->isHidden() && p.smu2_check->isChecked());
    QCOMPARE(p.getSettings().toTextList("measurement_targets"), (QStringList{"smu1", "smu2"}));

    p.system_type_box->setCurrentIndex(2);
    // Back on type 2 the box can be changed again but keeps the check it was forced to have; the
    // earlier unchecked state is not remembered.
    QVERIFY(p.smu1_check->isEnabled() && p.smu1_check->isChecked());

    // Restoring channels by the names they contain.
    p.setSettings(texts({{"system_type", "2"}, {"channels", "['smu2']"}}));
    QVERIFY(!p.smu1_check->isChecked() && p.smu2_check->isChecked());
    QCOMPARE(p.getSettings().toTextList("measurement_targets"), QStringList{"smu2"});
}

void TestSettingsPanels::mpptSinglePixelChoice() {
    MaxPowerPointDeviceSettings p;
    QCOMPARE(checkedNumbers(p.pixel_checks), QList<int>{1});
    p.pixel_checks[6]->click();
    QCOMPARE(checkedNumbers(p.pixel_checks), QList<int>{7});
    // Clicking the chosen pixel again leaves none chosen. An exclusive button group would not
    // allow that, so the single choice must not be replaced by one.
    p.pixel_checks[6]->click();
    QCOMPARE(checkedNumbers(p.pixel_checks), QList<int>{});

    // No pixel: absent value, written "None", and restoring it checks no box.
    const SettingsSection s = p.getSettings();
    QVERIFY(s.isNoValue("pixel"));
    QCOMPARE(s.toTextList("measurement_targets"), QStringList{"Pixel None"});
    MaxPowerPointDeviceSettings q;
    q.setSettings(toTexts(s));
    // A new panel has pixel 1 checked, so an empty result shows that "None" was read as a choice.
    // A missing key is a different case: it falls back to pixel 1.
    QCOMPARE(checkedNumbers(q.pixel_checks), QList<int>{});
    q.setSettings(texts({{"pixel", "11"}}));
    QCOMPARE(checkedNumbers(q.pixel_checks), QList<int>{11});
}

void TestSettingsPanels::saveDataPanel() {
    SaveDataSettings iv("IV");
    SaveDataSettings life("Life");
    // The wording follows the name given to the constructor: "IV" saves after the measurement,
    // "Life" during it.
    QCOMPARE(iv.auto_label->text(), QStringLiteral("Save After Measurement"));
    QCOMPARE(life.auto_label->text(), QStringLiteral("Save During Measurement"));
    // Every tab can save its last run again.
    QVERIFY(!iv.save_btn->isHidden());
    QVERIFY(!life.save_btn->isHidden());

    QSignalSpy folder(&iv, &SaveDataSettings::directory_signal);
    QSignalSpy save(&iv, &SaveDataSettings::save_data_signal);
    iv.setDirectory(QStringLiteral("/data/cells"));
    // The folder action does not change the line itself. It sends the current directory with the
    // signal, so a receiver knows where to begin.
    iv.direct_line->open->trigger();
    QCOMPARE(folder.count(), 1);
    QCOMPARE(folder.at(0).at(0).toString(), QStringLiteral("/data/cells"));
    QTest::mouseClick(iv.save_btn, Qt::LeftButton);
    QCOMPARE(save.count(), 1);
}

// The ride-through row of the three long-running panels: off when built and when a profile
// lacks the key or holds 0 (the section then has no key, as before the option), the minutes
// kept as a number when on; a profile written from the panel restores the same panel.
void TestSettingsPanels::rideThroughRow() {
    LifetimeSettings life;
    MaxPowerPointSettings mppt;
    StabilitySettings stab;
    // Lets one loop drive three panel classes through the same steps. The pointers and the
    // captured references refer to the panels above, which must outlive the list.
    struct Panel {
        QGroupBox* box;
        RideThroughRow* row;
        std::function<SettingsSection()> get;
        std::function<void(const TextSection&)> set;
    };
    const QList<Panel> panels = {
        {&life, &life.ride_through, [&] { return life.getSettings(); },
         [&](const TextSection& t) { life.setSettings(t); }},
        {&mppt, &mppt.ride_through, [&] { return mppt.getSettings(); },
         [&](const TextSection& t) { mppt.setSettings(t); }},
        {&stab, &stab.ride_through, [&] { return stab.getSettings(); },
         [&](const TextSection& t) { stab.setSettings(t); }},
    };
    const QString key = QStringLiteral("ride_through");
    for (const Panel& p : panels) {
        QVERIFY(!p.row->ride_check->isChecked());
        QVERIFY(!p.row->minutes_spin->isEnabled());
        // The box shows 10 minutes while the option is off, but that number stays out of the
        // section until the option is checked.
        QCOMPARE(p.row->minutes_spin->value(), 10.0);
        QVERIFY(!p.row->ride_check->toolTip().isEmpty());
        const SettingsSection off = p.get();
        QVERIFY(!off.contains(key));

        p.row->ride_check->setChecked(true);
        QVERIFY(p.row->minutes_spin->isEnabled());
        p.row->minutes_spin->setValue(2.5);
        const SettingsSection on = p.get();
        // The key holds the minutes as a real number and there is no separate on/off key: its
        // presence is what says the option is on.
        QCOMPARE(on.value(key), SettingValue(2.5));
        // Written as a profile and read back: the same section.
        p.set(toTexts(off));
        // The row was on just before, so a missing key actively switches it off and does not
        // merely leave it alone.
        QVERIFY(!p.row->ride_check->isChecked());
        COMPARE_SECTION(p.get(), off);
        p.set(toTexts(on));
        QVERIFY(p.row->ride_check->isChecked());
        COMPARE_SECTION(p.get(), on);

        // Zero and negative minutes both mean off. They are not raised to the box's lowest value,
        // and the section read back has no key at all.
        for (const char* stored : {"0.0", "-4.0"}) {
            TextSection t = toTexts(off);
            t.set(key, QString::fromLatin1(stored));
            p.set(t);
            QVERIFY2(!p.row->ride_check->isChecked(), stored);
            COMPARE_SECTION(p.get(), off);
        }
        TextSection bad = toTexts(on);
        bad.set(key, QStringLiteral("soon"));
        // Text that is not a number is an error, not another way to say off.
        QVERIFY_EXCEPTION_THROWN(p.set(bad), sunvexa::ValueError);

        // Locked with its panel while a run goes on.
        p.box->setEnabled(false);
        // Disabling the group box disables its children in Qt, so the row is locked without code
        // of its own.
        QVERIFY(!p.row->ride_check->isEnabled());
        p.box->setEnabled(true);
    }
}

// The Q_OBJECT class is declared in a source file, so its moc file has to be included after it;
// without that the slots have no meta-object code and the program does not link.
QTEST_MAIN(TestSettingsPanels)
#include "tst_settingspanels.moc"
