/*
 * Runs LifetimeResultFiles against real temporary folders and compares what lands on disk, byte
 * for byte where the format matters. The fixture supplies a settings record aimed at its folder
 * and collects messages by severity. A run begins with createDataFiles, or keepOnly when nothing
 * is to be saved yet, then takes passes built by pass() through appendPass, and the files are read
 * back. Later tests rename, remove or replace files and folders between passes, then check the
 * return values, the messages and the history held by kept(), which can still write the whole run
 * afterwards.
 */
#include "storage/LifetimeResultFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include "base/Errors.h"
#include "support/cli_support.h"
#include "support/model_fakes.h"

using namespace sunvexa;

namespace {

using clitest::readAll;

// Counts line endings, so the header counts as a line and a last line without "\r\n" would not: a
// header and three passes give 4.
int lineCount(const QString& path) { return readAll(path).count("\r\n"); }

// A pixel record of a pass; with the figures unless `partial` (a sweep cut short).
SweepRecord pixel(const QString& label, double time, double pce, bool partial = false) {
    // Two points per sweep, so each sweep adds two data lines to a pass's J-V file; the fourth
    // member, the figures, starts empty.
    SweepRecord m{SweepLabel::parse(label), makeSeries({0.0, 0.5}), makeSeries({-0.02, -0.01}), std::nullopt,
                  time};
    // Returning here leaves the figures empty, which is what makes the sweep yield no row in its
    // metric file while its points are still saved.
    if (partial) return m;
    // The fill factor undetermined.
    m.figures = MetricMap{{pce, true}, Figure::undetermined(), {-0.02, true},  {1.05, true}, {0.0024, true},
                          {0.8, true}, {-0.012, true},         {1500.0, true}, {2.5, true}};
    return m;
}

// Every label gets the same time and efficiency, so the rows of one pass are alike in all metric
// files and only the time tells passes apart.
LifetimePass pass(double time, const QStringList& labels, bool stats = true) {
    LifetimePass p;
    for (const QString& l : labels) p.put(pixel(l, time, 20.0));
    if (stats) {
        // One light and one temperature value give one row per pass in the light file, stamped
        // with the pass time: 1200 s becomes "1200.0,50000.0,25.0".
        TempLightRecord reading;
        reading.time = time;
        reading.light = {50000.0};
        reading.temp = {25.0};
        p.stats = reading;
    }
    return p;
}

// GoogleTest builds a new fixture for each test, so folder and message lists start empty there;
// loops inside one test must clear the lists themselves.
class LifetimeFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a folder that was
    // never created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The callbacks capture the fixture, so the returned object must not outlive it. Several
    // objects made in one test report into the same lists, with error messages in `red` and the
    // rest in `plain`.
    LifetimeResultFiles make() {
        return LifetimeResultFiles([this](const QString& t, bool e) { (e ? red : plain) << t; },
                                   [this](const CapturedFailure& f) { logged << f.message; });
    }
    // `change` runs last, so a test can override any default set here. Without it, pixels 1 and 2
    // with hysteresis on give four metric files, one for each pixel and direction.
    SettingsRecord record(std::function<void(SettingsRecord&)> change = {}) {
        SettingsRecord r = testsupport::lifetimeRecord();
        r.section("SAVE").set("directory", dir.path());
        r.section("SAVE").set("device", QString("Cell A"));
        r.section("SAVE").set("auto_save", 1LL);
        r.section("JV").set("hysteresis", 1LL);
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
        if (change) change(r);
        return r;
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QStringList red, plain, logged;
};

// A fixed arrival time lets the tests spell out J-V file names: this one gives "24-05-17_14-03-09
// J-V Data.csv", with a two-digit year.
const QDateTime kArrived(QDate(2024, 5, 17), QTime(14, 3, 9));

}  // namespace

TEST_F(LifetimeFiles, ThreePassesOfTwoPixelsWithHysteresis) {
    LifetimeResultFiles files = make();
    ASSERT_TRUE(files.createDataFiles(record()));
    const QStringList metricFiles = {"Cell A Pixel 1.csv", "Cell A Pixel 1 Reverse.csv", "Cell A Pixel 2.csv",
                                     "Cell A Pixel 2 Reverse.csv"};
    // Read before any pass is appended: the start itself must leave each file with its header and
    // nothing else.
    for (const QString& f : metricFiles)
        EXPECT_EQ(readAll(path(f)),
                  "Time (s),PCE (%),FF (%),Jsc (A.cm^-2),Voc (V),Maximum Power (W),"
                  "R Shunt (Ohm.cm^2),R Series (Ohm.cm^2)\r\n");
    EXPECT_EQ(readAll(path("Cell A Lifetime Light Temperature Data.csv")),
              "Time (s),Light (lx),Temperature (C)\r\n");
    EXPECT_TRUE(QDir(path("J-V Data")).exists());
    EXPECT_EQ(readAll(path("Settings/Cell A Lifetime Settings.csv")),
              "Current Range,1\r\nSampling Rate,4096\r\nStart Voltage (V),-1.0\r\nEnd Voltage (V),1.0\r\n"
              "Voltage Increment (V),0.1\r\nSettle Time (s),0.0\r\nIllumination (mW/cm^-2),100.0\r\n"
              "Hysteresis I-V,True\r\nPixel Switching,Automated\r\nPixels to Measure,\"[1, 2]\"\r\n"
              "Pixel Area (cm^2),0.1\r\nInverted Device,False\r\nDuration (Hours),1.0\r\n"
              "Interval (mins),10.0\r\nHold Voltage (V),Maximum Power\r\n");

    const QStringList labels = {"1", "1 Reverse", "2", "2 Reverse"};
    // Run time and arrival time advance together: k = 0, 1, 2 gives 0, 600 and 1200 s, arriving at
    // 14:03:09, 14:13:09 and 14:23:09.
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(files.appendPass(pass(600.0 * k, labels), kArrived.addSecs(600 * k)));
    // The header plus one row for each of the three passes makes 4 lines.
    for (const QString& f : metricFiles) EXPECT_EQ(lineCount(path(f)), 4) << f.toStdString();
    // Every cell floating, the integer zero fill factor too.
    EXPECT_TRUE(
        readAll(path("Cell A Pixel 1.csv")).endsWith("1200.0,20.0,0.0,-0.02,1.05,0.0024,1500.0,2.5\r\n"));
    EXPECT_TRUE(
        readAll(path("Cell A Lifetime Light Temperature Data.csv")).endsWith("1200.0,50000.0,25.0\r\n"));
    // QDir sorts by name by default, and these names begin with the time, so the list comes back
    // in order of arrival.
    EXPECT_EQ(QDir(path("J-V Data")).entryList(QDir::Files),
              QStringList({"24-05-17_14-03-09 J-V Data.csv", "24-05-17_14-13-09 J-V Data.csv",
                           "24-05-17_14-23-09 J-V Data.csv"}));
    // Sweeps stand side by side, two columns each, with the label over the first column and a
    // blank cell over the second.
    EXPECT_EQ(readAll(path("J-V Data/24-05-17_14-03-09 J-V Data.csv")),
              "Pixel 1,,Pixel 1 Reverse,,Pixel 2,,Pixel 2 Reverse,\r\n"
              "V (V),J (A/cm^2),V (V),J (A/cm^2),V (V),J (A/cm^2),V (V),J (A/cm^2)\r\n"
              "0.0,-0.02,0.0,-0.02,0.0,-0.02,0.0,-0.02\r\n0.5,-0.01,0.5,-0.01,0.5,-0.01,0.5,-0.01\r\n");
    EXPECT_TRUE(red.isEmpty());
}

TEST_F(LifetimeFiles, SecondStartIsNumberedAndAppendsOnlyThere) {
    LifetimeResultFiles first = make();
    ASSERT_TRUE(first.createDataFiles(record()));
    LifetimeResultFiles second = make();
    ASSERT_TRUE(second.createDataFiles(record()));
    // The first start took the plain names, so each file of the second gets "(2)" and the path
    // getters must report the numbered name.
    EXPECT_EQ(second.metricPath("1"), path("Cell A Pixel 1 (2).csv"));
    EXPECT_EQ(second.lightTempPath(), path("Cell A Lifetime Light Temperature Data (2).csv"));
    EXPECT_TRUE(QFile::exists(path("Settings/Cell A Lifetime Settings (2).csv")));
    second.appendPass(pass(0.0, {"1", "1 Reverse", "2", "2 Reverse"}), kArrived);
    second.appendPass(pass(0.0, {"1", "1 Reverse", "2", "2 Reverse"}), kArrived);  // same second
    // The first run's file still has only its header, while the second's has the header and two
    // rows. Mixing the two up would change both counts.
    EXPECT_EQ(lineCount(path("Cell A Pixel 1.csv")), 1);
    EXPECT_EQ(lineCount(path("Cell A Pixel 1 (2).csv")), 3);
    EXPECT_TRUE(QFile::exists(path("J-V Data/24-05-17_14-03-09 J-V Data (2).csv")));
}

TEST_F(LifetimeFiles, ExternalSwitchingAndCutShortPasses) {
    LifetimeResultFiles files = make();
    // One pixel without hysteresis leaves a single metric file, and with `switching` set to 1
    // there is no light and temperature file, so its path is empty.
    ASSERT_TRUE(files.createDataFiles(record([](SettingsRecord& r) {
        r.section("DEVICE").set("switching", 1LL);
        r.section("DEVICE").set("pixel_list", std::vector<long long>{1});
        r.section("JV").set("hysteresis", 0LL);
    })));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"Cell A Pixel 1.csv"}));
    EXPECT_TRUE(files.lightTempPath().isEmpty());
    // A sweep cut short: no figures row, but its points are in the pass's J-V file.
    LifetimePass cut;
    cut.put(pixel("1", 0.0, 0.0, true));
    // A pass without figures still counts as written, so the result is true.
    EXPECT_TRUE(files.appendPass(cut, kArrived));
    EXPECT_EQ(lineCount(path("Cell A Pixel 1.csv")), 1);
    // Two heading lines and the two points of the sweep make 4.
    EXPECT_EQ(lineCount(path("J-V Data/24-05-17_14-03-09 J-V Data.csv")), 4);
}

TEST_F(LifetimeFiles, RefusedStartsCreateNothing) {
    // Each case breaks the record in one way and names the exact message expected, HTML entities
    // included.
    struct Case {
        std::function<void(SettingsRecord&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](SettingsRecord& r) {
             r.section("SAVE").set("directory", QString());
             r.section("SAVE").set("device", QString());
         },
         "No save directory or device label entered"},
        {[](SettingsRecord& r) { r.section("SAVE").set("device", QString("a/b")); },
         "File name not valid, cannot contain \\ / : * ? &quot; &lt; &gt; |"},
        {[&](SettingsRecord& r) { r.section("SAVE").set("directory", dir.filePath("missing")); },
         "Save directory does not exist"},
    };
    for (const auto& c : cases) {
        // The list belongs to the fixture and is shared by all cases; without clearing it, the
        // second case would also see the first one's message.
        red.clear();
        LifetimeResultFiles files = make();
        EXPECT_FALSE(files.createDataFiles(record(c.change)));
        EXPECT_EQ(red, QStringList({c.message}));
        // Folders are listed too, so an empty "Settings" or "J-V Data" folder left by a refused
        // start would fail here.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

TEST_F(LifetimeFiles, AFileReplacedBySomethingElseGoesWholeToTheNextNumber) {
    LifetimeResultFiles files = make();
    ASSERT_TRUE(files.createDataFiles(record()));
    // The file of pixel 1 turned into a folder: it is left alone, and the whole file
    // (header and every row) goes to the next free name, where the appends then go.
    ASSERT_TRUE(QFile::remove(path("Cell A Pixel 1.csv")));
    // A folder under the file's name cannot be opened for appending, so the next append has to
    // find another name for pixel 1 alone.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Cell A Pixel 1.csv"));
    const QStringList labels = {"1", "1 Reverse", "2", "2 Reverse"};
    EXPECT_TRUE(files.appendPass(pass(0.0, labels), kArrived));
    EXPECT_TRUE(files.appendPass(pass(600.0, labels), kArrived.addSecs(600)));
    EXPECT_TRUE(red.isEmpty());
    EXPECT_EQ(files.metricPath("1"), path("Cell A Pixel 1 (2).csv"));
    // The header and both passes, the same count as the undisturbed pixel 2 file, so nothing was
    // lost in the move.
    EXPECT_EQ(lineCount(path("Cell A Pixel 1 (2).csv")), 3);
    EXPECT_EQ(lineCount(path("Cell A Pixel 2.csv")), 3);
    EXPECT_TRUE(files.pathsOnDisk().contains(path("Cell A Pixel 1 (2).csv")));
    EXPECT_EQ(files.kept().history().rewritten, QStringList{path("Cell A Pixel 1 (2).csv")});
}

// Every file of the run, relative to `folder`, with its bytes.
QMap<QString, QByteArray> contents(const QString& folder) {
    // A map ordered by relative path makes two folders comparable whatever order the iterator
    // visits them in.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files.insert(QDir(folder).relativeFilePath(file), readAll(file));
    }
    return files;
}

// The save folder removed after the first pass and back before the fourth: passes 2 and 3
// wait in memory, and at the fourth every file is on disk again, byte for byte what an
// undisturbed run writes, whether the folder came back empty or with the files it had.
TEST_F(LifetimeFiles, TheFolderRemovedAndBackMidRunEndsWithEveryPassOnDisk) {
    const QStringList labels = {"1", "1 Reverse", "2", "2 Reverse"};
    QTemporaryDir undisturbed;
    {
        LifetimeResultFiles files = make();
        ASSERT_TRUE(files.createDataFiles(
            record([&](SettingsRecord& r) { r.section("SAVE").set("directory", undisturbed.path()); })));
        // Five passes from an undisturbed run form the reference for both variants below. The
        // folder may differ because the settings rows do not name it.
        for (int k = 0; k < 5; ++k) files.appendPass(pass(600.0 * k, labels), kArrived.addSecs(600 * k));
        ASSERT_TRUE(files.finishRun());
        EXPECT_TRUE(files.kept().history().uneventful());
    }
    const QMap<QString, QByteArray> expected = contents(undisturbed.path());
    ASSERT_EQ(expected.size(), 4 + 1 + 5 + 1);  // metric, light, passes, settings

    for (const bool backWithItsFiles : {false, true}) {
        SCOPED_TRACE(backWithItsFiles ? "back with its files" : "back empty");
        // The save folder is a child of the temporary one, so it can be renamed away and made
        // again while its parent stays.
        QTemporaryDir parent;
        const QString folder = parent.filePath("cells"), aside = parent.filePath("aside");
        ASSERT_TRUE(QDir().mkpath(folder));
        red.clear();
        plain.clear();
        LifetimeResultFiles files = make();
        ASSERT_TRUE(files.createDataFiles(
            record([&](SettingsRecord& r) { r.section("SAVE").set("directory", folder); })));
        std::vector<bool> written;
        for (int k = 0; k < 5; ++k) {
            // The rename comes before the second pass is appended, so only the first pass has
            // reached the disk by then.
            if (k == 1) {
                ASSERT_TRUE(QDir().rename(folder, aside));
            }
            if (k == 3) {
                if (backWithItsFiles)
                    ASSERT_TRUE(QDir().rename(aside, folder));
                else
                    ASSERT_TRUE(QDir().mkdir(folder));
            }
            // The result tells whether the pass is on disk now: k = 1 and k = 2 give false, and k
            // = 3 gives true because the waiting passes are written along with it.
            written.push_back(files.appendPass(pass(600.0 * k, labels), kArrived.addSecs(600 * k)));
        }
        EXPECT_EQ(written, (std::vector<bool>{true, false, false, true, true}));
        EXPECT_TRUE(files.finishRun());
        EXPECT_EQ(red.size(), 2);  // once for each pass that could not be written
        EXPECT_EQ(plain.filter("Data saved to " + folder).size(), 1);  // when the folder came back
        EXPECT_EQ(contents(folder), expected);

        // One gap makes one late entry covering both passes, numbered from 1, so k = 1 and 2
        // appear as 2 and 3. When the folder returns empty, the 7 rewritten files are four metric
        // files, light, settings and the first pass's J-V file.
        const SaveHistory history = files.kept().history();
        EXPECT_TRUE(history.complete);
        ASSERT_EQ(history.late.size(), 1u);
        EXPECT_EQ(history.late[0].passes, (std::vector<int>{2, 3}));
        EXPECT_EQ(history.late[0].results, 2);
        EXPECT_TRUE(history.late[0].written.isValid());
        // Back empty: the files of the first pass were written again.
        EXPECT_EQ(history.rewritten.size(), backWithItsFiles ? 0 : 7);
        EXPECT_EQ(files.pathsOnDisk().size(), expected.size());
    }
}

// A folder that never comes back: the run ends with its passes in memory, and they go
// whole to another folder under another label.
TEST_F(LifetimeFiles, AFolderThatNeverComesBackLeavesTheRunForAnotherFolder) {
    QTemporaryDir parent;
    const QString folder = parent.filePath("cells");
    ASSERT_TRUE(QDir().mkpath(folder));
    LifetimeResultFiles files = make();
    ASSERT_TRUE(files.createDataFiles(
        record([&](SettingsRecord& r) { r.section("SAVE").set("directory", folder); })));
    files.appendPass(pass(0.0, {"1", "1 Reverse", "2", "2 Reverse"}), kArrived);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(files.appendPass(pass(600.0, {"1", "1 Reverse", "2", "2 Reverse"}), kArrived.addSecs(600)));
    EXPECT_FALSE(files.finishRun());
    EXPECT_FALSE(QFileInfo::exists(folder));  // the save folder itself is never made
    // The first pass was written, but its files went with the folder: the list follows what exists
    // now, not what was once saved.
    EXPECT_TRUE(files.pathsOnDisk().isEmpty());
    // An invalid time marks a late entry that has not reached the disk; after the save below it
    // becomes valid.
    EXPECT_FALSE(files.kept().history().late.back().written.isValid());

    // The new folder and label must be set before saving, since the old folder is still missing.
    files.kept().moveTo(dir.path(), "Cell B");
    EXPECT_TRUE(files.kept().saveEverything());
    EXPECT_EQ(lineCount(path("Cell B Pixel 2 Reverse.csv")), 3);
    EXPECT_EQ(lineCount(path("Cell B Lifetime Light Temperature Data.csv")), 3);
    EXPECT_EQ(QDir(path("J-V Data")).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QFile::exists(path("Settings/Cell B Lifetime Settings.csv")));
    // Four metric files, light, settings and one J-V file for each of the two passes: 8.
    EXPECT_EQ(files.pathsOnDisk().size(), 4 + 1 + 1 + 2);
    const SaveHistory history = files.kept().history();
    EXPECT_TRUE(history.complete);
    // Only pass 2 counts as late, because pass 1 had been written on time before the folder
    // vanished.
    EXPECT_EQ(history.late.back().passes, std::vector<int>{2});
    EXPECT_TRUE(history.late.back().written.isValid());
}

// Saving off: the passes are kept, nothing is written until a save.
TEST_F(LifetimeFiles, KeptOnlyUntilSaved) {
    LifetimeResultFiles files = make();
    // Takes the place of createDataFiles: the record is held but no file is made, so appendPass
    // and finishRun both return false.
    files.keepOnly(record());
    EXPECT_FALSE(files.appendPass(pass(0.0, {"1", "1 Reverse", "2", "2 Reverse"}), kArrived));
    EXPECT_FALSE(files.finishRun());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    files.kept().moveTo(dir.path(), "Cell A");
    EXPECT_TRUE(files.kept().saveEverything());
    EXPECT_EQ(lineCount(path("Cell A Pixel 1.csv")), 2);
    // Passes held back on purpose are not recorded as late, so the history stays clear after the
    // save.
    EXPECT_TRUE(files.kept().history().uneventful());
}
