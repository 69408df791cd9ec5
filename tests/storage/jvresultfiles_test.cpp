/*
 * Saves measured runs into a temporary folder and checks the files' text, the outcome, the lines
 * shown to the user and the failures logged. saveData takes the run, a record that gives the
 * folder and label, and a pointer to the settings the run was made with, which fill the settings
 * file. The fixture's two callbacks collect lines and failures in vectors that grow over
 * successive saves, so a test that saves again either clears them or expects the sum. A save can
 * succeed as a whole while one file fails, which is why outcome and allWritten are checked
 * separately.
 */
#include "storage/JVResultFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/Errors.h"
#include "storage/FilePathCheck.h"
#include "storage/SettingsProfiles.h"

using namespace sunvexa;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

// A sweep as the engine returns it; with figures when `figures` (an undetermined
// series resistance, stored as the integer 0).
SweepRecord sweep(const QString& label, const std::vector<double>& v, const std::vector<double>& j,
                  bool figures = true) {
    SweepRecord m{SweepLabel::parse(label), makeSeries(v), makeSeries(j), std::nullopt, std::nullopt};
    // The nine figures follow the metrics file's columns after "Pixel": 2.4 falls under PCE,
    // 1500.0 under R Shunt. The undetermined last one is printed as 0, not 0.0.
    if (figures)
        m.figures =
            MetricMap{{2.4, true}, {33.5, true},   {-0.02, true},  {0.358, true},         {0.0024, true},
                      {0.2, true}, {-0.012, true}, {1500.0, true}, Figure::undetermined()};
    return m;
}

// The two lists run in parallel: entry i of each makes row i of the light and temperature file.
TempLightRecord lightTemp(QVector<QVariant> light, QVector<QVariant> temp) {
    TempLightRecord r;
    r.light = std::move(light);
    r.temp = std::move(temp);
    return r;
}

// The panels' initial values, with the save folder and label given.
SettingsRecord panelRecord(const QString& folder, const QString& label,
                           std::vector<long long> pixels = {1, 2, 3, 4}) {
    // The value types matter, since doubles are printed as 1.0 while the integer switches turn
    // into words such as False or Automated. Tests copy this record and change or empty a section
    // to get a different run.
    SettingsRecord r;
    auto& system = r.section(QStringLiteral("SYSTEM"));
    system.set(QStringLiteral("address"), QStringLiteral("COM3"));
    system.set(QStringLiteral("smu_no"), 0LL);
    system.set(QStringLiteral("i_range"), 0LL);
    // The settings file shows this 5 as a sampling rate of 4096, not as the number kept here.
    system.set(QStringLiteral("osr"), 5LL);
    auto& jv = r.section(QStringLiteral("JV"));
    jv.set(QStringLiteral("start_v"), -1.0);
    jv.set(QStringLiteral("end_v"), 1.0);
    jv.set(QStringLiteral("inc_v"), 0.1);
    jv.set(QStringLiteral("settle_time"), 0.0);
    jv.set(QStringLiteral("illumination"), 100.0);
    jv.set(QStringLiteral("hysteresis"), 0LL);
    jv.set(QStringLiteral("shutter"), 0LL);
    auto& device = r.section(QStringLiteral("DEVICE"));
    device.set(QStringLiteral("switching"), 0LL);
    device.set(QStringLiteral("pixel_list"), std::move(pixels));
    device.set(QStringLiteral("pixel_area"), 1.0);
    device.set(QStringLiteral("inverted"), 0LL);
    auto& save = r.section(QStringLiteral("SAVE"));
    save.set(QStringLiteral("auto_save"), 1LL);
    save.set(QStringLiteral("directory"), folder);
    save.set(QStringLiteral("device"), label);
    return r;
}

// One message to the user; error marks the ones shown in red.
struct Line {
    QString text;
    bool error;
};

class JVFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The callbacks use members declared further down, which don't exist yet while files is built
    // and are gone before it is destroyed. They may therefore be called only in between, as
    // saveData does.
    JVResultFiles files{[this](const QString& t, bool e) {
                            lines.push_back({t, e});
                        },
                        [this](const CapturedFailure& f) { logged.push_back(f); }};
    QTemporaryDir dir;
    std::vector<Line> lines;
    std::vector<CapturedFailure> logged;

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList redLines() const {
        QStringList red;
        for (const auto& l : lines)
            if (l.error) red << l.text;
        return red;
    }
};

}  // namespace

TEST_F(JVFiles, OneSweepGivesTheFourFilesWithTheirLayouts) {
    const SettingsRecord record = panelRecord(dir.path(), QStringLiteral("Cell A"));
    MeasuredRun result;
    result.lightTemp = lightTemp({50000.0, 50010.5}, {25.0, 25.25});
    result.put(sweep("1", {-0.2, -0.1, 0.0}, {-0.02, -0.021, -0.02}));

    // The same record serves as save fields and as run settings here. The hysteresis test tells
    // the two apart.
    EXPECT_EQ(files.saveData(result, record, &record), JVResultFiles::Outcome::Saved);

    // Each sweep takes two columns, with its pixel name over the first and nothing over the
    // second.
    EXPECT_EQ(readAll(path("Cell A J-V Data.csv")),
              "Pixel 1,\r\nV (V),J (A/cm^2)\r\n-0.2,-0.02\r\n-0.1,-0.021\r\n0.0,-0.02\r\n");
    EXPECT_EQ(readAll(path("Cell A Light Temperature Data.csv")),
              "Light (lx),Temperature (C)\r\n50000.0,25.0\r\n50010.5,25.25\r\n");
    EXPECT_EQ(readAll(path("Cell A Metrics.csv")),
              "Pixel,PCE (%),FF (%),Jsc (A.cm^-2),Voc (V),Maximum Power (W),Vmp (V),Jmp (A.cm^-2),"
              "R Shunt (Ohm.cm^2),R Series (Ohm.cm^2)\r\n"
              "Pixel 1,2.4,33.5,-0.02,0.358,0.0024,0.2,-0.012,1500.0,0\r\n");
    // The temporary folder starts empty, so the Settings subfolder must have been made by the save
    // itself.
    EXPECT_EQ(readAll(path("Settings/Cell A J-V Settings.csv")),
              "Current Range,0\r\nSampling Rate,4096\r\nStart Voltage (V),-1.0\r\nEnd Voltage (V),1.0\r\n"
              "Voltage Increment (V),0.1\r\nSettle Time (s),0.0\r\nIllumination (mW/cm^-2),100.0\r\n"
              "Hysteresis I-V,False\r\nPixel Switching,Automated\r\nPixels to Measure,\"[1, 2, 3, 4]\"\r\n"
              "Pixel Area (cm^2),1.0\r\nInverted Device,False\r\n");
    // Four files give a single line, not one each.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, QStringLiteral("Data saved to ") + dir.path());
    EXPECT_FALSE(lines[0].error);
    // The save takes the light and temperature record out of the run once it is written, so a
    // further save doesn't write it again.
    EXPECT_FALSE(result.lightTemp.has_value());
    EXPECT_TRUE(logged.empty());
}

TEST_F(JVFiles, HysteresisKeepsMeasuringOrderAndSecondSaveIsNumbered) {
    const SettingsRecord record = panelRecord(dir.path(), QStringLiteral("Cell A"));
    // Differs from record in three settings. The True, Manual and True expected below can only
    // come from this copy, as record holds 0 for all three.
    SettingsRecord run = record;
    run.section(QStringLiteral("JV")).set(QStringLiteral("hysteresis"), 1LL);
    run.section(QStringLiteral("DEVICE")).set(QStringLiteral("switching"), 2LL);
    run.section(QStringLiteral("DEVICE")).set(QStringLiteral("inverted"), 1LL);
    MeasuredRun result;
    result.lightTemp = lightTemp({1.0}, {2.0});
    // The order of the put calls must become the order of the J-V columns and the metrics rows,
    // each reverse sweep right after its forward one.
    for (const char* label : {"1", "1 Reverse", "2", "2 Reverse"})
        result.put(sweep(QString::fromLatin1(label), {0.0, 0.1}, {-0.02, -0.01}));

    ASSERT_EQ(files.saveData(result, record, &run), JVResultFiles::Outcome::Saved);
    ASSERT_EQ(files.saveData(result, record, &run), JVResultFiles::Outcome::Saved);

    EXPECT_TRUE(readAll(path("Cell A J-V Data.csv"))
                    .startsWith("Pixel 1,,Pixel 1 Reverse,,Pixel 2,,Pixel 2 Reverse,\r\n"));
    // The check above has shown that the first file has content. Without it, two missing files
    // would compare equal through the marker.
    EXPECT_EQ(readAll(path("Cell A J-V Data (2).csv")), readAll(path("Cell A J-V Data.csv")));
    const QList<QByteArray> metrics = readAll(path("Cell A Metrics (2).csv")).split('\n');
    ASSERT_EQ(metrics.size(), 6);  // header, four sweeps, the empty tail after the last CR LF
    EXPECT_TRUE(metrics[1].startsWith("Pixel 1,"));
    EXPECT_TRUE(metrics[2].startsWith("Pixel 1 Reverse,"));
    EXPECT_TRUE(metrics[3].startsWith("Pixel 2,"));
    EXPECT_TRUE(metrics[4].startsWith("Pixel 2 Reverse,"));
    const QByteArray settings = readAll(path("Settings/Cell A J-V Settings (2).csv"));
    EXPECT_TRUE(settings.contains("Hysteresis I-V,True\r\n"));
    EXPECT_TRUE(settings.contains("Pixel Switching,Manual\r\n"));
    EXPECT_TRUE(settings.contains("Inverted Device,True\r\n"));
    // The light and temperature record is written once only.
    EXPECT_TRUE(QFile::exists(path("Cell A Light Temperature Data.csv")));
    EXPECT_FALSE(QFile::exists(path("Cell A Light Temperature Data (2).csv")));
    EXPECT_TRUE(redLines().isEmpty());
}

// A run ended early keeps every point; the figures file has the completed sweeps only,
// and no failure is reported for the sweeps that have none.
TEST_F(JVFiles, StoppedRunWritesAllPointsAndTheCompletedSweepsFigures) {
    const SettingsRecord record = panelRecord(dir.path(), QStringLiteral("Cell B"));
    MeasuredRun result;
    result.put(sweep("1", {0.0, 0.1, 0.2}, {-0.02, -0.01, 0.0}));
    // Stopped after one point, so it has data but no figures. Its columns are padded to the three
    // rows of pixel 1.
    result.put(sweep("2", {0.0}, {-0.03}, false));
    result.put(sweep("3", {}, {}, false));  // failed on the port

    EXPECT_EQ(files.saveData(result, record, &record), JVResultFiles::Outcome::Saved);

    // Pixel 3 has no points yet keeps its headings and two empty columns, so the row for 0.1 ends
    // in four bare commas.
    EXPECT_EQ(readAll(path("Cell B J-V Data.csv")),
              "Pixel 1,,Pixel 2,,Pixel 3,\r\nV (V),J (A/cm^2),V (V),J (A/cm^2),V (V),J (A/cm^2)\r\n"
              "0.0,-0.02,0.0,-0.03,,\r\n0.1,-0.01,,,,\r\n0.2,0.0,,,,\r\n");
    const QByteArray metrics = readAll(path("Cell B Metrics.csv"));
    EXPECT_TRUE(metrics.startsWith("Pixel,PCE (%)")) << metrics.constData();
    // Two line ends mean the header and one row: the sweeps without figures leave no empty rows
    // behind.
    EXPECT_EQ(metrics.count("\r\n"), 2) << metrics.constData();
    EXPECT_TRUE(metrics.contains("\r\nPixel 1,")) << metrics.constData();
    EXPECT_TRUE(QFile::exists(path("Settings/Cell B J-V Settings.csv")));
    EXPECT_TRUE(redLines().isEmpty());
    EXPECT_TRUE(files.allWritten());
    EXPECT_EQ(lines.back().text, QStringLiteral("Data saved to ") + dir.path());
    EXPECT_TRUE(logged.empty());

    // A failed file: the others are written, the failure is red, and "Data saved to" is
    // not said.
    lines.clear();
    logged.clear();
    SettingsRecord brokenRun = record;  // a kept record the settings file cannot be made from
    // Emptying the section takes away keys the settings file needs, such as pixel_list, while the
    // folder and label still come from the intact record.
    brokenRun.setSection(QStringLiteral("DEVICE"), SettingsSection{});
    // The outcome stays Saved although one file failed, so only allWritten tells a caller that
    // something is missing.
    EXPECT_EQ(files.saveData(result, record, &brokenRun), JVResultFiles::Outcome::Saved);
    EXPECT_FALSE(files.allWritten());
    EXPECT_EQ(redLines(), QStringList{savingSettingsErrorMessage()});
    for (const auto& line : lines) EXPECT_FALSE(line.text.startsWith(QStringLiteral("Data saved to")));
    EXPECT_EQ(logged.size(), 1u);
    // The number 2 shows that this save wrote its own metrics file despite the failure.
    EXPECT_TRUE(QFile::exists(path("Cell B Metrics (2).csv")));
    EXPECT_TRUE(JVResultFiles::savingDataErrorMessage().contains(QStringLiteral(">log file</a>")));
}

TEST_F(JVFiles, RefusedSavesWriteNothing) {
    struct Case {
        const char* name;
        QString folder;
        QString label;
        QString message;
        JVResultFiles::Outcome outcome;
    };
    const QString missing = dir.filePath(QStringLiteral("no such folder"));
    // The order of checks shows in the outcomes: empty fields and a bad label are refused as
    // fields, and only a well-formed folder that doesn't exist is refused as a path. The label's
    // message is compared in HTML-escaped form, as the lines can carry markup such as the log file
    // link.
    const std::vector<Case> cases = {
        {"both empty", "", "", "No save directory or device label entered",
         JVResultFiles::Outcome::FieldsRefused},
        {"no folder", "", "Cell", "No save directory entered", JVResultFiles::Outcome::FieldsRefused},
        {"no label", dir.path(), "", "No device label entered", JVResultFiles::Outcome::FieldsRefused},
        {"label leaving the folder", dir.path(), "../Cell", INVALID_FILE_NAME_MESSAGE.toHtmlEscaped(),
         JVResultFiles::Outcome::FieldsRefused},
        {"folder missing", missing, "Cell", "Save directory does not exist",
         JVResultFiles::Outcome::PathRefused},
    };
    for (const Case& c : cases) {
        lines.clear();
        logged.clear();
        const SettingsRecord record = panelRecord(c.folder, c.label);
        MeasuredRun result;
        // Even an empty record must survive the refusal, so that a later save with corrected
        // fields can still write it.
        result.lightTemp = TempLightRecord();
        result.put(sweep("1", {0.0}, {0.0}));
        EXPECT_EQ(files.saveData(result, record, &record), c.outcome) << c.name;
        EXPECT_EQ(redLines(), QStringList{c.message}) << c.name;
        EXPECT_EQ(logged.size(), 1u) << c.name;
        EXPECT_TRUE(result.lightTemp.has_value()) << c.name;
    }
    // Covers all five cases at once: no data file, no Settings subfolder, and the missing folder
    // not created either. An absent directory would also list nothing, hence the check after it
    // that the folder is still there.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(QDir(dir.path()).exists());

    lines.clear();
    // The fields are valid this time, so the lack of sweeps alone must stop the save.
    MeasuredRun empty;
    const SettingsRecord record = panelRecord(dir.path(), QStringLiteral("Cell"));
    EXPECT_EQ(files.saveData(empty, record, &record), JVResultFiles::Outcome::NoData);
    EXPECT_EQ(redLines(), QStringList{QStringLiteral("No data to save")});
}

TEST_F(JVFiles, SettingsFileFailuresGiveTheSettingsMessage) {
    const SettingsRecord record = panelRecord(dir.path(), QStringLiteral("Cell C"));
    MeasuredRun result;
    result.put(sweep("1", {0.0}, {0.0}));

    // No run kept by the engine, then a kept record missing a key.
    EXPECT_EQ(files.saveData(result, record, nullptr), JVResultFiles::Outcome::Saved);
    SettingsRecord broken = record;
    broken.setSection(QStringLiteral("DEVICE"), SettingsSection{});
    EXPECT_EQ(files.saveData(result, record, &broken), JVResultFiles::Outcome::Saved);
    // Nothing is cleared between the two saves, so each adds its own copy of the message.
    EXPECT_EQ(redLines(), (QStringList{savingSettingsErrorMessage(), savingSettingsErrorMessage()}));
    // A failed settings file must not leave a partial one behind. The list is also empty if the
    // subfolder doesn't exist, so the test accepts either.
    EXPECT_TRUE(QDir(path("Settings")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFile::exists(path("Cell C J-V Data (2).csv")));
}
