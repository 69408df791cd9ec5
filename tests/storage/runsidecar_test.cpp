// The run record beside the result files: every mode and every ending validates against
// the schema in the repository; names, units, values, relative file paths, times with
// their offset; numbering instead of overwriting; a folder that cannot take it.
#include "storage/RunSidecar.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include "models/RunOutcome.h"
#include "storage/JVResultFiles.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/StabilisedResultFiles.h"
#include "support/file_support.h"
#include "support/model_fakes.h"
#include "support/mppt_fakes.h"
#include "support/sidecar_support.h"

using namespace sunvexa;

namespace {

// Each test gets its own folder, writer and message lists. sidecar() fills in what the modes have
// in common, leaving the tests to set the ending, the saving history and whatever else they vary.
class Sidecars : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A sidecar of `mode` whose record saves into the temporary folder as "Cell A".
    RunSidecar sidecar(const QString& mode, SettingsRecord record, ColumnTable settings) {
        // `record` is the function's own copy, so the caller's record keeps its folder and label.
        record.section("SAVE").set("directory", dir.path());
        record.section("SAVE").set("device", QString("Cell A"));
        RunSidecar s;
        s.mode = mode;
        s.record = std::move(record);
        s.settings = std::move(settings);
        // The 250 ms give the start a fractional part for the written time to carry, and the end
        // is exactly one hour later.
        s.started = QDateTime(QDate(2024, 5, 17), QTime(14, 3, 9, 250));
        s.ended = s.started.addSecs(3600);
        s.address = QStringLiteral("127.0.0.1");
        // Full paths, for files that are only named here and not created. The written record must
        // give them relative to the save folder.
        s.files = QStringList{dir.filePath("Cell A J-V Data.csv"),
                              dir.filePath("Settings/Cell A J-V Settings.csv")};
        return s;
    }

    // Errors go to `red` and other messages to `plain`, while each captured failure only raises
    // `logged`.
    ResultFileWriter writer{[this](const QString& t, bool e) { (e ? red : plain) << t; },
                            [this](const CapturedFailure&) { ++logged; }};
    QTemporaryDir dir;
    QStringList red, plain;
    int logged = 0;
};

}  // namespace

TEST(SidecarUnits, NamesSplitFromTheirUnits) {
    // An empty unit means none was found. Brackets count as a unit only at the end, so "Hold (V)
    // Mode" stays whole.
    const struct {
        const char* header;
        const char* name;
        const char* unit;
    } cases[] = {
        {"Voltage (V)", "Voltage", "V"},           {"Illumination (mW/cm^-2)", "Illumination", "mW/cm^-2"},
        {"Duration (Hours)", "Duration", "Hours"}, {"Current Range", "Current Range", ""},
        {"Hold (V) Mode", "Hold (V) Mode", ""},
    };
    for (const auto& c : cases) {
        const auto [name, unit] = splitUnit(QString::fromUtf8(c.header));
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.header;
        EXPECT_EQ(unit, QString::fromUtf8(c.unit)) << c.header;
    }
}

TEST(SidecarTimes, LocalTimeCarriesItsOffsetAndNamesTheSameInstant) {
    // A winter and a summer date cover both offsets where the local zone changes its clocks. The
    // UTC time must also be written with a numeric offset, as the pattern does not accept "Z".
    for (const QDateTime& time : {QDateTime(QDate(2024, 1, 15), QTime(8, 0, 0, 5)),
                                  QDateTime(QDate(2024, 7, 15), QTime(23, 59, 59, 999)),
                                  QDateTime(QDate(2024, 3, 1), QTime(1, 2, 3), Qt::UTC)}) {
        const QString text = isoTime(time);
        EXPECT_TRUE(
            QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$")
                .match(text)
                .hasMatch())
            << text.toStdString();
        // Reading the text back must give the same millisecond, so an offset that did not fit the
        // written clock time would fail.
        EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(),
                  time.toMSecsSinceEpoch())
            << text.toStdString();
    }
}

TEST_F(Sidecars, EveryModeAndEndingValidatesAgainstTheSchema) {
    const SettingsRecord jv = testsupport::jvRecord();
    const SettingsRecord life = testsupport::lifetimeRecord();
    const SettingsRecord stab = testsupport::stabilisedRecord();
    const SettingsRecord mppt = testsupport::mpptRecord();
    // The settings rows come from each mode's own result files class, so the schema is tried
    // against the rows those classes really produce.
    const std::vector<RunSidecar> modes = {
        sidecar(SIDECAR_CHARACTERISATION, jv, JVResultFiles::settingsColumns(jv)),
        sidecar(SIDECAR_LIFETIME, life, LifetimeResultFiles::settingsColumns(life)),
        sidecar(SIDECAR_STABILISED, stab, StabilisedResultFiles::settingsColumns(stab)),
        sidecar(SIDECAR_MAX_POWER_POINT, mppt, MaxPowerPointResultFiles::settingsColumns(mppt)),
    };
    models::RunOutcome fault = models::RunOutcome::fault(QStringLiteral("Error communicating with system"));
    fault.cause = QStringLiteral("No reply within 10 s");
    // Riding through drop-outs: two gaps and the run completed, or one it ended in.
    models::RunOutcome withGaps = models::RunOutcome::completed();
    // The second gap has no cause, which shows in the message below as empty brackets at its end.
    withGaps.gaps = {{3600.0, 3900.5, QStringLiteral("No reply within 10 s")}, {7200.0, 7260.0, QString()}};
    fault.gaps = {{9000.0, 9600.0, QStringLiteral("No reply within 10 s")}};
    // The order matters for the indexes used later: with four endings per mode, written[0] is
    // completed, [1] stopped, [2] fault and [15] the last mode with gaps.
    const std::vector<models::RunOutcome> endings = {models::RunOutcome::completed(),
                                                     models::RunOutcome::stopped(), fault, withGaps};
    QStringList written;
    // `s` is a copy, so modes[0] is still untouched when the running record is made from it.
    // Within one mode, though, `s` is reused for all four endings, so each round must set or reset
    // every field that varies.
    for (RunSidecar s : modes) {
        for (const models::RunOutcome& ending : endings) {
            s.setEnding(ending);
            // The run with gaps also counts as completed and gets the serial number. Stopped and
            // fault have none, and only stopped has a riser id.
            s.serialNumber = ending.isCompleted() ? std::optional<long long>(7) : std::nullopt;
            s.riserId = ending.isStopped() ? std::optional<long long>(3) : std::nullopt;
            // Saving that went wrong: passes written late (stopped), never written (fault).
            s.saving = SaveHistory();
            if (!ending.isCompleted()) {
                const QDateTime now = QDateTime::currentDateTime();
                // The second value is the time of writing: stopped has a valid one, while the
                // fault's is invalid and must become null in the record.
                s.saving.late.push_back({now, ending.isStopped() ? now : QDateTime(), 2, {2, 3}});
                s.saving.rewritten = QStringList{dir.filePath("Cell A Pixel 1.csv")};
                s.saving.complete = ending.isStopped();
                // A pass's J-V file that had left memory and then vanished (fault only).
                if (!ending.isStopped())
                    s.saving.lost = QStringList{dir.filePath("J-V Data/p1 J-V Data.csv")};
            }
            written << s.write(writer);
            // Fatal, because the checks below pick records by index and would read the wrong ones
            // if a write had failed.
            ASSERT_FALSE(written.last().isEmpty()) << red.join('\n').toStdString();
        }
    }
    EXPECT_TRUE(red.isEmpty());
    // Never overwritten: the sixteen records are "Cell A Run.json", "... (2)", ...
    EXPECT_EQ(written.first(), dir.filePath("Cell A Run.json"));
    // Four modes with four endings each make sixteen records, the first without a number and the
    // last with (16).
    EXPECT_EQ(written.last(), dir.filePath("Cell A Run (16).json"));
    // The record made at the start of a run, naming its journal.
    RunSidecar running = modes[0];
    // Set directly instead of through setEnding, since a run still going has no outcome to give
    // it.
    running.ending = RunSidecar::Ending::Running;
    running.journal = dir.filePath("Cell A Run Journal.jsonl");
    written << running.write(writer);
    // Validates all seventeen files, the running record included.
    test::expectValidSidecars(written);

    const QJsonObject gapped = test::readSidecar(written[15]);
    EXPECT_EQ(gapped["ending"].toObject()["status"].toString(), "completed with gaps");
    EXPECT_EQ(gapped["ending"].toObject()["message"].toString(),
              "2 gaps: 3600.0 s to 3900.5 s (No reply within 10 s); 7200.0 s to 7260.0 s ()");
    EXPECT_EQ(gapped["ending"].toObject()["gaps"].toArray().size(), 2);
    EXPECT_EQ(test::readSidecar(written[2])["ending"].toObject()["gaps"].toArray().size(), 1);
    // The journal was given as a full path and is stored relative to the save folder, like the
    // result files.
    EXPECT_EQ(test::readSidecar(written.last())["journal"].toString(), "Cell A Run Journal.jsonl");

    const QJsonObject faulted = test::readSidecar(written[2]);
    EXPECT_EQ(faulted["ending"].toObject()["status"].toString(), "fault");
    // The outcome's text and its cause are joined, with the cause in brackets.
    EXPECT_EQ(faulted["ending"].toObject()["message"].toString(),
              "Error communicating with system (No reply within 10 s)");
    EXPECT_TRUE(test::readSidecar(written[1])["ending"].toObject()["message"].isNull());
    EXPECT_EQ(test::readSidecar(written[1])["riser_id"].toInt(), 3);
    EXPECT_TRUE(faulted["instrument"].toObject()["serial_number"].isNull());
    // With a clear history the whole section is left out, not written with empty lists.
    EXPECT_FALSE(test::readSidecar(written[0]).contains("saving"));  // nothing went wrong
    const QJsonObject saving = faulted["saving"].toObject();
    // The default of true makes a missing "complete" fail here instead of passing as false.
    EXPECT_FALSE(saving["complete"].toBool(true));
    EXPECT_TRUE(saving["late"].toArray()[0].toObject()["written"].isNull());
    EXPECT_EQ(saving["rewritten"].toArray(), QJsonArray({"Cell A Pixel 1.csv"}));
    EXPECT_EQ(saving["lost"].toArray(), QJsonArray({"J-V Data/p1 J-V Data.csv"}));
    // The stopped run lost nothing, so the key is absent even though its "saving" section exists.
    EXPECT_FALSE(test::readSidecar(written[1])["saving"].toObject().contains("lost"));
    EXPECT_EQ(faulted["files"].toArray(),
              QJsonArray({"Cell A J-V Data.csv", "Settings/Cell A J-V Settings.csv"}));
}

TEST_F(Sidecars, SettingsKeepTheirUnitsAndNativeValues) {
    const SettingsRecord stab = testsupport::stabilisedRecord();
    RunSidecar s = sidecar(SIDECAR_STABILISED, stab, StabilisedResultFiles::settingsColumns(stab));
    // Built in memory without the writer, so this test touches no files.
    const QJsonObject doc = s.toJson();
    const QJsonArray rows = doc["settings"].toArray();
    ASSERT_EQ(rows.size(), 9);
    // Rows keep the order of the settings columns, so a column added or moved there changes these
    // indexes.
    const QJsonObject voltage = rows[2].toObject();
    EXPECT_EQ(voltage["name"].toString(), "Voltage");
    EXPECT_EQ(voltage["unit"].toString(), "V");
    // Compared as a number with the record's own value, so the setting must not have been turned
    // into text on its way.
    EXPECT_EQ(voltage["value"].toDouble(), stab.section("STABILISED").toDouble("voltage"));
    EXPECT_TRUE(rows[0].toObject()["unit"].isNull());    // "Current Range"
    EXPECT_TRUE(rows[6].toObject()["value"].isArray());  // the pixels, a list of numbers
    EXPECT_EQ(doc["record"].toObject()["SAVE"].toObject()["device"].toString(), "Cell A");
    EXPECT_EQ(doc["device_label"].toString(), "Cell A");

    // A row's unit is its quantity's: none for a hold mode given by name, mW/cm^2 for the
    // illumination the settings files head "mW/cm^-2".
    const auto row = [](const QJsonObject& doc, const char* name) {
        // Returns the first row with that name. If there is none, the empty object's value reads
        // as an empty string, which fails the text comparisons below.
        for (const QJsonValue& r : doc["settings"].toArray())
            if (r.toObject()["name"].toString() == QLatin1String(name)) return r.toObject();
        return QJsonObject();
    };
    const SettingsRecord life = testsupport::lifetimeRecord();
    const QJsonObject lifeDoc =
        sidecar(SIDECAR_LIFETIME, life, LifetimeResultFiles::settingsColumns(life)).toJson();
    // The hold voltage is a word here, not a number, so the "(V)" of its heading must not be
    // carried over as a unit.
    EXPECT_EQ(row(lifeDoc, "Hold Voltage")["value"].toString(), "Maximum Power");
    EXPECT_TRUE(row(lifeDoc, "Hold Voltage")["unit"].isNull());
    const SettingsRecord jv = testsupport::jvRecord();
    const QJsonObject jvDoc =
        sidecar(SIDECAR_CHARACTERISATION, jv, JVResultFiles::settingsColumns(jv)).toJson();
    EXPECT_EQ(row(jvDoc, "Illumination")["unit"].toString(), "mW/cm^2");
}

TEST_F(Sidecars, AFolderThatCannotTakeItIsReportedAndNothingThrows) {
    const SettingsRecord jv = testsupport::jvRecord();
    RunSidecar s = sidecar(SIDECAR_CHARACTERISATION, jv, JVResultFiles::settingsColumns(jv));
    // Overrides where the record goes, while the saved settings still name the existing folder, so
    // the failure comes from this folder alone.
    s.folder = dir.filePath("missing");
    // An empty path is how write() reports failure; the reason goes through the writer's
    // callbacks, once as a message and once as a captured failure.
    EXPECT_TRUE(s.write(writer).isEmpty());
    ASSERT_EQ(red.size(), 1);
    EXPECT_EQ(logged, 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/Cell A Run.json")));
}
