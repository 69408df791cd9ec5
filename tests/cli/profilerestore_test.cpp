// Widget-free restore of a Characterisation profile: conversions, fallbacks, the panels'
// limits, the pixel list and channel rules, and failures that stop part-way.
#include "storage/ProfileRestore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "base/Errors.h"
#include "storage/IniFormat.h"

using namespace sunvexa;
namespace PR = sunvexa::ProfileRestore;

namespace {

// Checks that a Characterisation profile stored as text is turned back into the typed settings
// record. Most tests start from the default record rendered as text, change a few keys, restore
// over a new default record and compare the typed values. The restore changes the record in place,
// section by section, so a ValueError part-way leaves the earlier values applied. The last test
// covers the step before that, reading the profile from disk.
TextRecord fullProfile() { return TextRecord::fromSettings(PR::defaultCharacterisationRecord()); }

// Restores over a new default record, so no case sees another's values. An exception would lose
// the half-filled record, which is why the failure tests call restoreCharacterisation themselves.
SettingsRecord restored(const TextRecord& text) {
    SettingsRecord record = PR::defaultCharacterisationRecord();
    PR::restoreCharacterisation(record, text);
    return record;
}

}  // namespace

TEST(ProfileRestore, DefaultProfileRoundTripsThroughTheFileForm) {
    const SettingsRecord defaults = PR::defaultCharacterisationRecord();
    // Going through write and read makes the comparison cover the file's number and list
    // formatting too, not just the conversion to text.
    const TextRecord text = ini::read(ini::write(TextRecord::fromSettings(defaults)));
    EXPECT_EQ(restored(text), defaults);
    EXPECT_EQ(defaults.sectionNames(), (QStringList{"SYSTEM", "JV", "DEVICE", "SAVE"}));
    EXPECT_EQ(defaults.section("SAVE").toText("directory"), QDir::homePath());
}

// Each stored text lands in the record as the panel's control would hold it.
TEST(ProfileRestore, ValuesAreRoundedAndClampedAsTheControlsDo) {
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        SettingValue expected;
    };
    // Numbers are rounded to the control's decimals and held to its limits: 0.456 becomes 0.46 at
    // two decimals, -12.0 stops at -10.5, and 1e-05 ends at the smallest area, 0.0001, not at
    // zero. Switches turn any non-zero integer, even -1, into 1. A choice that is not in the list
    // becomes -1, as with i_range 7, while osr 8 is still a valid item.
    const Case cases[] = {
        {"JV", "start_v", "-12.0", -10.5},
        {"JV", "end_v", "0.456", 0.46},
        {"JV", "inc_v", "0.12345", 0.123},
        {"JV", "settle_time", "-1.0", 0.0},
        {"JV", "illumination", "1e9", 1000.0},
        {"JV", "hysteresis", "5", 1LL},
        {"JV", "shutter", "-1", 1LL},
        {"DEVICE", "pixel_area", "1e-05", 0.0001},
        {"DEVICE", "pixel_area", "0.12345", 0.1235},
        {"DEVICE", "inverted", "0", 0LL},
        {"SYSTEM", "i_range", "7", -1LL},
        {"SYSTEM", "osr", "8", 8LL},
        {"SYSTEM", "osr", "-2", -1LL},
        {"SAVE", "auto_save", "3", 1LL},
        {"SAVE", "device", "Cell 50%", QString("Cell 50%")},
    };
    for (const Case& c : cases) {
        // A full profile for each case, so only the key under test differs from the defaults.
        TextRecord text = fullProfile();
        text.section(c.section).set(c.key, c.stored);
        EXPECT_EQ(restored(text).section(c.section).value(c.key), c.expected)
            << c.section << "/" << c.key << " = " << c.stored;
    }
}

TEST(ProfileRestore, MissingKeysTakeTheFallbacksNotTheInitialValues) {
    TextRecord text;
    // Asking for a section creates it empty. The sections must exist, because a missing one is an
    // error while a missing key is not.
    for (const char* name : {"SYSTEM", "JV", "DEVICE", "SAVE"}) text.section(name);
    const SettingsRecord r = restored(text);
    EXPECT_EQ(r.section("JV").toDouble("start_v"), 0.0);
    EXPECT_EQ(r.section("JV").toDouble("end_v"), 1.0);
    EXPECT_EQ(r.section("JV").toDouble("inc_v"), 0.01);
    EXPECT_EQ(r.section("JV").toDouble("illumination"), 100.0);
    // Tells the two sources apart: the default record holds 1.0 here, the fallback is 10.0.
    EXPECT_EQ(r.section("DEVICE").toDouble("pixel_area"), 10.0);
    EXPECT_EQ(r.section("DEVICE").toIntList("pixel_list"), (std::vector<long long>{1}));
    EXPECT_EQ(r.section("SYSTEM").toInt("osr"), 5);
    EXPECT_EQ(r.section("SAVE").toInt("auto_save"), 1);
    EXPECT_EQ(r.section("SAVE").toText("device"), "Device 1");
}

// The record's pixel list comes from the boxes (Automated) or the pixel count (others);
// the channel is reset to "SMU 1" when the switching code changes to a non-manual mode.
TEST(ProfileRestore, PixelListAndChannelFollowTheSwitchingRules) {
    struct Case {
        const char* switching;
        const char* pixels;
        const char* smu;
        std::vector<long long> expectedPixels;
        long long expectedSmu;
    };
    // With switching 0 the listed pixels are kept, sorted, without duplicates and without those
    // that have no box: [12, 3, 3, 15] gives 3 and 12. With the other codes only the list's length
    // counts, and it is at least one: [10, 11, 12] gives 1, 2, 3 and [7] gives 1. Code 2 is the
    // manual mode, so its channel stays.
    const Case cases[] = {
        {"0", "[12, 3, 3, 15]", "0", {3, 12}, 0},
        {"0", "[]", "0", {}, 0},
        {"2", "[7]", "1", {1}, 1},
        {"2", "[]", "1", {1}, 1},
        {"1", "[10, 11, 12]", "1", {1, 2, 3}, 0},
        {"0", "[1]", "1", {1}, 1},        // switching unchanged: no rule runs, the channel stays
        {"9", "[4, 5]", "1", {1, 2}, 0},  // no current item: not Manual
    };
    for (const Case& c : cases) {
        TextRecord text = fullProfile();
        text.section("DEVICE").set("switching", c.switching);
        text.section("DEVICE").set("pixel_list", c.pixels);
        text.section("SYSTEM").set("smu_no", c.smu);
        const SettingsRecord r = restored(text);
        EXPECT_EQ(r.section("DEVICE").toIntList("pixel_list"), c.expectedPixels)
            << c.switching << " " << c.pixels;
        EXPECT_EQ(r.section("SYSTEM").toInt("smu_no"), c.expectedSmu) << c.switching << " " << c.smu;
    }
}

TEST(ProfileRestore, FailureStopsAtTheBadValueOrMissingSectionKeepingWhatCameBefore) {
    TextRecord text = fullProfile();
    text.section("JV").set("start_v", "0.25");
    // Flags are stored as integers, so this word cannot be converted. It stands after start_v and
    // before the DEVICE section in restore order.
    text.section("JV").set("hysteresis", "True");
    text.section("DEVICE").set("pixel_area", "2.0");
    SettingsRecord record = PR::defaultCharacterisationRecord();
    EXPECT_THROW(PR::restoreCharacterisation(record, text), ValueError);
    EXPECT_EQ(record.section("JV").toDouble("start_v"), 0.25);
    // Still the default, not the stored 2.0: DEVICE was never reached.
    EXPECT_EQ(record.section("DEVICE").toDouble("pixel_area"), 1.0);

    TextRecord noDevice;
    noDevice.section("SYSTEM").set("osr", "2");
    noDevice.section("JV");
    noDevice.section("SAVE");
    // Starts afresh, since the failed restore above left the record partly changed.
    record = PR::defaultCharacterisationRecord();
    EXPECT_THROW(PR::restoreCharacterisation(record, noDevice), ValueError);
    EXPECT_EQ(record.section("SYSTEM").toInt("osr"), 2);

    // A stored value that is no integer is refused; 1.5 is not cut to 1, nor does a bad text take
    // the fallback a missing key would.
    for (const char* bad : {"1.5", "abc", ""}) {
        TextRecord t = fullProfile();
        t.section("SYSTEM").set("i_range", bad);
        SettingsRecord r = PR::defaultCharacterisationRecord();
        EXPECT_THROW(PR::restoreCharacterisation(r, t), ValueError) << bad;
    }
    // NaN parses as a number but has no place within limits, so it is refused, not clamped.
    TextRecord nan = fullProfile();
    nan.section("JV").set("end_v", "nan");
    record = PR::defaultCharacterisationRecord();
    EXPECT_THROW(PR::restoreCharacterisation(record, nan), ValueError);
}

TEST(ProfileRestore, ReadProfileFileTellsMissingFromUnparsable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(PR::readProfileFile(dir.filePath("none.ini")), FileNotFoundError);
    // A folder at the path counts as a missing file, not as an unparsable one.
    EXPECT_THROW(PR::readProfileFile(dir.path()), FileNotFoundError);
    QFile file(dir.filePath("bad.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("key = before any section\r\n");
    // Closing flushes the text to disk before it is read back through the path.
    file.close();
    EXPECT_THROW(PR::readProfileFile(file.fileName()), ValueError);
}
