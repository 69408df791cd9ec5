/*
 * Builds settings records at their initial values, lays the text of a stored profile over them,
 * and lists the stored values that did not survive. Each section is walked through its field
 * table: plain rows go to the shared field functions, derived rows to a callback that the section
 * supplies. The record-level restores chain the section restores in a fixed order and let
 * exceptions through, so a failure leaves a partly restored record. A caller builds a default
 * record, restores onto it, and may then pass the same stored text and the restored record to
 * changedOnRestore.
 */
#include "storage/ProfileRestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "base/Errors.h"
#include "base/TextForms.h"
#include "storage/FileFunctions.h"
#include "storage/IniFormat.h"
#include "storage/SettingsFields.h"

namespace sunvexa::ProfileRestore {

namespace {

namespace SF = SettingsFields;

// Section names as text. The field tables carry some of the same names, so SYSTEM here is the name
// and SF::SYSTEM the table; the two are used side by side below.
const QString SYSTEM = QStringLiteral("SYSTEM");
const QString JV = QStringLiteral("JV");
const QString STABILISED = QStringLiteral("STABILISED");
const QString DEVICE = QStringLiteral("DEVICE");
const QString SAVE = QStringLiteral("SAVE");
const QString LIFETIME = QStringLiteral("LIFETIME");
const QString MPPT = QStringLiteral("MPPT");

// The table's rows at their initial values, in order; `derived` sets the derived rows.
template <typename Derived>
SettingsSection initialSection(const SF::Table& table, Derived derived) {
    SettingsSection section;
    for (const SF::Field& field : table) {
        if (field.kind == SF::Kind::Derived)
            derived(section, field);
        else
            SF::setInitial(section, field);
    }
    return section;
}

SettingsSection initialSection(const SF::Table& table) {
    return initialSection(table, [](SettingsSection& section, const SF::Field& field) {
        // The only derived row without a rule of its own is the address, empty when built.
        section.set(SF::keyOf(field), QString());
    });
}

// The table's rows restored in order; `derived` restores the derived rows. A failing row
// leaves the rows before it restored.
template <typename Derived>
void restoreRows(SettingsSection& section, const SF::Table& table, const TextSection& stored,
                 Derived derived) {
    // Table order matters: a derived row may read rows restored before it, as the device lists do.
    // The callback gets only the field and reaches the section through its own captures.
    for (const SF::Field& field : table) {
        if (field.kind == SF::Kind::Derived)
            derived(field);
        else
            SF::restoreField(section, field, stored);
    }
}

// Tables whose only derived row is the address, which is never restored.
void restoreRows(SettingsSection& section, const SF::Table& table, const TextSection& stored) {
    // The empty callback leaves the derived row at whatever value the section already holds; it
    // does not clear it.
    restoreRows(section, table, stored, [](const SF::Field&) {});
}

bool is(const SF::Field& field, const char* key) { return SF::keyOf(field) == QLatin1String(key); }

long long switchingCode(const SettingsSection& device) {
    // A section without the key counts as code 0, the Automated code, so a before and after
    // comparison works on it too.
    return device.contains(QStringLiteral("switching")) ? device.toInt(QStringLiteral("switching")) : 0;
}

// Turns a missing section into a ValueError that the record restores do not catch. Sections
// restored before the call keep their new values.
const TextSection& requireSection(const TextRecord& stored, const QString& name) {
    const TextSection* section = stored.find(name);
    if (!section) throw ValueError(QStringLiteral("Profile has no section '%1'").arg(name));
    return *section;
}

}  // namespace

SettingsSection defaultSystemSection() { return initialSection(SF::SYSTEM); }

SettingsSection defaultJVSection() { return initialSection(SF::JV); }

SettingsSection defaultStabilisedSection() { return initialSection(SF::STABILISED); }

SettingsSection defaultDeviceSection() {
    return initialSection(SF::DEVICE, [](SettingsSection& s, const SF::Field& field) {
        std::vector<long long> pixels;
        // The list goes to whichever derived row the table has, without a look at its key. A
        // second derived row in SF::DEVICE would get the same pixel list, so it would need a case
        // of its own here.
        for (long long n = 1; n <= INITIAL_PIXEL_BOXES; ++n) pixels.push_back(n);
        s.set(SF::keyOf(field), pixels);
    });
}

SettingsSection defaultSaveSection() { return initialSection(SF::SAVE); }

// Holds the four sections that restoreCharacterisation asks for by name; the two lists must stay
// in step.
SettingsRecord defaultCharacterisationRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, defaultSystemSection());
    record.setSection(JV, defaultJVSection());
    record.setSection(DEVICE, defaultDeviceSection());
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

SettingsRecord defaultStabilisedRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, defaultSystemSection());
    record.setSection(STABILISED, defaultStabilisedSection());
    record.setSection(DEVICE, defaultDeviceSection());
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

void restoreSystem(SettingsSection& system, const TextSection& stored) {
    restoreRows(system, SF::SYSTEM, stored);
}

void restoreJV(SettingsSection& jv, const TextSection& stored) { restoreRows(jv, SF::JV, stored); }

void restoreStabilised(SettingsSection& stabilised, const TextSection& stored) {
    restoreRows(stabilised, SF::STABILISED, stored);
    // Runs after the table rows because it rebuilds the section from all that it then holds. If a
    // row throws, this step is not reached and the old ride-through time stays.
    restoreRideThrough(stabilised, stored);
}

// Boxes and count come from the same list but independently. For {5, 3, 3} the checked boxes are
// {3, 5}, sorted and without the duplicate, while the list's length gives a count of 3, subject to
// the limits. A number above PIXEL_BOXES checks no box but still adds to the count. An empty list
// checks nothing and leaves the count to the lower limit.
PixelChoice pixelChoice(const std::vector<long long>& listed) {
    PixelChoice choice;
    for (long long n = 1; n <= PIXEL_BOXES; ++n)
        if (std::find(listed.begin(), listed.end(), n) != listed.end()) choice.checked.push_back(n);
    choice.count =
        std::clamp<long long>(static_cast<long long>(listed.size()), MIN_PIXEL_COUNT, MAX_PIXEL_COUNT);
    return choice;
}

// With boxes {3, 5} checked and a count of 3, code 0 gives {3, 5} and any other code gives {1, 2,
// 3}. Under code 0 the result can be empty.
std::vector<long long> pixelList(long long switching, const PixelChoice& choice) {
    if (switching == 0) return choice.checked;
    std::vector<long long> pixels;
    for (long long n = 1; n <= choice.count; ++n) pixels.push_back(n);
    return pixels;
}

bool restoreDevice(SettingsSection& device, const TextSection& stored, std::optional<PixelChoice>* pixels) {
    // Read before the rows are restored, since the restore overwrites the code that the return
    // value is compared with.
    const long long before = switchingCode(device);
    restoreRows(device, SF::DEVICE, stored, [&](const SF::Field& field) {
        // "pixel_list": the boxes and the count from the stored list, the record's list
        // from them and the switching restored before it.
        const QString key = SF::keyOf(field);
        // A missing key counts as a list holding only pixel 1. A text that does not convert throws
        // here, before `pixels` or the section's list is touched.
        const PixelChoice choice = pixelChoice(restoreIntList(stored, key, std::vector<long long>{1}));
        if (pixels) *pixels = choice;
        // Reads the code just restored, not `before`. This needs the switching row to stand above
        // the pixel list in the table; otherwise the list would follow the previous code.
        device.set(key, pixelList(switchingCode(device), choice));
    });
    // Not reached when a row throws, which is why restoreDeviceWithChannelRule compares the codes
    // itself instead of using this result.
    return switchingCode(device) != before;
}

void restoreSave(SettingsSection& save, const TextSection& stored) { restoreRows(save, SF::SAVE, stored); }

SettingsRecord defaultMaxPowerPointRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, initialSection(SF::MPPT_SYSTEM));
    // The initial target matches what restoreMaxPowerPointDevice derives for pixel 1 under system
    // type 0. A derived key other than these three would be left out of the section.
    record.setSection(DEVICE, initialSection(SF::MPPT_DEVICE, [](SettingsSection& s, const SF::Field& field) {
                          if (is(field, "pixel"))
                              s.set(SF::keyOf(field), 1LL);
                          else if (is(field, "channels"))
                              s.set(SF::keyOf(field), QStringList{QStringLiteral("smu1")});
                          else if (is(field, "measurement_targets"))
                              s.set(SF::keyOf(field), QStringList{QStringLiteral("Pixel 1")});
                      }));
    record.setSection(JV, defaultJVSection());
    record.setSection(MPPT, initialSection(SF::MPPT));
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

void restoreMaxPowerPointSystem(SettingsSection& system, const TextSection& stored) {
    restoreRows(system, SF::MPPT_SYSTEM, stored);
}

// The pixel and the channels are collected in locals as their rows pass, and the targets are built
// from them. The table must therefore list both, and the system type, before the targets;
// otherwise these would be built from no pixel and no channels.
void restoreMaxPowerPointDevice(SettingsSection& device, const TextSection& stored) {
    long long pixel = 0;
    QStringList channels;
    restoreRows(device, SF::MPPT_DEVICE, stored, [&](const SF::Field& field) {
        const QString key = SF::keyOf(field);
        if (is(field, "pixel")) {
            const QString pixelText = restoreText(stored, key, QStringLiteral("1"));
            // The text has to equal the number exactly: "3" selects pixel 3, while "03" or "13"
            // leaves `pixel` at 0, which stands for no pixel.
            for (long long n = 1; n <= PIXEL_BOXES; ++n)
                if (pixelText == QString::number(n)) pixel = n;
            // No pixel is stored as an explicit NoValue, so the key stays in the section and
            // changedRow can tell it from a number.
            if (pixel > 0)
                device.set(key, pixel);
            else
                device.set(key, NoValue{});
        } else if (is(field, "channels")) {
            const QString channelText = restoreText(stored, key, QStringLiteral("smu1"));
            // Looks for each name anywhere in the text, so brackets, quotes and separators do not
            // matter. The result is in the order of this loop: a text naming smu2 first still
            // gives smu1, smu2. A text naming neither gives an empty list.
            for (const QString& c : {QStringLiteral("smu1"), QStringLiteral("smu2")})
                if (channelText.contains(c)) channels << c;
            device.set(key, channels);
        } else if (is(field, "measurement_targets")) {
            // System type 0 measures one pixel, so pixel 3 gives "Pixel 3" and no pixel gives
            // "Pixel None". With any other type the targets are the channels.
            const bool automated = device.toInt(QStringLiteral("system_type")) == 0;
            device.set(key, automated
                                ? QStringList{QStringLiteral("Pixel ") +
                                              (pixel > 0 ? QString::number(pixel) : QStringLiteral("None"))}
                                : channels);
        }
    });
}

void restoreMaxPowerPointSection(SettingsSection& mppt, const TextSection& stored) {
    restoreRows(mppt, SF::MPPT, stored);
    restoreRideThrough(mppt, stored);
}

void restoreRideThrough(SettingsSection& section, const TextSection& stored) {
    const QString key = SF::keyOf(SF::RIDE_THROUGH);
    // The stored text is converted in a scratch section, so a text that throws leaves `section`
    // unchanged.
    SettingsSection restored;
    // A missing key is not passed on, so no fallback can stand in for a time the profile does not
    // have.
    if (stored.value(key)) SF::restoreField(restored, SF::RIDE_THROUGH, stored);
    SettingsSection kept;
    // The old ride-through time is dropped here whatever the profile says, so a value from an
    // earlier restore cannot survive a profile without one.
    for (const auto& [name, value] : section.items())
        if (name != key) kept.set(name, value);
    // The test is on the value after the field's own rounding and limits, so a tiny positive time
    // that rounds to 0 is left out as well.
    if (restored.contains(key) && restored.toDouble(key) > 0.0) kept.set(key, restored.value(key));
    section = std::move(kept);
}

// `record` must already hold all five sections. Each stored section is looked up only when its
// turn comes, so a missing "MPPT" is noticed after "SYSTEM", "DEVICE" and "JV" have been changed.
void restoreMaxPowerPoint(SettingsRecord& record, const TextRecord& stored) {
    restoreMaxPowerPointSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreMaxPowerPointDevice(record.section(DEVICE), requireSection(stored, DEVICE));
    restoreJV(record.section(JV), requireSection(stored, JV));
    restoreMaxPowerPointSection(record.section(MPPT), requireSection(stored, MPPT));
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

namespace {

// The device panel with the channel box's rule: usable only with Manual switching,
// otherwise it shows "SMU 1". The rule follows the switching code as soon as it changes,
// also when a later key fails.
void restoreDeviceWithChannelRule(SettingsRecord& record, const TextRecord& stored) {
    // Looked up before anything is changed, so a missing section leaves the device panel and the
    // channel as they were.
    const TextSection& storedDevice = requireSection(stored, DEVICE);
    SettingsSection& device = record.section(DEVICE);
    const long long before = switchingCode(device);
    const auto channelRule = [&] {
        const long long switching = switchingCode(device);
        // Going from code 2 to 1 sets smu_no to 0, going from 0 to 2 leaves it, and so does a code
        // that stays the same. All callers restore "SYSTEM" first; restoring it after this step
        // could put a stored smu_no back.
        if (switching != before && switching != 2) record.section(SYSTEM).set(QStringLiteral("smu_no"), 0LL);
    };
    try {
        restoreDevice(device, storedDevice);
    } catch (...) {
        // The switching code may already have changed before the failing row, so the channel is
        // brought in line with it before the exception goes on.
        channelRule();
        throw;
    }
    channelRule();
}

}  // namespace

void restoreCharacterisation(SettingsRecord& record, const TextRecord& stored) {
    restoreSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreJV(record.section(JV), requireSection(stored, JV));
    // Has to follow restoreSystem, because the channel rule may overwrite the smu_no of the
    // "SYSTEM" section.
    restoreDeviceWithChannelRule(record, stored);
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

SettingsSection defaultLifetimeSection() { return initialSection(SF::LIFETIME); }

SettingsRecord defaultLifetimeRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, defaultSystemSection());
    record.setSection(JV, defaultJVSection());
    record.setSection(LIFETIME, defaultLifetimeSection());
    record.setSection(DEVICE, defaultDeviceSection());
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

void restoreLifetimeSection(SettingsSection& lifetime, const TextSection& stored) {
    restoreRows(lifetime, SF::LIFETIME, stored);
    restoreRideThrough(lifetime, stored);
}

void restoreLifetime(SettingsRecord& record, const TextRecord& stored) {
    restoreSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreJV(record.section(JV), requireSection(stored, JV));
    restoreLifetimeSection(record.section(LIFETIME), requireSection(stored, LIFETIME));
    restoreDeviceWithChannelRule(record, stored);
    SettingsSection& device = record.section(DEVICE);
    // Replaces the list that restoreDevice has just derived: with code 1 and five stored pixels it
    // gave 1 to 5, and becomes {1} here. changedOnRestore then reports such a stored list as not
    // kept.
    if (switchingCode(device) != 0) device.set(QStringLiteral("pixel_list"), std::vector<long long>{1});
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

void restoreStabilisedRecord(SettingsRecord& record, const TextRecord& stored) {
    restoreSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreStabilised(record.section(STABILISED), requireSection(stored, STABILISED));
    restoreDeviceWithChannelRule(record, stored);
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

TextRecord readProfileFile(const QString& path) { return readProfileAt(path); }

namespace {

// Fixed notation keeps exponents out of the messages; 0.5 with two decimals reads "0.50".
QString numberText(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The line for one row whose stored text the panels did not keep, or empty text.
QString changedRow(const QString& sectionName, const SF::Field& field, const QString& text,
                   const SettingsSection& restored) {
    const QString key = SF::keyOf(field);
    const QString where = QStringLiteral("[%1] %2 = %3").arg(sectionName, key, text);
    // The cases compare converted values, not texts, so "1.50" restored as 1.5 gives no line. A
    // text that does not parse gives none either.
    switch (field.kind) {
        case SF::Kind::Number:
        case SF::Kind::Volt: {
            const auto value = text::parseDouble(text);
            const double used = restored.toDouble(key);
            if (!value || *value == used) return QString();
            // The lower limit can come from another row: when `atLeast` names a key the section
            // holds, its restored value is the limit shown. If that value is 0.5, the message
            // allows numbers from 0.5 up, whatever the row's own minimum.
            const double minimum = field.atLeast && restored.contains(QString::fromLatin1(field.atLeast))
                                       ? restored.toDouble(QString::fromLatin1(field.atLeast))
                                       : field.minimum;
            return QStringLiteral("%1: allowed %2 to %3 with %4 decimals; the panel keeps %5.")
                .arg(where, numberText(minimum, field.decimals), numberText(field.maximum, field.decimals))
                .arg(field.decimals)
                .arg(numberText(used, field.decimals));
        }
        case SF::Kind::Integer: {
            const auto value = text::parseInt(text);
            const long long used = restored.toInt(key);
            if (!value || *value == used) return QString();
            return QStringLiteral("%1: allowed %2 to %3; the panel keeps %4.")
                .arg(where)
                .arg((long long)field.minimum)
                .arg((long long)field.maximum)
                .arg(used);
        }
        case SF::Kind::Combo:
        case SF::Kind::Radio: {
            const auto value = text::parseInt(text);
            const long long used = restored.toInt(key);
            if (!value || *value == used) return QString();
            const QString allowed = field.kind == SF::Kind::Radio
                                        ? QStringLiteral("0 or 1")
                                        : QStringLiteral("one of 0 to %1").arg(field.items - 1);
            // A combo box with three items and a stored 7 carries -1, so the line says "one of 0
            // to 2" and that nothing is selected. A stored -1 equals the value carried and has
            // already returned without a line.
            return used < 0
                       ? QStringLiteral("%1: allowed %2; the panel selects nothing.").arg(where, allowed)
                       : QStringLiteral("%1: allowed %2; the panel keeps %3.").arg(where, allowed).arg(used);
        }
        case SF::Kind::Derived: {
            if (key == QLatin1String("pixel_list")) {
                const auto value = text::parseIntList(text);
                const std::vector<long long> used = restored.toIntList(key);
                // Order counts in this comparison: a stored 3, 1 under Automated switching is kept
                // as 1, 3 and is therefore reported.
                if (!value || *value == used) return QString();
                return QStringLiteral(
                           "%1: allowed pixels 1 to %2 (the riser board) or 1 to %3 (connected by "
                           "hand), each once; the panels keep %4.")
                    .arg(where)
                    .arg(SF::PIXEL_BOXES)
                    .arg(SF::MAX_PIXEL_COUNT)
                    .arg(text::formatIntList(used));
            }
            // "None" is how a profile stores "no pixel": kept as it is.
            if (key == QLatin1String("pixel") && restored.isNoValue(key) && text != QLatin1String("None"))
                return QStringLiteral("%1: allowed 1 to %2; the panel selects no pixel.")
                    .arg(where)
                    .arg(SF::PIXEL_BOXES);
            // The remaining derived rows, such as the address and the channels, give no line even
            // when the profile's text differs from the record.
            return QString();
        }
        case SF::Kind::Text:
        case SF::Kind::Folder:
            return QString();
    }
    // Every case above returns, so this is reached only by a kind outside the enumerated ones.
    return QString();
}

}  // namespace

QStringList changedOnRestore(const TextRecord& stored, const SettingsRecord& restored) {
    // The tables of the tab the record is of (the Max Power Point tab has its own system
    // and device panels).
    const std::vector<const SF::Table*> tables =
        restored.contains(MPPT)
            ? std::vector<const SF::Table*>{&SF::MPPT_SYSTEM, &SF::JV, &SF::MPPT, &SF::MPPT_DEVICE, &SF::SAVE}
            : std::vector<const SF::Table*>{&SF::SYSTEM,     &SF::JV,     &SF::LIFETIME,
                                            &SF::STABILISED, &SF::DEVICE, &SF::SAVE};
    QStringList lines;
    for (const SF::Table* table : tables) {
        const QString sectionName = QString::fromLatin1(table->section);
        const TextSection* text = stored.find(sectionName);
        // The second table list names both "LIFETIME" and "STABILISED"; this test drops the
        // sections that the record or the profile does not have.
        if (!text || !restored.contains(sectionName)) continue;
        // An empty section needs its own line, since missing keys are passed over below and it
        // would otherwise go unmentioned.
        if (text->items().empty()) {
            lines << QStringLiteral("[%1] is empty in the profile; the panels keep their initial values.")
                         .arg(sectionName);
            continue;
        }
        const SettingsSection& section = restored.section(sectionName);
        for (const SF::Field& field : *table) {
            const QString key = SF::keyOf(field);
            const auto value = text->value(key);
            // Keys the restored section lacks are skipped too, because changedRow reads the
            // restored value without testing for it.
            if (!value || !section.contains(key)) continue;
            const QString line = changedRow(sectionName, field, *value, section);
            if (!line.isEmpty()) lines << line;
        }
    }
    return lines;
}

}  // namespace sunvexa::ProfileRestore
