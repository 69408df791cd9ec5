// A drop-out the run rides through, through the command line against the simulated
// instrument on a virtual clock, for each mode that rides through: every file of timed
// rows holds one row marking the gap (its start in the file's own time, the other cells
// empty) where it began, no row inside it; "analyse" counts the marker as a gap, not a
// reading; without a gap the files are those of a run without the option; and a run
// recovered from its journal gets the same files back and a record listing the gaps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "base/TextForms.h"
#include "storage/JVDataReader.h"
#include "storage/ProfileRestore.h"
#include "support/cli_fixture.h"
#include "support/cli_support.h"
#include "support/sidecar_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

struct GapCase {
    const char* mode;
    // The profile's settings (section, key, value) over the tab's initial values.
    std::vector<std::array<const char*, 3>> settings;
    std::pair<double, double> silence;  // seconds from the virtual clock's start
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.mode; }

const GapCase kCases[] = {
    // Passes every 10 minutes for half an hour; the pass due at 10 minutes falls in the gap.
    {"lifetime",
     {{"JV", "end_v", "1.2"},
      {"JV", "inc_v", "0.1"},
      {"JV", "hysteresis", "1"},
      {"DEVICE", "pixel_list", "[1, 2]"},
      {"LIFETIME", "duration", "0.5"},
      {"LIFETIME", "interval", "10.0"},
      {"LIFETIME", "hold_v", "1"}},
     {590.0, 800.0}},
    // Tracking every 5 s for 6 minutes, silent for a minute and a half in the middle.
    {"max-power-point",
     {{"DEVICE", "pixel", "3"},
      {"DEVICE", "pixel_area", "0.0256"},
      {"JV", "end_v", "1.2"},
      {"MPPT", "duration", "0.1"},
      {"MPPT", "interval", "5"},
      {"MPPT", "perturb_v", "20.0"}},
     {150.0, 240.0}},
    // Two pixels held 5 minutes each, a reading every 10 s; the gap falls in pixel 2's hold.
    {"stabilised",
     {{"STABILISED", "voltage", "0.5"},
      {"STABILISED", "duration", "5.0"},
      {"STABILISED", "interval", "10.0"},
      {"DEVICE", "switching", "0"},
      {"DEVICE", "pixel_list", "[1, 2]"}},
     {400.0, 520.0}},
};

// The case's profile in `folder`, from its tab's initial values.
QString writeCaseProfile(const GapCase& c, const QString& folder) {
    const auto edit = [&c](TextRecord& t) {
        for (const auto& [section, key, value] : c.settings) t.section(section).set(key, value);
    };
    const QString path = folder + "/p.ini", mode = c.mode;
    if (mode == "max-power-point") return writeMaxPowerPointProfile(path, folder, edit);
    if (mode == "stabilised")
        return writeProfile(path, folder, sunvexa::ProfileRestore::defaultStabilisedRecord(), edit);
    return writeProfile(path, folder, edit);
}

// The run of a case in `folder`: with the instrument silent over the case's stretch
// (`silent`) and riding through it (`ride`); the exit status.
int runCase(const GapCase& c, const QString& folder, bool silent, bool ride) {
    sim::SimConfig config;
    config.reply_bound = 10.0;
    const double start = sunvexa::VirtualClock().now();
    if (silent) config.silences = {{start + c.silence.first, start + c.silence.second}};
    SimBench sim(config);
    QStringList args{"run",       c.mode,      "--profile", writeCaseProfile(c, folder),
                     "--address", "127.0.0.1", "--yes"};
    if (QString(c.mode) != "stabilised") args.removeLast();  // only the pixel prompts need --yes
    if (ride) args << "--ride-through";
    const Outcome o = run(args, sim.context);
    EXPECT_TRUE(o.status == 0 || o.status == 1) << o.err.toStdString();
    return o.status;
}

// The rows of a CSV file.
QList<QStringList> rowsOf(const QString& path) { return sunvexa::readCsv(QString::fromUtf8(readAll(path))); }

// The result files (not the settings) in the folder, by name, with their bytes.
std::map<QString, QByteArray> dataFiles(const QString& folder) {
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList({"*.csv"}, QDir::Files))
        files[name] = readAll(QDir(folder).filePath(name));
    return files;
}

// One time series of a file: the cells of column `time` and the `width` columns from it,
// row by row after the header rows; checks that exactly one row marks the gap (its time,
// then empty cells), at `markAt` (seconds in the file's time), that every reading before
// it is earlier and every one after it at least `length` later.
void expectOneMarker(const QList<QStringList>& rows, int headers, int time, int width, double markAt,
                     double length, const QString& what) {
    SCOPED_TRACE(what.toStdString());
    int markers = 0;
    double before = -1.0, after = -1.0;
    for (int r = headers; r < rows.size(); ++r) {
        const QStringList cells = rows[r].mid(time, width);
        if (cells.size() < width || cells[0].isEmpty()) continue;  // a shorter column of the file
        const auto t = sunvexa::text::parseDouble(cells[0]);
        ASSERT_TRUE(t) << rows[r].join(',').toStdString();
        if (sunvexa::isGapRow(cells)) {
            ++markers;
            EXPECT_EQ(cells[0], sunvexa::text::formatDouble(markAt));
            continue;
        }
        for (const QString& cell : cells) EXPECT_TRUE(sunvexa::text::parseDouble(cell)) << cell.toStdString();
        if (markers == 0) before = *t;
        if (markers == 1 && after < 0) after = *t;
        EXPECT_FALSE(*t > markAt && *t < markAt + length - 1e-6) << *t << " is inside the gap";
    }
    EXPECT_EQ(markers, 1);
    EXPECT_GE(before, 0.0) << "no reading before the gap";
    EXPECT_LT(before, markAt);
    EXPECT_GE(after, markAt + length - 1e-6) << "no reading after the gap";
}

// Every file of timed rows in the folder marks the gap once, where it is.
void expectMarkers(const GapCase& c, const QString& folder, const QJsonObject& gap) {
    const double from = gap["from"].toDouble(), length = gap["to"].toDouble() - from;
    int timed = 0;
    for (const auto& [name, bytes] : dataFiles(folder)) {
        const QList<QStringList> rows = rowsOf(QDir(folder).filePath(name));
        ASSERT_FALSE(rows.isEmpty()) << name.toStdString();
        if (QString(c.mode) == "stabilised" && name.endsWith("Stabilised Current Data.csv")) {
            // Pixel 1's columns, then pixel 2's: the gap began in pixel 2's hold, in the
            // hold's own time.
            ASSERT_EQ(rows[0].size(), 6);
            int marks1 = 0;
            for (const QStringList& row : rows.mid(2)) marks1 += sunvexa::isGapRow(row.mid(0, 3)) ? 1 : 0;
            EXPECT_EQ(marks1, 0);
            double began = -1.0;  // pixel 2's hold in run time: the marker's offset
            for (const QStringList& row : rows.mid(2))
                if (sunvexa::isGapRow(row.mid(3, 3))) began = from - row[3].toDouble();
            ASSERT_GT(began, 0.0) << "no marker in pixel 2's columns";
            EXPECT_LT(began, from);
            expectOneMarker(rows, 2, 3, 3, from - began, length, name);
            ++timed;
        } else if (rows[0].value(0) == "Time (s)") {
            expectOneMarker(rows, 1, 0, int(rows[0].size()), from, length, name);
            ++timed;
        }
    }
    EXPECT_GE(timed, 1);
}

class GapMarks : public CliFixture<::testing::TestWithParam<GapCase>> {
protected:
    QString folder(const QString& name) const {
        QDir(this->dir.path()).mkpath(name);
        return this->dir.filePath(name);
    }
};

}  // namespace

TEST_P(GapMarks, TheFilesMarkTheGapWhereItIsAndNoRowInsideIt) {
    const GapCase& c = GetParam();
    const QString gapped = folder("gap");
    EXPECT_EQ(runCase(c, gapped, true, true), 1);  // completed with gaps
    const QJsonObject ending = sunvexa::test::readSidecar(gapped + "/Cell Run.json")["ending"].toObject();
    EXPECT_EQ(ending["status"].toString(), "completed with gaps");
    ASSERT_EQ(ending["gaps"].toArray().size(), 1) << QJsonDocument(ending).toJson().toStdString();
    expectMarkers(c, gapped, ending["gaps"].toArray()[0].toObject());

    // The files of timed rows "analyse" reads (Lifetime metrics, tracking): the marker is
    // a gap, not a reading.
    if (QString(c.mode) != "stabilised") {
        const QString name = QString(c.mode) == "lifetime" ? "Cell Pixel 1.csv" : "Cell Pixel 3.csv";
        const int rows = int(rowsOf(QDir(gapped).filePath(name)).size());
        SimBench unused;
        const Outcome o = run({"analyse", QDir(gapped).filePath(name)}, unused.context);
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
        const QString counted = QString(c.mode) == "lifetime" ? "Passes: %1\n" : "Points: %1\n";
        EXPECT_TRUE(o.out.contains(counted.arg(rows - 2))) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains("Gaps: 1 (no readings there)\n")) << o.out.toStdString();
    }

    // Riding through on but no gap: the files of a run without the option, to the byte. A
    // Lifetime run also looks at the instrument during its holds, which moves its readings
    // in time: the same files with the same rows, none of them a marker.
    const QString quiet = folder("quiet"), plain = folder("plain");
    EXPECT_EQ(runCase(c, quiet, false, true), 0);
    EXPECT_EQ(runCase(c, plain, false, false), 0);
    const std::map<QString, QByteArray> quietFiles = dataFiles(quiet), plainFiles = dataFiles(plain);
    EXPECT_FALSE(quietFiles.empty());
    if (QString(c.mode) != "lifetime") {
        EXPECT_EQ(quietFiles, plainFiles);
    } else {
        ASSERT_EQ(quietFiles.size(), plainFiles.size());
        for (const auto& [name, bytes] : quietFiles) {
            SCOPED_TRACE(name.toStdString());
            const QList<QStringList> rows = rowsOf(QDir(quiet).filePath(name));
            EXPECT_EQ(rows.size(), rowsOf(QDir(plain).filePath(name)).size());
            EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), sunvexa::isGapRow));
        }
    }
}

// The run as if the program had been killed after its last report: its record still
// "running", its journal without the end-of-run save, its result files gone. Recovery
// writes them again from the journal, markers and all, and the record says both that the
// run was interrupted and which gaps it rode through.
TEST_P(GapMarks, ARecoveredRunHasTheSameMarkersAndListsTheGaps) {
    const GapCase& c = GetParam();
    const QString gapped = folder("gap");
    runCase(c, gapped, true, true);
    // The stability summary is made at the run's end from the figures, not from the journal.
    std::map<QString, QByteArray> written = dataFiles(gapped);
    for (auto f = written.begin(); f != written.end();)
        f = f->first.contains("Stability Summary") ? written.erase(f) : std::next(f);
    ASSERT_FALSE(written.empty());
    const QString recordPath = gapped + "/Cell Run.json";
    QJsonObject record = sunvexa::test::readSidecar(recordPath);
    const QJsonArray gaps = record["ending"].toObject()["gaps"].toArray();
    ASSERT_EQ(gaps.size(), 1);

    const QString journalPath = gapped + "/Cell Run Journal.jsonl";
    QList<QByteArray> lines = readAll(journalPath).split('\n');
    ASSERT_GT(lines.size(), 2);
    int gapLines = 0;
    QByteArray kept;
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.contains("\"k\":\"saved\"")) continue;
        gapLines += line.contains("\"k\":\"gap\"") ? 1 : 0;
        kept += line + '\n';
    }
    EXPECT_EQ(gapLines, 1);
    QFile journal(journalPath);
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
    journal.write(kept);
    journal.close();
    record["ending"] = QJsonObject{{"status", "running"}, {"message", QJsonValue()}};
    record["journal"] = journalPath;
    QSaveFile save(recordPath);
    ASSERT_TRUE(save.open(QIODevice::WriteOnly));
    save.write(QJsonDocument(record).toJson());
    ASSERT_TRUE(save.commit());
    for (const auto& [name, bytes] : written) QFile::remove(QDir(gapped).filePath(name));

    SimBench unused;
    const Outcome o = run({"recover", gapped}, unused.context);
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    for (const auto& [name, bytes] : written)
        EXPECT_EQ(readAll(QDir(gapped).filePath(name)), bytes) << name.toStdString();
    const QJsonObject ending = sunvexa::test::readSidecar(recordPath)["ending"].toObject();
    EXPECT_EQ(ending["status"].toString(), "interrupted");
    EXPECT_EQ(ending["gaps"].toArray(), gaps);
    EXPECT_TRUE(ending["message"].toString().contains("Before that it rode through 1 gap: "))
        << ending["message"].toString().toStdString();
    sunvexa::test::expectValidSidecars({recordPath});
}

INSTANTIATE_TEST_SUITE_P(Modes, GapMarks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GapCase>& info) {
                             QString name = info.param.mode;
                             return name.remove('-').toStdString();
                         });
