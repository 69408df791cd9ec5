// Where a recovery finds a run and puts its files and record: a run without automatic
// saving (its journal in the application's journal folder, its files into a folder of
// their own there), an end-of-run save already on disk when its journal line was lost
// (not written again), and a record kept in the journal folder for files in the save
// folder (the recovered record goes beside them, in the form the schema takes).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "storage/ProfileRestore.h"
#include "support/cli_support.h"
#include "support/file_support.h"
#include "support/sidecar_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

struct PlaceCase {
    const char* mode;
    std::function<sunvexa::SettingsRecord()> defaults;
    std::function<void(TextRecord&)> edit;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.mode; }

using testsupport::filesBelow;

QJsonObject readJson(const QString& path) { return QJsonDocument::fromJson(readAll(path)).object(); }

void writeJson(const QString& path, const QJsonObject& o) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

QString status(const QJsonObject& record) { return record["ending"].toObject()["status"].toString(); }

class RecoverPlacesTest : public ::testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("LOCALAPPDATA", appData.path().toUtf8());
        sunvexa::cli::clearAbort();
        ensureCoreApplication();
    }
    void TearDown() override { qunsetenv("LOCALAPPDATA"); }

    QStringList args(const QString& folder, const std::function<void(TextRecord&)>& more = {}) {
        QDir().mkpath(folder);
        const QString path = folder + ".ini";
        const PlaceCase& c = GetParam();
        writeProfile(path, folder, c.defaults(), [&](TextRecord& t) {
            c.edit(t);
            if (more) more(t);
        });
        return {"run", c.mode, "--profile", path, "--address", "127.0.0.1", "--yes"};
    }

    QTemporaryDir appData;
    QTemporaryDir dir;
};

TEST_P(RecoverPlacesTest, ARunWithoutAutomaticSavingIsRecoveredIntoAFolderOfItsOwn) {
    const auto off = [](TextRecord& t) { t.section("SAVE").set("auto_save", "0"); };
    const QString journals = sunvexa::run::journalFallbackFolder();
    {
        // A run that reaches its end keeps nothing there: its results are the tab's.
        SimBench sim;
        const Outcome o = run(args(dir.filePath("whole"), off), sim.context);
        ASSERT_EQ(o.status, 0) << o.err.toStdString();
        EXPECT_EQ(filesBelow(journals), QStringList());
    }
    const QString folder = dir.filePath("killed");
    const int st = runKilledAtReading(args(folder, off), 4);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    EXPECT_EQ(filesBelow(folder), QStringList());
    const std::vector<sunvexa::run::InterruptedRun> found = sunvexa::run::findInterruptedRuns(journals);
    ASSERT_EQ(found.size(), 1u);
    const int reports = sunvexa::run::readJournal(found[0].journal).reports;
    EXPECT_GT(reports, 0);

    SimBench unused;
    const Outcome o = run({"recover"}, unused.context);  // the journal folder is the default
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QString own = QDir(journals).filePath("Cell " + found[0].started.toString("yyyy-MM-dd_hh-mm-ss"));
    const QStringList written = filesBelow(own);
    EXPECT_FALSE(written.isEmpty());
    const QJsonObject record = readJson(found[0].record);
    EXPECT_EQ(status(record), "interrupted");
    QStringList listed;
    for (const QJsonValue& v : record["files"].toArray())
        listed << QDir(journals).relativeFilePath(QDir(journals).filePath(v.toString()));
    for (const QString& name : written) EXPECT_TRUE(listed.contains(QFileInfo(own).fileName() + "/" + name));
    sunvexa::test::expectValidSidecars({found[0].record});
    EXPECT_TRUE(sunvexa::run::findInterruptedRuns(journals).empty());
}

TEST_P(RecoverPlacesTest, ARecordInTheJournalFolderGoesBesideTheFilesItNames) {
    // As the program leaves a run whose save folder could not take the journal: journal and
    // record in the journal folder, the record naming the files relative to it.
    const QString save = dir.filePath("save");
    const int st = runKilledAtReading(args(save), 6);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    const QString journals = sunvexa::run::journalFallbackFolder();
    const QDir j(journals);
    ASSERT_TRUE(
        QFile::rename(QDir(save).filePath("Cell Run Journal.jsonl"), j.filePath("Cell Run Journal.jsonl")));
    QJsonObject record = readJson(QDir(save).filePath("Cell Run.json"));
    QJsonArray files;
    for (const QJsonValue& v : record["files"].toArray())
        files.append(j.relativeFilePath(QDir(save).filePath(v.toString())));
    record["files"] = files;
    ASSERT_TRUE(QFile::remove(QDir(save).filePath("Cell Run.json")));
    writeJson(j.filePath("Cell Run.json"), record);

    SimBench unused;
    const Outcome o = run({"recover", journals}, unused.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_FALSE(QFile::exists(j.filePath("Cell Run.json")));  // one record, beside the files
    const QString moved = QDir(save).filePath("Cell Run.json");
    const QJsonObject recovered = readJson(moved);
    EXPECT_EQ(status(recovered), "interrupted");
    ASSERT_FALSE(recovered["files"].toArray().isEmpty());
    for (const QJsonValue& v : recovered["files"].toArray())
        EXPECT_TRUE(QFileInfo::exists(QDir(save).filePath(v.toString()))) << v.toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(save).filePath(recovered["journal"].toString())));
    sunvexa::test::expectValidSidecars({moved});
    EXPECT_TRUE(sunvexa::run::findInterruptedRuns(journals).empty());
    EXPECT_TRUE(sunvexa::run::findInterruptedRuns(save).empty());
}

const PlaceCase kCases[] = {
    {"lifetime", &sunvexa::ProfileRestore::defaultLifetimeRecord,
     [](TextRecord& t) {
         t.section("JV").set("start_v", "0.0");
         t.section("JV").set("end_v", "1.0");
         t.section("DEVICE").set("pixel_list", "[1, 2]");
         t.section("LIFETIME").set("duration", "0.2");
         t.section("LIFETIME").set("interval", "5.0");
     }},
    {"stabilised", &sunvexa::ProfileRestore::defaultStabilisedRecord,
     [](TextRecord& t) {
         t.section("STABILISED").set("voltage", "0.5");
         t.section("STABILISED").set("duration", "1.0");
         t.section("STABILISED").set("interval", "5.0");
         t.section("DEVICE").set("pixel_list", "[1, 2]");
     }},
};

INSTANTIATE_TEST_SUITE_P(EachMode, RecoverPlacesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                             return std::string(info.param.mode);
                         });

// The end-of-run save made, its journal line lost (a kill between the two): the files on
// disk are the very files a recovery would write, so none is written again.
class SavedLineLostTest : public RecoverPlacesTest {};

TEST_P(SavedLineLostTest, FilesOfTheSaveAlreadyOnDiskAreNotWrittenAgain) {
    const QString folder = dir.filePath("run");
    {
        SimBench sim;
        const Outcome o = run(args(folder), sim.context);
        ASSERT_EQ(o.status, 0) << o.err.toStdString();
    }
    const QString journal = QDir(folder).filePath("Cell Run Journal.jsonl");
    QList<QByteArray> lines = readAll(journal).split('\n');
    const auto saved = std::find_if(lines.begin(), lines.end(), [](const QByteArray& l) {
        return QJsonDocument::fromJson(l).object()["k"].toString() == "saved";
    });
    ASSERT_NE(saved, lines.end());
    lines.erase(saved, lines.end());
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join('\n') + '\n');
    f.close();
    // The record as it was before the save: still running.
    const QString recordPath = QDir(folder).filePath("Cell Run.json");
    QJsonObject record = readJson(recordPath);
    record["ending"] = QJsonObject{{"status", "running"}};
    record["files"] = QJsonArray();
    record["journal"] = "Cell Run Journal.jsonl";
    writeJson(recordPath, record);
    const QStringList before = filesBelow(folder);

    SimBench unused;
    const Outcome o = run({"recover", folder}, unused.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(filesBelow(folder), before);  // no numbered copies
    const QJsonObject recovered = readJson(recordPath);
    EXPECT_EQ(status(recovered), "interrupted");
    EXPECT_GE(recovered["files"].toArray().size(), 2);
    for (const QJsonValue& v : recovered["files"].toArray()) EXPECT_TRUE(before.contains(v.toString()));
}

const PlaceCase kSaveCases[] = {
    kCases[1],
    {"characterisation", &sunvexa::ProfileRestore::defaultCharacterisationRecord,
     [](TextRecord& t) {
         t.section("JV").set("start_v", "-0.2");
         t.section("JV").set("end_v", "1.0");
         t.section("DEVICE").set("pixel_list", "[1, 2]");
     }},
};

INSTANTIATE_TEST_SUITE_P(EndOfRunSaves, SavedLineLostTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                             return std::string(info.param.mode);
                         });

}  // namespace
