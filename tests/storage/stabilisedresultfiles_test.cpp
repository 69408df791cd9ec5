// The Stabilised Current result files in a temporary folder: layouts, numbering, the
// light-only and empty results, and a settings file that cannot be written.
#include "storage/StabilisedResultFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/file_support.h"
#include "support/model_fakes.h"

using namespace sunvexa;

namespace {

using testsupport::readFileBytes;

// Makes one pixel's hold from three parallel columns: time, voltage and current, index by index.
// It leaves `began` as the type sets it; the gap test gives its second hold a start of its own.
StabilisedHold entry(long long pixel, const std::vector<double>& t, const std::vector<double>& v,
                     const std::vector<double>& j) {
    return StabilisedHold{pixel, makeSeries(t), makeSeries(v), makeSeries(j)};
}

// Two light and temperature samples. The fractions .5 and .25 are exact in binary, so the expected
// CSV text can be compared byte for byte.
TempLightRecord lightTemp() {
    TempLightRecord r;
    r.light = {50000.0, 50010.5};
    r.temp = {25.0, 25.25};
    return r;
}

// Fixture whose saves go into a temporary folder. GoogleTest builds a new one for each test, so
// every test starts with an empty folder, empty message lists and file numbering from the
// beginning.
class StabilisedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        record = testsupport::stabilisedRecord();
        record.section("SAVE").set("directory", dir.path());
        // The label starts the name of each result file, which is why the expected paths below
        // begin with "Cell A".
        record.section("SAVE").set("device", QString("Cell A"));
    }

    // The first callback sorts messages by their error flag: true goes to `red`, false to `plain`.
    // The second only counts the captured failures, so a test can tell what was shown from what
    // was logged.
    StabilisedResultFiles files{[this](const QString& t, bool e) { (e ? red : plain) << t; },
                                [this](const CapturedFailure&) { ++logged; }};
    QTemporaryDir dir;
    SettingsRecord record;
    QStringList red, plain;
    int logged = 0;

    QString path(const QString& name) const { return dir.filePath(name); }
};

}  // namespace

TEST_F(StabilisedFiles, TwoPixelsGiveTheThreeFilesAndASecondSaveIsNumbered) {
    SettingsRecord run = record;  // what the engine kept: inverted, 0.6 V, external switching
    // `run` now differs from `record` in voltage, inversion, switching and pixels. The settings
    // file expected below shows 0.6 and True, so it must be written from the run's record.
    run.section("STABILISED").set("voltage", 0.6);
    run.section("DEVICE").set("inverted", 1LL);
    run.section("DEVICE").set("switching", 1LL);
    run.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2});
    MeasuredRun result;
    result.lightTemp = lightTemp();
    result.put(entry(1, {0.0, 10.0}, {0.6, 0.6}, {-0.02, -0.021}));
    // Pixel 2 has one reading against pixel 1's two, so its second row has to come out as empty
    // cells to keep the columns level.
    result.put(entry(2, {0.0}, {0.6}, {-0.019}));

    EXPECT_EQ(files.saveData(result, record, &run), StabilisedResultFiles::Outcome::Saved);
    EXPECT_EQ(readFileBytes(path("Cell A Stabilised Current Data.csv")),
              "Pixel 1,,,Pixel 2,,\r\n"
              "T (s),V (V),J (A/cm^2),T (s),V (V),J (A/cm^2)\r\n"
              "0.0,0.6,-0.02,0.0,0.6,-0.019\r\n"
              "10.0,0.6,-0.021,,,\r\n");
    EXPECT_EQ(readFileBytes(path("Cell A Stabilised Light Temperature Data.csv")),
              "Light (lx),Temperature (C)\r\n50000.0,25.0\r\n50010.5,25.25\r\n");
    // The pixel list holds a comma, so its cell is quoted; the other values need no quotes.
    EXPECT_EQ(readFileBytes(path("Settings/Cell A Stabilised Current Settings.csv")),
              "Current Range,1\r\nSampling Rate,4096\r\nVoltage (V),0.6\r\nTotal Time (mins),0.5\r\n"
              "Measurement Interval (s),10.0\r\nPixel Switching,Automated - External\r\n"
              "Pixels to Measure,\"[1, 2]\"\r\nPixel Area (cm^2),0.1\r\nInverted Device,True\r\n");
    EXPECT_EQ(plain, QStringList({"Data saved to " + dir.path()}));
    EXPECT_TRUE(red.isEmpty());
    // The save takes the light readings out of the result. That is why the second save below
    // numbers the data and settings files but writes no second light file.
    EXPECT_FALSE(result.lightTemp.has_value());

    EXPECT_EQ(files.saveData(result, record, &run), StabilisedResultFiles::Outcome::Saved);
    EXPECT_TRUE(QFile::exists(path("Cell A Stabilised Current Data (2).csv")));
    EXPECT_TRUE(QFile::exists(path("Settings/Cell A Stabilised Current Settings (2).csv")));
    EXPECT_FALSE(QFile::exists(path("Cell A Stabilised Light Temperature Data (2).csv")));
}

TEST_F(StabilisedFiles, LightOnlyAndEmptyResults) {
    // With light readings but no hold, the save still counts as done: the data file is made with
    // no bytes in it, beside the light and settings files.
    MeasuredRun onlyLight;
    onlyLight.lightTemp = lightTemp();
    EXPECT_EQ(files.saveData(onlyLight, record, &record), StabilisedResultFiles::Outcome::Saved);
    EXPECT_EQ(readFileBytes(path("Cell A Stabilised Current Data.csv")), "");
    EXPECT_NE(readFileBytes(path("Cell A Stabilised Light Temperature Data.csv")), "<missing>");
    EXPECT_NE(readFileBytes(path("Settings/Cell A Stabilised Current Settings.csv")), "<missing>");
    EXPECT_EQ(plain, QStringList({"Data saved to " + dir.path()}));

    MeasuredRun empty;
    EXPECT_EQ(files.saveData(empty, record, &record), StabilisedResultFiles::Outcome::NoData);
    EXPECT_EQ(red, QStringList({"No data to save"}));
    // `QDir::Files` leaves out the Settings folder, so the two are the data and light files of the
    // first save; the empty result added none.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(StabilisedFiles, RefusedFieldsAndAnUnwritableSettingsFile) {
    MeasuredRun result;
    result.put(entry(1, {0.0}, {0.5}, {-0.02}));
    // Only the second argument loses its label, while the run's record keeps "Cell A", so the
    // refusal comes from the fields and not from the run.
    SettingsRecord noLabel = record;
    noLabel.section("SAVE").set("device", QString());
    EXPECT_EQ(files.saveData(result, noLabel, &record), StabilisedResultFiles::Outcome::FieldsRefused);
    EXPECT_EQ(red, QStringList({"No device label entered"}));
    // The folder is wholly empty, without even a Settings sub-folder, so the refusal comes before
    // anything is created.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    // A file named "Settings" stands where the sub-folder would go: the data file is
    // written, the settings error is shown, and the save is not reported as done.
    red.clear();
    QFile blocker(path("Settings"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(files.saveData(result, record, &record), StabilisedResultFiles::Outcome::Incomplete);
    EXPECT_TRUE(QFile::exists(path("Cell A Stabilised Current Data.csv")));
    ASSERT_EQ(red.size(), 1);
    EXPECT_TRUE(red[0].startsWith("Error saving settings, see the "));
    EXPECT_TRUE(plain.isEmpty());
    // The counter is not reset with `red`, so 2 is the total over the refused save and the
    // incomplete one.
    EXPECT_EQ(logged, 2);
}

// The gaps of a run (seconds from its start) in the data file: each in the columns of the
// pixel held when it began, at its start in the hold's time, before the first reading
// after it (or after the hold's last one); the other pixel's columns have no such row.
TEST(StabilisedDataColumns, EachGapIsARowOfThePixelHeldWhenItBegan) {
    StabilisedHold first = entry(1, {0.0, 10.0, 20.0}, {0.5, 0.5, 0.5}, {-1.0, -2.0, -3.0});
    StabilisedHold second = entry(2, {0.0, 10.0, 40.0}, {0.5, 0.5, 0.5}, {-4.0, -5.0, -6.0});
    // The second hold starts 30 s into the run. The gap at 25 s falls before that and goes to
    // pixel 1 as 25.0, after its last reading at 20. The gap at 45 s goes to pixel 2 as 45 - 30 =
    // 15.0, between its readings at 10 and 40.
    second.began = 30.0;
    const std::vector<RunGap> gaps = {{25.0, 29.0, "gone"}, {45.0, 69.0, "gone"}};
    ColumnTable columns = StabilisedResultFiles::dataColumns({first, second}, gaps);
    // Three readings and one gap make four rows for each pixel. The gaps' end times, 29 and 69, do
    // not appear in the table.
    padColumns(columns);
    EXPECT_EQ(csvBytes(columns),
              "Pixel 1,,,Pixel 2,,\r\n"
              "T (s),V (V),J (A/cm^2),T (s),V (V),J (A/cm^2)\r\n"
              "0.0,0.5,-1.0,0.0,0.5,-4.0\r\n"
              "10.0,0.5,-2.0,10.0,0.5,-5.0\r\n"
              "20.0,0.5,-3.0,15.0,,\r\n"
              "25.0,,,40.0,0.5,-6.0\r\n");
}
