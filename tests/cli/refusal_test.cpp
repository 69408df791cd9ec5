// "run <mode>" refuses settings no run could use, and result files that could not be
// created, with status 2 and the reason, before anything is sent to the instrument.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include "storage/ProfileRestore.h"
#include "support/cli_support.h"

using namespace clitest;
using sunvexa::TextRecord;
namespace PR = sunvexa::ProfileRestore;

TEST(RunRefusal, UnusableSettingsOfEveryModeExitTwoBeforeAnyCommand) {
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using Edit = std::function<void(TextRecord&)>;
    struct Case {
        const char* mode;
        const char* name;
        Edit edit;
        const char* message;
    };
    const QString longLabel(250, QLatin1Char('x'));
    const Case cases[] = {
        {"characterisation", "osr outside its list",
         [](TextRecord& t) { t.section("SYSTEM").set("osr", "9"); },
         "Sampling rate code -1 is not one of 0 to 8."},
        {"characterisation", "no pixel on the riser board",
         [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[13]"); }, "No pixels selected."},
        {"characterisation", "overflowing end voltage",
         [](TextRecord& t) { t.section("JV").set("end_v", "1e400"); }, "invalid number for 'end_v': 'inf'"},
        {"characterisation", "label too long for a file name",
         [&](TextRecord& t) { t.section("SAVE").set("device", longLabel); }, "Device label too long"},
        {"characterisation", "control character in the label",
         [](TextRecord& t) { t.section("SAVE").set("device", "Cell\t7"); },
         "Device label cannot contain control characters"},
        {"lifetime", "hold mode outside its list",
         [](TextRecord& t) { t.section("LIFETIME").set("hold_v", "5"); },
         "Hold mode code -1 is not one of 0 to 2."},
        {"lifetime", "infinite duration",
         [](TextRecord& t) { t.section("LIFETIME").set("duration", "-inf"); },
         "invalid number for 'duration'"},
        {"stabilised", "current range outside its list",
         [](TextRecord& t) { t.section("SYSTEM").set("i_range", "6"); },
         "Current range code -1 is not one of 0 to 5."},
        {"stabilised", "label too long", [&](TextRecord& t) { t.section("SAVE").set("device", longLabel); },
         "Device label too long"},
        {"max-power-point", "no pixel", [](TextRecord& t) { t.section("DEVICE").set("pixel", "13"); },
         "No pixel selected."},
        {"max-power-point", "nan threshold", [](TextRecord& t) { t.section("MPPT").set("threshold", "nan"); },
         "invalid number for 'threshold'"},
        {"max-power-point", "label too long",
         [&](TextRecord& t) { t.section("SAVE").set("device", longLabel); }, "Device label too long"},
    };
    for (const Case& c : cases) {
        const QString mode = QString::fromLatin1(c.mode);
        const QString path = dir.filePath(mode + ".ini");
        if (mode == "max-power-point")
            writeMaxPowerPointProfile(path, dir.path(), c.edit);
        else if (mode == "lifetime")
            writeProfile(path, dir.path(), PR::defaultLifetimeRecord(), c.edit);
        else if (mode == "stabilised")
            writeProfile(path, dir.path(), PR::defaultStabilisedRecord(), c.edit);
        else
            writeProfile(path, dir.path(), c.edit);
        SimBench sim;
        const Outcome o = run({"run", mode, "--profile", path, "--address", "127.0.0.1"}, sim.context);
        EXPECT_EQ(o.status, 2) << c.name;
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.message))) << c.name << ": " << o.err.toStdString();
        EXPECT_TRUE(sim.instrument->commands().isEmpty()) << c.name;
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.csv"}).isEmpty()) << c.name;
    }
}
