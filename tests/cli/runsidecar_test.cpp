// The run record of every "run" command: a completed, a stopped (Ctrl+C) and a faulted
// run (the instrument's channel fails mid-run) each leave "Cell Run.json" beside their
// files, valid against the schema, naming files that exist and saying how the run ended.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "base/Errors.h"
#include "storage/JVDataReader.h"
#include "storage/ProfileRestore.h"
#include "storage/RunDetails.h"
#include "support/cli_support.h"
#include "support/sidecar_support.h"

using namespace clitest;
using sunvexa::TextRecord;
using sunvexa::TextSection;

namespace {

// Fails the channel, as a lost connection does, when the n-th command holding `match` is
// sent.
kestrune::ConnectionOpener failAtCommand(kestrune::ConnectionOpener inner, const QString& match, int n) {
    auto count = std::make_shared<std::atomic<int>>(0);
    struct Failing : kestrune::Connection {
        std::unique_ptr<kestrune::Connection> c;
        std::shared_ptr<std::atomic<int>> count;
        QString match;
        int n = 0;
        QString read(bool wait) override { return c->read(wait); }
        void close() override { c->close(); }
        void write(const QString& cmd) override {
            if (cmd.contains(match) && ++*count == n) throw sunvexa::CommunicationError("connection lost");
            c->write(cmd);
        }
    };
    return [=](const QString& address, int port) -> std::unique_ptr<kestrune::Connection> {
        auto failing = std::make_unique<Failing>();
        failing->c = inner(address, port);
        failing->count = count;
        failing->match = match;
        failing->n = n;
        return failing;
    };
}

struct Mode {
    const char* command;
    std::function<QString(const QString& path, const QString& folder)> profile;
    const char* reading;  // the command counted for the stop and the fault
    int at;               // how many of them go before
};

std::vector<Mode> modes() {
    return {
        {"characterisation",
         [](const QString& p, const QString& f) {
             return writeProfile(p, f,
                                 [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[1, 2]"); });
         },
         "oneshot", 5},
        {"lifetime",
         [](const QString& p, const QString& f) {
             return writeProfile(p, f, [](TextRecord& t) {
                 t.section("DEVICE").set("pixel_list", "[1]");
                 t.section("LIFETIME").set("duration", "0.34");
                 t.section("LIFETIME").set("interval", "10.0");
             });
         },
         "oneshot", 5},
        {"stabilised",
         [](const QString& p, const QString& f) {
             return writeProfile(p, f, sunvexa::ProfileRestore::defaultStabilisedRecord(),
                                 [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[1]"); });
         },
         "smu1 measure", 2},
        {"max-power-point",
         [](const QString& p, const QString& f) {
             return writeMaxPowerPointProfile(p, f, [](TextRecord& t) {
                 t.section("DEVICE").set("pixel", "3");
                 t.section("MPPT").set("duration", "0.01");
             });
         },
         "oneshot", 20},
    };
}

class RunSidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        sunvexa::cli::clearAbort();
    }
    void TearDown() override { sunvexa::cli::clearAbort(); }
};

}  // namespace

TEST_F(RunSidecarTest, CompletedStoppedAndFaultedRunsOfEveryModeLeaveAValidRecord) {
    // Every record is kept until the end and checked against the schema in one call.
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    QStringList records;
    int withFigures = 0;
    for (const Mode& mode : modes()) {
        for (const QString ending : {"completed", "stopped", "fault"}) {
            SCOPED_TRACE(std::string(mode.command) + " " + ending.toStdString());
            sunvexa::cli::clearAbort();  // the stopped run's request
            dirs.push_back(std::make_unique<QTemporaryDir>());
            QTemporaryDir& dir = *dirs.back();
            ASSERT_TRUE(dir.isValid());
            SimBench sim;
            kestrune::InstrumentContext ctx = sim.context;
            AbortAfterReadings abort;
            abort.match = QString::fromUtf8(mode.reading);
            if (ending == "stopped") ctx.opener = abort.wrap(sim.context.opener, mode.at);
            if (ending == "fault") ctx.opener = failAtCommand(sim.context.opener, abort.match, mode.at);
            const QString profile = mode.profile(dir.filePath("p.ini"), dir.path());
            const Outcome o =
                run({"run", mode.command, "--profile", profile, "--address", "127.0.0.1", "--yes"}, ctx);
            // A lifetime run outlives a pass lost to the channel: it completes, with faults.
            const bool goesOn = mode.command == std::string("lifetime") && ending == "fault";
            EXPECT_EQ(o.status, ending == "completed" ? 0
                                : ending == "stopped" ? 130
                                                      : 1)
                << o.err.toStdString();

            const QString path = dir.filePath("Cell Run.json");
            ASSERT_TRUE(QFileInfo::exists(path)) << o.out.toStdString() << o.err.toStdString();
            records << path;
            const QJsonObject doc = sunvexa::test::readSidecar(path);
            EXPECT_EQ(doc["mode"].toString(), mode.command);
            EXPECT_EQ(doc["ending"].toObject()["status"].toString(),
                      goesOn ? "completed with faults" : ending);
            if (goesOn) {
                const QJsonArray passes = doc["ending"].toObject()["faulted_passes"].toArray();
                ASSERT_EQ(passes.size(), 1);
                EXPECT_GT(passes[0].toObject()["time"].toDouble(), 0.0);  // the first pass, after the set-up
                EXPECT_TRUE(
                    passes[0].toObject()["message"].toString().startsWith("Error communicating with system"));
                EXPECT_TRUE(
                    o.err.contains("Measurement completed with faults: 1 pass ended early: at 2.1 s, Error "
                                   "communicating with system. (connection lost)"))
                    << o.err.toStdString();
            }
            EXPECT_EQ(doc["instrument"].toObject()["address"].toString(), "127.0.0.1");
            if (doc.contains("stability")) ++withFigures;
            const QJsonArray files = doc["files"].toArray();
            EXPECT_GE(files.size(), 2);  // a data file and the settings file at least
            bool settingsFile = false;
            for (const QJsonValue& file : files) {
                EXPECT_TRUE(QFileInfo::exists(dir.filePath(file.toString())))
                    << file.toString().toStdString();
                settingsFile = settingsFile || file.toString().startsWith("Settings/");
            }
            EXPECT_TRUE(settingsFile);
        }
    }
    EXPECT_EQ(records.size(), 12);
    EXPECT_GE(withFigures, 2);  // the completed lifetime and tracking runs carry their stability figures
    sunvexa::test::expectValidSidecars(records);
}

// A fixed range too small for the top of the sweep: the run completes, standard error
// names the points without a reading, the record lists them per sweep (over every pass),
// no result file holds an infinite or undefined figure, and "analyse" of the J-V file
// leaves the listed points out as the run did.
TEST_F(RunSidecarTest, PointsWithoutAReadingAreSaidAndListedInTheRecord) {
    const auto smallRange = [](TextRecord& t) {
        t.section("SYSTEM").set("i_range", "3");
        t.section("JV").set("start_v", "0.0");
        t.section("JV").set("end_v", "2.0");
        t.section("DEVICE").set("pixel_list", "[1]");
        t.section("DEVICE").set("pixel_area", "0.1");
    };
    struct Row {
        const char* command;
        int count;  // 6 points (1.4 to 1.9 V) a sweep
    };
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    QStringList records;
    for (const Row row : {Row{"characterisation", 6}, Row{"lifetime", 12}}) {
        SCOPED_TRACE(row.command);
        dirs.push_back(std::make_unique<QTemporaryDir>());
        QTemporaryDir& dir = *dirs.back();
        SimBench sim;
        const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), [&](TextRecord& t) {
            smallRange(t);
            t.section("LIFETIME").set("duration", "0.2");  // 12 min: two passes, 10 min apart
            t.section("LIFETIME").set("interval", "10.0");
        });
        const Outcome o =
            run({"run", row.command, "--profile", profile, "--address", "127.0.0.1", "--yes"}, sim.context);
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
        EXPECT_TRUE(
            o.err.contains("Pixel 1: 6 points without a reading (out of range or current compliance) at "
                           "1.4, 1.5, 1.6, 1.7, 1.8, 1.9 V"))
            << o.err.toStdString();

        const QString path = dir.filePath("Cell Run.json");
        records << path;
        const QJsonArray unread =
            sunvexa::test::readSidecar(path)["ending"].toObject()["points_without_reading"].toArray();
        ASSERT_EQ(unread.size(), 1);
        EXPECT_EQ(unread[0].toObject()["sweep"].toString(), "1");
        EXPECT_EQ(unread[0].toObject()["count"].toInt(), row.count);
        EXPECT_EQ(unread[0].toObject()["voltages"].toArray().size(), 6);
        for (const QFileInfo& file : QDir(dir.path()).entryInfoList({"*.csv"}, QDir::Files)) {
            const QByteArray text = readAll(file.filePath()).toLower();
            EXPECT_FALSE(text.contains("inf") || text.contains("nan")) << file.fileName().toStdString();
        }
        if (row.count != 6) continue;
        const Outcome a = run({"analyse", dir.filePath("Cell J-V Data.csv"), "--area", "0.1"}, sim.context);
        EXPECT_EQ(a.status, 0) << a.err.toStdString();
        EXPECT_TRUE(a.err.contains("Pixel 1: 6 points without a reading left out (listed in Cell Run.json)"))
            << a.err.toStdString();
        const QStringList analysed = a.out.split("\r\n")[1].split(',');
        const QStringList saved =
            QString::fromUtf8(readAll(dir.filePath("Cell Metrics.csv"))).split("\r\n")[1].split(',');
        ASSERT_EQ(analysed.size(), saved.size());
        for (int k = 1; k < saved.size(); ++k)
            EXPECT_NEAR(analysed[k].toDouble(), saved[k].toDouble(),
                        1e-6 * std::max(1.0, std::abs(saved[k].toDouble())))
                << "column " << k;
    }
    sunvexa::test::expectValidSidecars(records);
}

// A run that ends before any result file was written (here the instrument fails at the
// first light reading) still leaves its record, saying how it ended; a run refused before
// any command leaves none.
TEST_F(RunSidecarTest, ARunEndedBeforeAnyFileStillLeavesItsRecord) {
    QTemporaryDir dir;
    SimBench sim;
    kestrune::InstrumentContext ctx = sim.context;
    ctx.opener = failAtCommand(sim.context.opener, "get lux", 1);
    const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(),
                                         [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[1]"); });
    const Outcome o =
        run({"run", "characterisation", "--profile", profile, "--address", "127.0.0.1", "--yes"}, ctx);
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Cell J-V Data.csv")));
    const QString path = dir.filePath("Cell Run.json");
    ASSERT_TRUE(QFileInfo::exists(path)) << o.err.toStdString();
    const QJsonObject doc = sunvexa::test::readSidecar(path);
    EXPECT_EQ(doc["ending"].toObject()["status"].toString(), "fault");
    EXPECT_TRUE(
        doc["ending"].toObject()["message"].toString().startsWith("Error communicating with system."));
    sunvexa::test::expectValidSidecars({path});

    QTemporaryDir refusedDir;
    const QString refused = writeProfile(refusedDir.filePath("p.ini"), refusedDir.path(),
                                         [](TextRecord& t) { t.section("JV").set("inc_v", "0"); });
    EXPECT_EQ(
        run({"run", "characterisation", "--profile", refused, "--address", "127.0.0.1", "--yes"}, sim.context)
            .status,
        2);
    EXPECT_FALSE(QFileInfo::exists(refusedDir.filePath("Cell Run.json")));
}

// The save folder deleted in the middle of a Characterisation run, whose files are written
// at its end: the results go to a folder of their own under the application's data
// folder, standard error names it, the record is written there and says so, and the run
// does not claim success.
TEST_F(RunSidecarTest, ResultsTheSaveFolderCannotTakeGoToAFallbackFolder) {
    auto work = std::make_unique<QTemporaryDir>();
    const QString folder = work->filePath("results");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString profile = writeProfile(work->filePath("p.ini"), folder,
                                         [](TextRecord& t) { t.section("DEVICE").set("pixel_list", "[1]"); });
    SimBench sim;
    kestrune::InstrumentContext ctx = sim.context;
    const kestrune::ConnectionOpener inner = sim.context.opener;
    auto readings = std::make_shared<int>(0);
    ctx.opener = [inner, readings, folder](const QString& a, int p) {
        if (++*readings == 6) QDir(folder).removeRecursively();  // during the sweep
        return inner(a, p);
    };
    const Outcome o =
        run({"run", "characterisation", "--profile", profile, "--address", "127.0.0.1", "--yes"}, ctx);
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QRegularExpression said("they are saved in (.+) instead\\.");
    const QRegularExpressionMatch match = said.match(o.err);
    ASSERT_TRUE(match.hasMatch()) << o.err.toStdString();
    const QString fallback = match.captured(1);
    EXPECT_TRUE(fallback.contains("Unsaved Results"));
    EXPECT_TRUE(QFileInfo::exists(QDir(fallback).filePath("Cell J-V Data.csv")));
    EXPECT_TRUE(QFileInfo::exists(QDir(fallback).filePath("Settings/Cell J-V Settings.csv")));
    const QString record = QDir(fallback).filePath("Cell Run.json");
    ASSERT_TRUE(QFileInfo::exists(record));
    const QJsonObject doc = sunvexa::test::readSidecar(record);
    EXPECT_EQ(doc["ending"].toObject()["fallback_folder"].toString(), fallback);
    EXPECT_TRUE(doc["files"].toArray().contains(QJsonValue("Cell J-V Data.csv")));
    sunvexa::test::expectValidSidecars({record});
    QDir(fallback).removeRecursively();
}

// The run's conditions in a profile's "RUN DETAILS" section reach the run record
// ("conditions", every key, empty where not given) and the stability summary (a column
// each, after the notes); a key of another name is left out. The same run without the
// section has neither.
TEST_F(RunSidecarTest, RunDetailsOfTheProfileReachTheRecordAndTheSummary) {
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    QStringList records;
    for (const bool withDetails : {true, false}) {
        SCOPED_TRACE(withDetails ? "with details" : "without");
        dirs.push_back(std::make_unique<QTemporaryDir>());
        QTemporaryDir& dir = *dirs.back();
        SimBench sim;
        const QString profile = writeProfile(dir.filePath("p.ini"), dir.path(), [&](TextRecord& t) {
            t.section("DEVICE").set("pixel_list", "[1]");
            t.section("LIFETIME").set("duration", "0.34");
            t.section("LIFETIME").set("interval", "10.0");
            if (!withDetails) return;
            TextSection& details = t.section("RUN DETAILS");
            details.set("light_source", "LED simulator");
            details.set("Atmosphere", "N2");
            details.set("protocol", "ISOS-L-1");
            details.set("operator", "not a condition");
        });
        const Outcome o =
            run({"run", "lifetime", "--profile", profile, "--address", "127.0.0.1", "--yes"}, sim.context);
        ASSERT_EQ(o.status, 0) << o.err.toStdString();
        const QString path = dir.filePath("Cell Run.json");
        records << path;
        const QJsonObject doc = sunvexa::test::readSidecar(path);
        ASSERT_EQ(doc.contains("conditions"), withDetails);
        QFile summaryFile(dir.filePath("Cell Stability Summary.csv"));
        ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
        const QList<QStringList> summary = sunvexa::readCsv(QString::fromUtf8(summaryFile.readAll()));
        ASSERT_GE(summary.size(), 2);
        const QStringList& headers = summary.front();
        const int notes = int(headers.indexOf("Notes"));
        ASSERT_GE(notes, 0);
        if (!withDetails) {
            EXPECT_EQ(notes, headers.size() - 1);
            continue;
        }
        const QJsonObject conditions = doc["conditions"].toObject();
        EXPECT_EQ(conditions.size(), 9);
        EXPECT_EQ(conditions["light_source"].toString(), "LED simulator");
        EXPECT_EQ(conditions["atmosphere"].toString(), "N2");
        EXPECT_EQ(conditions["protocol"].toString(), "ISOS-L-1");
        EXPECT_EQ(conditions["calibration"].toString(), "");
        EXPECT_EQ(headers.mid(notes + 1), sunvexa::RunDetails::labels());
        const QStringList& row = summary.at(1);
        EXPECT_EQ(row.value(notes + 1), "LED simulator");
        EXPECT_EQ(row.value(notes + 5), "N2");
        EXPECT_EQ(row.value(notes + 7), "ISOS-L-1");
    }
    sunvexa::test::expectValidSidecars(records);
}
