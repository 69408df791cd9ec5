// The run's conditions as a profile keeps them: texts that survive the profile file
// whatever they hold, keys matched as the profile reader folds them, other keys left out,
// and no section at all while every condition is empty.
#include "storage/RunDetails.h"

#include <gtest/gtest.h>

#include "storage/IniFormat.h"

using namespace sunvexa;

namespace {

// The profile's bytes for a record carrying `details`, read back.
RunDetails throughTheProfile(const RunDetails& details) {
    SettingsRecord record;
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("device"), QStringLiteral("Cell"));
    details.addTo(record);
    return RunDetails::restored(ini::read(ini::write(TextRecord::fromSettings(record))));
}

}  // namespace

TEST(RunDetails, TextsSurviveTheProfileFile) {
    const struct {
        const char* key;
        const char* text;
        const char* back;
    } rows[] = {
        {"light_source", "LED simulator = class AAA", "LED simulator = class AAA"},
        {"calibration", "# 3 reference cell; KG5", "# 3 reference cell; KG5"},
        {"temperature",
         "25 \xc2\xb0"
         "C : stage",
         "25 \xc2\xb0"
         "C : stage"},
        {"atmosphere", "  N2\n< 1 ppm O2\r\n", "N2 < 1 ppm O2"},  // one line, trimmed
        {"protocol", "[ISOS-L-1]", "[ISOS-L-1]"},
        {"scan_rate", "100 % of 0.1 V/s", "100 % of 0.1 V/s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        RunDetails details;
        details.set(QString::fromLatin1(row.key), QString::fromUtf8(row.text));
        EXPECT_EQ(throughTheProfile(details).value(QString::fromLatin1(row.key)),
                  QString::fromUtf8(row.back));
    }
}

TEST(RunDetails, KeysAsTheReaderFoldsThemAndNothingWhileEmpty) {
    TextRecord stored;
    TextSection& section = stored.section(RUN_DETAILS_SECTION);
    section.set(QStringLiteral("Light_Source"), QStringLiteral("LED"));
    section.set(QStringLiteral("operator"), QStringLiteral("not a condition"));
    const RunDetails details = RunDetails::restored(stored);
    EXPECT_EQ(details.value(QStringLiteral("light_source")), QStringLiteral("LED"));
    EXPECT_EQ(details.toJson().size(), int(RunDetails::fields().size()));
    EXPECT_FALSE(details.toJson().contains(QStringLiteral("operator")));

    // No section in the profile, or only empty texts: no details, and a record without
    // the section (its profile and files as they were before conditions existed).
    EXPECT_TRUE(RunDetails::restored(TextRecord{}).empty());
    RunDetails blank;
    blank.set(QStringLiteral("protocol"), QStringLiteral("   "));
    EXPECT_TRUE(blank.empty());
    SettingsRecord record;
    blank.addTo(record);
    EXPECT_FALSE(record.contains(RUN_DETAILS_SECTION));
    EXPECT_TRUE(throughTheProfile(blank).empty());
}
