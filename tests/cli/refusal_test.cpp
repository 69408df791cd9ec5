// "run <mode>" refuses settings no run could use, and result files that could not be
// created, with status 2 and the reason, before anything is sent to the instrument.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "storage/ProfileRestore.h"
#include "support/cli_support.h"

using namespace clitest;
using sunvexa::TextRecord;
namespace PR = sunvexa::ProfileRestore;

// Each test writes a settings profile into a temporary directory, runs the command in process
// against a simulated instrument, and checks the returned status, the text on standard error and
// the instrument's command log. The first walks a table of edited settings across the four modes,
// the second puts a plain file where a result folder belongs, and the third demands more free disk
// space than there is. An empty command log is the proof that the refusal came before the
// instrument was touched.
TEST(RunRefusal, UnusableSettingsOfEveryModeExitTwoBeforeAnyCommand) {
    // Test mode points Qt's standard paths at separate test locations, so a run started here stays
    // away from the user's own settings and data.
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
    // File names are commonly limited to 255 bytes. 250 characters fit by themselves, but with an
    // ending such as " J-V Data.csv" (13 characters) the name reaches 263. The lambdas below
    // capture this string by reference, so it has to outlive the loop over the cases.
    const QString longLabel(250, QLatin1Char('x'));
    // Messages are matched as substrings: entries that stop at "allowed" leave the range wording
    // open, while the longer ones also pin what the panel would have done with the value.
    const Case cases[] = {
        {"characterisation", "osr outside its list",
         [](TextRecord& t) { t.section("SYSTEM").set("osr", "9"); },
         "Refused: [SYSTEM] osr = 9: allowed one of 0 to 8; the panel selects nothing."},
        {"characterisation", "no pixel on the riser board",
         [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[13]"); },
         "Refused: [DEVICE] pixel_list = [13]: allowed pixels 1 to 12"},
        {"characterisation", "overflowing end voltage",
         [](TextRecord& t) { t.section("JV").set("end_v", "1e400"); }, "invalid number for 'end_v': 'inf'"},
        {"characterisation", "label too long for a file name",
         [&](TextRecord& t) { t.section("SAVE").set("device", longLabel); }, "Device label too long"},
        {"characterisation", "control character in the label",
         [](TextRecord& t) { t.section("SAVE").set("device", "Cell\t7"); },
         "Device label cannot contain control characters"},
        // Values the panels would clamp, round or drop are refused, never run changed.
        {"characterisation", "pixel area 0",
         [](TextRecord& t) { t.section("DEVICE").set("pixel_area", "0"); },
         "Refused: [DEVICE] pixel_area = 0: allowed"},
        {"characterisation", "settle time beyond its box",
         [](TextRecord& t) { t.section("JV").set("settle_time", "1e9"); },
         "Refused: [JV] settle_time = 1e9: allowed"},
        {"characterisation", "choice code 2", [](TextRecord& t) { t.section("JV").set("hysteresis", "2"); },
         "Refused: [JV] hysteresis = 2: allowed 0 or 1; the panel keeps 1."},
        {"characterisation", "a pixel beyond the board among others",
         [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[1, 13]"); },
         "Refused: [DEVICE] pixel_list = [1, 13]: allowed pixels 1 to 12 (the riser board) or 1 to 200 "
         "(connected "
         "by hand), each once; the panels keep [1]."},
        {"characterisation", "empty section", [](TextRecord& t) { t.section("JV") = sunvexa::TextSection(); },
         "Refused: [JV] is empty in the profile; the panels keep their initial values."},
        {"lifetime", "negative duration", [](TextRecord& t) { t.section("LIFETIME").set("duration", "-1"); },
         "Refused: [LIFETIME] duration = -1: allowed"},
        {"lifetime", "more decimals than the box keeps",
         [](TextRecord& t) { t.section("LIFETIME").set("duration", "0.004"); },
         "Refused: [LIFETIME] duration = 0.004: allowed"},
        {"max-power-point", "minimum above maximum",
         [](TextRecord& t) {
             // Both limits are set so that the pair is crossed whatever the defaults are: 1.2 V is
             // above 0.9 V.
             t.section("MPPT").set("min_v", "1.2");
             t.section("MPPT").set("max_v", "0.9");
         },
         "Refused: [MPPT] "},
        {"lifetime", "hold mode outside its list",
         [](TextRecord& t) { t.section("LIFETIME").set("hold_v", "5"); },
         "Refused: [LIFETIME] hold_v = 5: allowed one of 0 to 2"},
        {"lifetime", "infinite duration",
         [](TextRecord& t) { t.section("LIFETIME").set("duration", "-inf"); },
         "invalid number for 'duration'"},
        {"stabilised", "current range outside its list",
         [](TextRecord& t) { t.section("SYSTEM").set("i_range", "6"); },
         "Refused: [SYSTEM] i_range = 6: allowed one of 0 to 5"},
        {"stabilised", "label too long", [&](TextRecord& t) { t.section("SAVE").set("device", longLabel); },
         "Device label too long"},
        {"max-power-point", "no pixel", [](TextRecord& t) { t.section("DEVICE").set("pixel", "13"); },
         "Refused: [DEVICE] pixel = 13: allowed 1 to 12"},
        {"max-power-point", "nan threshold", [](TextRecord& t) { t.section("MPPT").set("threshold", "nan"); },
         "invalid number for 'threshold'"},
        {"max-power-point", "label too long",
         [&](TextRecord& t) { t.section("SAVE").set("device", longLabel); }, "Device label too long"},
    };
    // All cases share one directory. A case overwrites the profile of the previous case of its
    // mode, and a stray result file would fail the later cases too, so the first name reported is
    // the one to look at.
    for (const Case& c : cases) {
        const QString mode = QString::fromLatin1(c.mode);
        const QString path = dir.filePath(mode + ".ini");
        // Each mode starts from its own default record. The last branch serves characterisation,
        // so a mode added to the table needs a branch of its own or it is handed the wrong
        // profile.
        if (mode == "max-power-point")
            writeMaxPowerPointProfile(path, dir.path(), c.edit);
        else if (mode == "lifetime")
            writeProfile(path, dir.path(), PR::defaultLifetimeRecord(), c.edit);
        else if (mode == "stabilised")
            writeProfile(path, dir.path(), PR::defaultStabilisedRecord(), c.edit);
        else
            writeProfile(path, dir.path(), c.edit);
        // A new instrument for each case starts with an empty command log, so commands cannot be
        // blamed on the wrong case.
        SimBench sim;
        const Outcome o = run({"run", mode, "--profile", path, "--address", "127.0.0.1"}, sim.context);
        EXPECT_EQ(o.status, 2) << c.name;
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.message))) << c.name << ": " << o.err.toStdString();
        EXPECT_TRUE(sim.instrument->commands().isEmpty()) << c.name;
        // This looks at the top level of the directory and filters by extension, because the
        // profile itself lies there as an .ini file.
        EXPECT_TRUE(QDir(dir.path()).entryList({"*.csv"}).isEmpty()) << c.name;
    }
}

// A file under the name of a folder the run writes into would turn every save away (a
// Lifetime run would measure for its whole duration and keep no pass): refused before any
// command.
TEST(RunRefusal, AFileWhereAResultFolderGoesIsRefusedBeforeAnyCommand) {
    // The switch is repeated in each test because a test may be run on its own with a filter.
    QStandardPaths::setTestModeEnabled(true);
    const struct {
        const char* mode;
        const char* blocker;
    } cases[] = {{"lifetime", "J-V Data"}, {"max-power-point", "J-V Data"}, {"characterisation", "Settings"}};
    for (const auto& c : cases) {
        // The trace adds the mode to each failure message of this pass, which is why the checks
        // below don't name it.
        SCOPED_TRACE(c.mode);
        // With a shared directory, the "J-V Data" file of an earlier pass would still be in the
        // way when "Settings" is tested.
        QTemporaryDir dir;
        QFile blocker(dir.filePath(c.blocker));
        // Opening for writing creates an empty file, which is enough to occupy the name.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString mode = QString::fromLatin1(c.mode);
        const QString path = dir.filePath("p.ini");
        if (mode == "max-power-point")
            writeMaxPowerPointProfile(path, dir.path(), {});
        else if (mode == "lifetime")
            writeProfile(path, dir.path(), PR::defaultLifetimeRecord(), {});
        else
            writeProfile(path, dir.path(), [](TextRecord&) {});
        SimBench sim;
        const Outcome o = run({"run", mode, "--profile", path, "--address", "127.0.0.1"}, sim.context);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(
            o.err.contains(QStringLiteral("\"%1\" in the save directory is not a folder").arg(c.blocker)))
            << o.err.toStdString();
        EXPECT_TRUE(sim.instrument->commands().isEmpty());
    }
}

// A save directory without room for the run's files is found before the run begins.
TEST(RunRefusal, ASaveDirectoryWithoutRoomIsRefusedBeforeAnyCommand) {
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ini");
    writeProfile(path, dir.path(), [](TextRecord&) {});
    // The environment belongs to the whole process and must be set before the run reads it.
    qputenv("SUNVEXA_MIN_FREE_MB", "100000000");  // 100 TB: more than any disk here holds
    SimBench sim;
    const Outcome o =
        run({"run", "characterisation", "--profile", path, "--address", "127.0.0.1"}, sim.context);
    // Removed before the checks, so that later tests in the same process don't inherit a limit no
    // disk can meet.
    qunsetenv("SUNVEXA_MIN_FREE_MB");
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.err.contains("Not enough free space in the save directory: ")) << o.err.toStdString();
    EXPECT_TRUE(sim.instrument->commands().isEmpty());
}
