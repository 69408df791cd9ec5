// The one check before a run: the panels' limits and item counts, pixel lists, numbers
// that are not finite, and save targets under which the result files could not be made.
#include "storage/SettingsCheck.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <limits>

#include "base/Errors.h"
#include "storage/ProfileRestore.h"
#include "support/settings_support.h"

using namespace sunvexa;
namespace PR = sunvexa::ProfileRestore;

namespace {

// The message checkRunSettings raises, or "" when the record passes.
QString refusal(const SettingsRecord& record) { return testsupport::runRefusal(record); }

// Takes the record by value and returns the changed copy, so a shared base record stays as it was.
// A folder that exists is needed because the check also judges the save target, and its message
// would otherwise hide the one under test.
SettingsRecord withFolder(SettingsRecord record, const QString& folder) {
    record.section("SAVE").set("directory", folder);
    return record;
}

}  // namespace

TEST(SettingsCheck, ThePanelsAsBuiltPassInEveryMode) {
    QTemporaryDir dir;
    // The folder is the one value changed here, so a refusal points to a default that the check
    // does not accept. The section names are printed on failure to tell which mode it was.
    for (const SettingsRecord& r : {PR::defaultCharacterisationRecord(), PR::defaultLifetimeRecord(),
                                    PR::defaultStabilisedRecord(), PR::defaultMaxPowerPointRecord()})
        EXPECT_EQ(refusal(withFolder(r, dir.path())), QString()) << r.sectionNames().join(',').toStdString();
}

TEST(SettingsCheck, WhatThePanelsCouldNotHoldIsRefusedWithItsReason) {
    QTemporaryDir dir;
    const double inf = std::numeric_limits<double>::infinity();
    using Edit = std::function<void(SettingsRecord&)>;
    // The edit is a function and not a key with a value, because some cases must change two keys
    // together.
    struct Case {
        SettingsRecord base;
        Edit edit;
        const char* message;  // empty: passes
    };
    const SettingsRecord jv = PR::defaultCharacterisationRecord();
    const SettingsRecord life = PR::defaultLifetimeRecord();
    const SettingsRecord stab = PR::defaultStabilisedRecord();
    const SettingsRecord mppt = PR::defaultMaxPowerPointRecord();
    // The returned edit outlives this call, so it copies the value and the two pointers; the
    // pointers must refer to string literals. The type of `value` counts as well: codes are passed
    // as long long and box values as double, and NoValue stands for no choice.
    const auto set = [](const char* section, const char* key, SettingValue value) -> Edit {
        return [=](SettingsRecord& r) { r.section(section).set(key, value); };
    };
    // Messages are compared whole, including the decimals of the limits. Several values lie just
    // outside: 1000.5 against 1000.000, 100.0 against 99.99, 0.3 against 0.4. Infinity is reported
    // as not finite and not as out of range. A max_v of -10.5 falls below the record's minimum
    // voltage and gets the message about the pair.
    const Case cases[] = {
        {jv, set("SYSTEM", "osr", -1LL), "Sampling rate code -1 is not one of 0 to 8."},
        {jv, set("SYSTEM", "osr", 9LL), "Sampling rate code 9 is not one of 0 to 8."},
        {jv, set("SYSTEM", "i_range", 6LL), "Current range code 6 is not one of 0 to 5."},
        {stab, set("SYSTEM", "smu_no", 2LL), "Channel code 2 is not one of 0 to 1."},
        {life, set("DEVICE", "switching", 3LL), "Pixel switching code 3 is not one of 0 to 2."},
        {mppt, set("DEVICE", "system_type", -1LL), "System type code -1 is not one of 0 to 2."},
        {jv, set("DEVICE", "pixel_list", std::vector<long long>{}), "No pixels selected."},
        {jv, set("DEVICE", "pixel_list", std::vector<long long>{1, 13}),
         "Pixel 13 is not on the riser board (pixels 1 to 12)."},
        {stab, set("DEVICE", "pixel_list", std::vector<long long>{0}),
         "Pixel 0 is not on the riser board (pixels 1 to 12)."},
        {jv,
         [](SettingsRecord& r) {
             // Switching code 2 is what lets this list through: pixel 20 lies beyond the board's
             // 12 and would be refused under the default switching, as pixel 13 is above.
             r.section("DEVICE").set("switching", 2LL);
             r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2, 20});
         },
         ""},  // manual switching: the operator connects pixels 1 to "Number of Pixels"
        {mppt, set("DEVICE", "pixel", 13LL), "Pixel 13 is not on the riser board (pixels 1 to 12)."},
        {mppt, set("DEVICE", "pixel", NoValue{}), "No pixel selected."},
        {mppt,
         [](SettingsRecord& r) {
             // The same missing pixel is refused two rows up; system type 2 alone makes it
             // acceptable.
             r.section("DEVICE").set("system_type", 2LL);
             r.section("DEVICE").set("pixel", NoValue{});
         },
         ""},  // channel targets: no pixel is tracked
        {jv, set("DEVICE", "pixel_area", 0.0), "The pixel area must be above zero."},
        {mppt, set("DEVICE", "pixel_area", -1.0), "The pixel area must be above zero."},
        {jv, set("JV", "start_v", inf), "The start voltage (V) is not a finite number."},
        {life, set("JV", "end_v", -inf), "The end voltage (V) is not a finite number."},
        {stab, set("STABILISED", "voltage", std::nan("")), "The voltage (V) is not a finite number."},
        {jv, set("JV", "illumination", 1000.5),
         "The illumination (mW/cm^2) must lie between 0.000 and 1000.000."},
        {life, set("LIFETIME", "interval", 100.0), "The interval (minutes) must lie between 0.00 and 99.99."},
        {stab, set("STABILISED", "duration", 0.0),
         "The total time (minutes) must lie between 0.01 and 1000000.00."},
        {mppt, set("MPPT", "interval", 100LL), "The interval (s) must lie between 0 and 99."},
        {mppt, set("MPPT", "max_v", -10.5), "The minimum voltage cannot be above the maximum voltage."},
        {mppt, set("MPPT", "perturb_v", 0.3),
         "The voltage perturbation (mV) must lie between 0.4 and 10000.0."},
        {life, set("LIFETIME", "hold_v", 3LL), "Hold mode code 3 is not one of 0 to 2."},
        {jv, set("JV", "hysteresis", 2LL), "Hysteresis code 2 is not one of 0 to 1."},
    };
    for (const Case& c : cases) {
        // Each case starts from its own copy of the base, so edits do not carry over. The folder
        // is set before the edit, which leaves the edit the last word.
        SettingsRecord r = withFolder(c.base, dir.path());
        c.edit(r);
        EXPECT_EQ(refusal(r), QString::fromUtf8(c.message)) << c.message;
    }
}

// The result files' names must fit the file system (255 bytes a name here, with room for
// a " (n)" numbering), and no control character may reach a file or folder name.
TEST(SettingsCheck, SaveTargetsTheFilesCouldNotBeCreatedUnderAreRefused) {
    QTemporaryDir dir;
    const QString tooLong = QStringLiteral(
        "Device label too long: the result files could not be created in "
        "the save directory");
    // " Light Temperature Data.csv" (27) and " (nnnn)" (7) beside the label.
    const int longest = 255 - 27 - 7;
    struct Case {
        SettingsRecord base;
        QString folder;
        QString label;
        QString message;
    };
    // `longest` is 221, so 221 letters pass and 222 are refused. The limit counts bytes: 221 / 2 +
    // 1 = 111 characters of two bytes each make 222. For a lifetime run the ending has 36 bytes,
    // and 221 + 36 + 7 = 264 exceeds 255. The folder ending in \x7f does not exist either, so the
    // control character must be checked before existence. A dot is refused at the start of a label
    // but accepted inside it, as in "Cell.2".
    const Case cases[] = {
        {PR::defaultCharacterisationRecord(), dir.path(), QString(longest, 'x'), QString()},
        {PR::defaultCharacterisationRecord(), dir.path(), QString(longest + 1, 'x'), tooLong},
        {PR::defaultCharacterisationRecord(), dir.path(), QString(longest / 2 + 1, QChar(0xe9)),
         tooLong},  // 2 bytes
        // " Lifetime Light Temperature Data.csv" is longer still.
        {PR::defaultLifetimeRecord(), dir.path(), QString(longest, 'x'), tooLong},
        {PR::defaultStabilisedRecord(), dir.path(), QString(longest, 'x'), tooLong},
        {PR::defaultMaxPowerPointRecord(), dir.path(), QString(longest, 'x'), tooLong},
        {PR::defaultCharacterisationRecord(), dir.path(), "Cell\n2",
         "Device label cannot contain control characters"},
        {PR::defaultCharacterisationRecord(), dir.path() + "/a\x7f", "Cell",
         "Save directory cannot contain control characters"},
        {PR::defaultCharacterisationRecord(), dir.path() + "/missing", "Cell",
         "Save directory does not exist"},
        {PR::defaultCharacterisationRecord(), dir.path(), "Cell:1",
         "File name not valid, cannot contain \\ / : * ? \" < > |"},
        {PR::defaultCharacterisationRecord(), dir.path(), "", "No device label entered"},
        {PR::defaultCharacterisationRecord(), dir.path(), ".",
         "Device label cannot begin with a dot (the files would be hidden)"},
        {PR::defaultCharacterisationRecord(), dir.path(), "..",
         "Device label cannot begin with a dot (the files would be hidden)"},
        {PR::defaultCharacterisationRecord(), dir.path(), QString("Cell") + QChar(0x202E) + "vsc.exe",
         "Device label cannot contain text-direction characters"},
        {PR::defaultCharacterisationRecord(), dir.path(), QString("Cell") + QChar(0x2066) + "1",
         "Device label cannot contain text-direction characters"},
        {PR::defaultCharacterisationRecord(), dir.path(), "Cell.2", QString()},
    };
    for (const Case& c : cases) {
        // Both save fields are set for each case, so the label and folder under test replace
        // whatever the default record holds.
        SettingsRecord r = c.base;
        r.section("SAVE").set("directory", c.folder);
        r.section("SAVE").set("device", c.label);
        // The refusals can appear only while automatic saving is on, so this loop also relies on
        // the default records having auto_save set.
        EXPECT_EQ(refusal(r), c.message) << c.label.left(20).toStdString();
        // With automatic saving off nothing is written at the end of the run.
        r.section("SAVE").set("auto_save", 0LL);
        // The very label and folder refused above now pass, even the missing folder: save targets
        // are judged only when the run is going to write files by itself.
        EXPECT_EQ(refusal(r), QString());
    }
}
