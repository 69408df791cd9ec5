// The Max Power Point result files in a temporary folder: names, numbering, headers,
// the settings rows and the appends of a running measurement.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "storage/MaxPowerPointResultFiles.h"
#include "support/mppt_fakes.h"

using namespace sunvexa;

namespace {

// A file that cannot be opened gives a text naming its path, so a failed comparison shows which
// file was missing instead of an empty string.
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing %1>").arg(path);
    return QString::fromUtf8(f.readAll());
}

// Everything one measurement needs, built anew wherever a Rig is declared. `files` comes after
// `dir` and `messages`, so it is destroyed before them, and its callbacks can rely on both for as
// long as it lives.
struct Rig {
    QTemporaryDir dir;
    QStringList messages;
    int tracebacks = 0;
    // Errors get the prefix "red:", so one list checks both the text and the severity of a
    // message. Captured failures are only counted.
    MaxPowerPointResultFiles files{
        [this](const QString& m, bool error) { messages << (error ? "red:" : "") + m; },
        [this](const CapturedFailure&) { ++tracebacks; }};
    SettingsRecord record = testsupport::mpptRecord();
    Rig() {
        record.section("SAVE").set("auto_save", 1LL);
        record.section("SAVE").set("directory", dir.path());
    }
    QString path(const QString& relative) const { return QDir(dir.path()).filePath(relative); }
    // Looks in the top folder and the two known subfolders only, in that order and sorted by name
    // within each. A subfolder that does not exist adds nothing.
    QStringList allFiles() const {
        QStringList out;
        for (const QString& sub : {QString(), QString("J-V Data"), QString("Settings")})
            for (const QString& f : QDir(path(sub)).entryList(QDir::Files, QDir::Name))
                out << (sub.isEmpty() ? f : sub + "/" + f);
        return out;
    }
};

}  // namespace

TEST(MaxPowerPointResultFiles, NamesNumberingAndHeaders) {
    Rig rig;
    rig.record.section("JV").set("hysteresis", 1LL);
    // An empty file takes the tracking name before the start. Numbering goes file by file, so only
    // this one becomes "(2)" while the others keep their plain names.
    QFile taken(rig.path("Cell A Pixel 3.csv"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();

    ASSERT_TRUE(rig.files.createDataFiles(rig.record));
    EXPECT_EQ(rig.allFiles(), QStringList({"Cell A MPPT Light Temperature Data.csv", "Cell A Pixel 3 (2).csv",
                                           "Cell A Pixel 3.csv", "J-V Data/Cell A Pixel 3 J-V Data.csv",
                                           "J-V Data/Cell A Pixel 3 Reverse J-V Data.csv",
                                           "Settings/Cell A MPPT Settings.csv"}));
    EXPECT_EQ(rig.files.trackingPath("Pixel 3"), rig.path("Cell A Pixel 3 (2).csv"));
    // Hysteresis adds the reverse sweep as a second target with a J-V file of its own.
    EXPECT_EQ(rig.files.sweepTargets(), QStringList({"Pixel 3", "Pixel 3 Reverse"}));
    EXPECT_EQ(readAll(rig.path("Cell A Pixel 3 (2).csv")),
              "Time (s),MPP (W.cm^-2),Jmp (A.cm^-2),Vmp (V)\r\n");
    EXPECT_EQ(readAll(rig.path("J-V Data/Cell A Pixel 3 Reverse J-V Data.csv")),
              "Voltage (V),Current Density (A.cm^-2)\r\n");
    EXPECT_EQ(readAll(rig.path("Cell A MPPT Light Temperature Data.csv")),
              "Time (s),Light (lx),Temperature (C)\r\n");
    EXPECT_TRUE(rig.messages.isEmpty());

    // Two channels by hand: one tracking file per channel, no light file; a second start
    // numbers every file anew.
    testsupport::mpptManual(rig.record, {"smu1", "smu2"});
    // The same object is started twice, and the second start replaces the paths of the first. The
    // smu1 and smu2 names are still free, while the settings name was taken by the first start and
    // becomes "(2)".
    rig.record.section("JV").set("hysteresis", 0LL);
    ASSERT_TRUE(rig.files.createDataFiles(rig.record));
    EXPECT_EQ(QStringList({rig.files.trackingPath("smu1"), rig.files.trackingPath("smu2")}),
              QStringList({rig.path("Cell A smu1.csv"), rig.path("Cell A smu2.csv")}));
    EXPECT_TRUE(rig.files.lightTempPath().isEmpty());
    EXPECT_TRUE(QFile::exists(rig.path("Settings/Cell A MPPT Settings (2).csv")));
}

TEST(MaxPowerPointResultFiles, RefusedStartsCreateNothing) {
    struct Case {
        // The folder is passed in because the table is built before the Rig of a case exists.
        std::function<void(SettingsRecord&, const QString&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](SettingsRecord& r, const QString& d) { r.section("SAVE").set("directory", d + "/missing"); },
         "red:Save directory does not exist"},
        {[](SettingsRecord& r, const QString&) {
             r.section("SAVE").set("directory", QString());
             r.section("SAVE").set("device", QString());
         },
         "red:No save directory or device label entered"},
        {[](SettingsRecord& r, const QString&) { r.section("SAVE").set("device", QString()); },
         "red:No device label entered"},
        {[](SettingsRecord& r, const QString&) { r.section("SAVE").set("device", QString("../x")); },
         "red:File name not valid, cannot contain \\ / : * ? &quot; &lt; &gt; |"},
    };
    for (const Case& c : cases) {
        Rig rig;
        c.change(rig.record, rig.dir.path());
        EXPECT_FALSE(rig.files.createDataFiles(rig.record));
        // Exactly one message per refusal: with both directory and label empty, a single combined
        // text is expected, not one for each.
        EXPECT_EQ(rig.messages, QStringList{c.message});
        EXPECT_EQ(rig.tracebacks, 1);
        // The check on the label must come before any file is made, or a start refused for "../x"
        // would already have left files behind.
        EXPECT_TRUE(rig.allFiles().isEmpty());
    }
}

TEST(MaxPowerPointResultFiles, SettingsRows) {
    Rig rig;
    // Chosen to show how values are written: osr 5 appears as the rate 4096, -1.0 keeps its
    // decimal, and 0.0001 is not turned into exponent form.
    rig.record.section("SYSTEM").set("osr", 5LL);
    rig.record.section("JV").set("start_v", -1.0);
    rig.record.section("MPPT").set("threshold", 0.0001);
    testsupport::mpptManual(rig.record, {"smu1", "smu2"});
    ASSERT_TRUE(rig.files.createDataFiles(rig.record));
    // The target list contains a comma, so its cell is quoted to remain one column.
    EXPECT_EQ(readAll(rig.path("Settings/Cell A MPPT Settings.csv")),
              "Current Range,1\r\n"
              "Sampling Rate,4096\r\n"
              "Start Voltage (V),-1.0\r\n"
              "End Voltage (V),0.9\r\n"
              "Voltage Increment (V),0.3\r\n"
              "Settle Time (s),0.0\r\n"
              "Illumination (mW/cm^-2),100.0\r\n"
              "Hysteresis I-V,False\r\n"
              "System Type,Manual\r\n"
              "Measurement Targets,\"['smu1', 'smu2']\"\r\n"
              "Pixel Area (cm^2),1.0\r\n"
              "Inverted Device,False\r\n"
              "Duration (Hours),0.0\r\n"
              "Interval (seconds),0\r\n"
              "Settle Time (seconds),0.0\r\n"
              "Perturb Voltage (mV),50.0\r\n"
              "Minimum Voltage (V),-10.0\r\n"
              "Maximum Voltage (V),10.0\r\n"
              "Threshold (mW/cm^2),0.0001\r\n");
    // A missing key: the settings message, and the start still goes on.
    Rig broken;
    // Swaps the section for an empty one and gives back only the duration, so the other MPPT rows
    // have no key to read.
    broken.record.section("MPPT") = SettingsSection();
    broken.record.section("MPPT").set("duration", 1.0);
    EXPECT_TRUE(broken.files.createDataFiles(broken.record));
    ASSERT_EQ(broken.messages.size(), 1);
    // Only the beginning is compared, since the link target that follows is not fixed by the test.
    EXPECT_TRUE(broken.messages[0].startsWith("red:Error saving settings, see the <a href="));
}

TEST(MaxPowerPointResultFiles, AppendsWhileRunning) {
    Rig rig;
    ASSERT_TRUE(rig.files.createDataFiles(rig.record));
    EXPECT_TRUE(rig.files.appendSweep(SweepRecord{SweepLabel::forward("Pixel 3"), makeSeries({0.0, 0.5}),
                                                  makeSeries({-0.02, -0.01}), std::nullopt, std::nullopt}));
    TempLightRecord reading;
    // Deliberately earlier than the tracked point at 3.5 s: the light file must carry the
    // reading's own time, 3.25.
    reading.time = 3.25;
    reading.light = {50000.0};
    reading.temp = {25.5};
    // The point holds voltage before current, while the file puts current before voltage: 0.8,
    // -0.015 here is written as "-0.015,0.8".
    EXPECT_TRUE(rig.files.appendTracked(TrackingPoint{"Pixel 3", 3.5, 0.012, 0.8, -0.015, reading}));
    EXPECT_EQ(readAll(rig.path("J-V Data/Cell A Pixel 3 J-V Data.csv")),
              "Voltage (V),Current Density (A.cm^-2)\r\n0.0,-0.02\r\n0.5,-0.01\r\n");
    EXPECT_EQ(readAll(rig.path("Cell A Pixel 3.csv")),
              "Time (s),MPP (W.cm^-2),Jmp (A.cm^-2),Vmp (V)\r\n3.5,0.012,-0.015,0.8\r\n");
    EXPECT_EQ(readAll(rig.path("Cell A MPPT Light Temperature Data.csv")),
              "Time (s),Light (lx),Temperature (C)\r\n3.25,50000.0,25.5\r\n");

    // The "J-V Data" folder removed during the run: made again at the next write, with the
    // sweep file complete (its header and every sweep), never a headerless append.
    ASSERT_TRUE(QDir(rig.path("J-V Data")).removeRecursively());
    EXPECT_TRUE(rig.files.appendSweep(SweepRecord{SweepLabel::forward("Pixel 3"), makeSeries({0.0}),
                                                  makeSeries({0.0}), std::nullopt, std::nullopt}));
    // The two rows of the first sweep come back from memory, followed by the 0.0,0.0 row of the
    // new one.
    EXPECT_EQ(readAll(rig.path("J-V Data/Cell A Pixel 3 J-V Data.csv")),
              "Voltage (V),Current Density (A.cm^-2)\r\n0.0,-0.02\r\n0.5,-0.01\r\n0.0,0.0\r\n");

    // The whole save folder gone: what comes waits in memory, reported once each time,
    // and goes to disk when the folder is back.
    const QString aside = QDir::cleanPath(rig.path("../aside"));
    // `aside` lies next to the temporary folder, not in it, so renaming it back below also lets
    // the temporary folder be removed at the end.
    ASSERT_TRUE(QDir().rename(rig.dir.path(), aside));
    // This point carries no reading, so only the tracking file has something waiting.
    EXPECT_FALSE(
        rig.files.appendTrackingPoint(TrackingPoint{"Pixel 3", 7.0, 0.012, 0.8, -0.015, std::nullopt}));
    EXPECT_TRUE(rig.messages.last().startsWith("red:Error saving data, see the "));
    // False while the 7 s point is still in memory. A failed finish is not final: called again
    // once the folder is back, it writes what was waiting.
    EXPECT_FALSE(rig.files.finishRun());
    ASSERT_TRUE(QDir().rename(aside, rig.dir.path()));
    EXPECT_TRUE(rig.files.finishRun());
    // The late row follows the earlier one, so order in the file is order of arrival.
    EXPECT_TRUE(
        readAll(rig.path("Cell A Pixel 3.csv")).endsWith("3.5,0.012,-0.015,0.8\r\n7.0,0.012,-0.015,0.8\r\n"));
    // One point came while the folder was away, so the late entry counts one result.
    EXPECT_EQ(rig.files.kept().history().late.at(0).results, 1);
}
