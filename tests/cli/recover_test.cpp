// A command-line run killed (SIGKILL) at a reading of each mode, then "recover": every
// point its journal holds is in the result files, in the order measured, none twice and
// none made up (each file is the start of the same file of a run that was not killed:
// the simulated instrument on a virtual clock measures the same values every time), and
// the record says what happened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>

#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "run/RunResume.h"
#include "storage/ProfileRestore.h"
#include "support/cli_support.h"
#include "support/sidecar_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

struct ModeCase {
    const char* mode;
    std::function<void(TextRecord&)> edit;
};

// The case's name in the test list.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.mode; }

// The moments of the kills: readings spread over the whole run, from the first to the last.
const double kKillAt[] = {0.0, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 1.0};

// The result files below `folder` (not the record, journal or summary), by name; a
// Lifetime pass's J-V file (named by its arrival) by its place among them.
QMap<QString, QString> resultFiles(const QString& folder) {
    static const QRegularExpression pass("^J-V Data/(.*_.*) J-V Data(?: \\((\\d+)\\))?\\.csv$");
    QMap<QString, QString> files;
    std::vector<std::tuple<QString, int, QString>> passes;  // second, number, file
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (name.endsWith("Run.json") || name.endsWith(".jsonl") || name.endsWith("Summary.csv")) continue;
        const QRegularExpressionMatch m = pass.match(name);
        if (m.hasMatch())
            passes.emplace_back(m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(), path);
        else
            files.insert(name, path);
    }
    std::sort(passes.begin(), passes.end());
    for (std::size_t i = 0; i < passes.size(); ++i)
        files.insert(QStringLiteral("pass %1").arg(i + 1), std::get<2>(passes[i]));
    return files;
}

// The columns of a CSV file, header cell first.
QList<QStringList> columns(const QString& path) {
    QList<QStringList> out;
    for (const QByteArray& line : readAll(path).split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QStringList cells = QString::fromUtf8(line.trimmed()).split(',');
        for (int c = 0; c < cells.size(); ++c) {
            if (out.size() <= c) out.append(QStringList());
            out[c] << cells[c];
        }
    }
    return out;
}

// Each column of the recovered file is the start of the same column of the whole run's.
void expectStartOf(const QString& recovered, const QString& whole, const QString& name) {
    const QList<QStringList> part = columns(recovered), all = columns(whole);
    ASSERT_LE(part.size(), all.size()) << name.toStdString();
    for (int c = 0; c < part.size(); ++c) {
        QStringList filled = part[c];
        while (!filled.isEmpty() && filled.last().isEmpty()) filled.removeLast();
        ASSERT_LE(filled.size(), all[c].size()) << name.toStdString() << " column " << c;
        EXPECT_EQ(filled, all[c].mid(0, filled.size())) << name.toStdString() << " column " << c;
    }
}

QJsonObject record(const QString& folder) {
    return QJsonDocument::fromJson(readAll(QDir(folder).filePath("Cell Run.json"))).object();
}

// What the journal holds: readings of sweeps and holds (each label's or pixel's last),
// Lifetime passes (one cut short counted), tracking points.
int journalled(const sunvexa::run::JournalReading& journal) {
    QMap<QString, int> points;
    int passes = 0, tracked = 0;
    bool partial = false;
    sunvexa::Callbacks c;
    c.sweep_callback = [&](const sunvexa::SweepRecord& s) {
        points[s.label.text()] = int(s.voltage.size());
        partial = true;
    };
    c.sweep_end_callback = c.sweep_callback;
    c.hold_callback = [&](const sunvexa::StabilisedHold& h) {
        points[QString::number(h.pixel)] = int(h.time.size());
    };
    c.pass_callback = [&](const sunvexa::LifetimePass&) {
        ++passes;
        partial = false;
    };
    c.tracking_callback = [&](const sunvexa::TrackingPoint&) { ++tracked; };
    journal.replay(c, nullptr);
    if (journal.mode == "lifetime") return passes + (partial ? 1 : 0);
    if (journal.mode == "max-power-point") return tracked;
    int sum = 0;
    for (int n : points) sum += n;
    return sum;
}

// What the result files hold, counted as journalled() counts: the points of the data file,
// the Lifetime passes' J-V files, the tracking file's rows.
int filed(const QMap<QString, QString>& files, const QString& mode) {
    if (mode == "lifetime")
        return int(std::count_if(files.keyBegin(), files.keyEnd(),
                                 [](const QString& k) { return k.startsWith("pass "); }));
    if (mode == "max-power-point")
        return files.contains("Cell Pixel 3.csv")
                   ? int(columns(files["Cell Pixel 3.csv"]).value(0).size()) - 1
                   : 0;
    const QString data =
        files.value(mode == "stabilised" ? "Cell Stabilised Current Data.csv" : "Cell J-V Data.csv");
    if (data.isEmpty()) return 0;
    int points = 0;
    for (const QStringList& column : columns(data))
        if (column.value(1) == "V (V)")
            points += int(std::count_if(column.begin() + 2, column.end(),
                                        [](const QString& c) { return !c.isEmpty(); }));
    return points;
}

// A power cut: of the journal only what was forced to the disk survives (up to its last
// pass, ended sweep, first reading of a hold, light and temperature reading or list of
// files); the result files keep what the killed program wrote.
void loseWhatWasNotForcedToDisk(const QString& path) {
    QList<QByteArray> lines = readAll(path).split('\n');
    int kept = 1;
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        const QString k = o["k"].toString();
        if (k == "head" || k == "pass" || k == "sweep_end" || k == "light_temp" || k == "files" ||
            (k == "hold" && o["from"].toInt() == 0))
            kept = i + 1;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.mid(0, kept).join('\n') + '\n');
}

class RecoverTest : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        sunvexa::cli::clearAbort();
        ensureCoreApplication();
    }
    QString profile(const QString& folder) {
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath("../" + QFileInfo(folder).fileName() + ".ini");
        const ModeCase& m = GetParam();
        const QString mode = m.mode;
        if (mode == "max-power-point") return writeMaxPowerPointProfile(path, folder, m.edit);
        sunvexa::SettingsRecord defaults =
            mode == "lifetime"     ? sunvexa::ProfileRestore::defaultLifetimeRecord()
            : mode == "stabilised" ? sunvexa::ProfileRestore::defaultStabilisedRecord()
                                   : sunvexa::ProfileRestore::defaultCharacterisationRecord();
        return writeProfile(path, folder, defaults, m.edit);
    }
    QStringList args(const QString& profilePath) const {
        return {"run", GetParam().mode, "--profile", profilePath, "--address", "127.0.0.1", "--yes"};
    }
    QTemporaryDir dir;
};

TEST_P(RecoverTest, EveryJournalledPointIsInTheFilesOnceAfterAKill) {
    const QString whole = dir.filePath("whole");
    int readings = 0;
    {
        SimBench sim;
        kestrune::InstrumentContext ctx = sim.context;
        ctx.opener = onCommand(sim.context.opener, isReadingCommand, [&readings](int k) { readings = k; });
        const Outcome o = run(args(profile(whole)), ctx);
        ASSERT_EQ(o.status, 0) << o.err.toStdString();
    }
    const QMap<QString, QString> wholeFiles = resultFiles(whole);
    ASSERT_FALSE(wholeFiles.isEmpty());
    ASSERT_GT(readings, 10);
    for (const bool powerCut : {false, true}) {
        for (double at : kKillAt) {
            const int n = 1 + int(at * (readings - 1));
            SCOPED_TRACE(
                QStringLiteral("%1 at reading %2").arg(powerCut ? "power cut" : "kill").arg(n).toStdString());
            const QString folder =
                dir.filePath(QStringLiteral("%1 %2").arg(powerCut ? "cut" : "killed").arg(n));
            const int status = runKilledAtReading(args(profile(folder)), n);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_EQ(record(folder)["ending"].toObject()["status"].toString(), "running");
            if (at == kKillAt[0])
                sunvexa::test::expectValidSidecars({QDir(folder).filePath("Cell Run.json")});
            const std::vector<sunvexa::run::InterruptedRun> found = sunvexa::run::findInterruptedRuns(folder);
            ASSERT_EQ(found.size(), 1u);
            if (powerCut) loseWhatWasNotForcedToDisk(found[0].journal);
            const sunvexa::run::JournalReading journal = sunvexa::run::readJournal(found[0].journal);

            SimBench unused;
            const Outcome o = run({"recover", folder}, unused.context);
            ASSERT_EQ(o.status, 0) << o.err.toStdString();
            EXPECT_EQ(record(folder)["ending"].toObject()["status"].toString(), "interrupted");
            if (at == kKillAt[3])
                sunvexa::test::expectValidSidecars({QDir(folder).filePath("Cell Run.json")});
            EXPECT_TRUE(sunvexa::run::findInterruptedRuns(folder).empty());

            const QMap<QString, QString> files = resultFiles(folder);
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                ASSERT_TRUE(wholeFiles.contains(it.key()))
                    << it.key().toStdString() << " is not a file of the run";
                expectStartOf(it.value(), wholeFiles[it.key()], it.key());
            }
            // After a power cut the result files may hold rows the journal lost: they stay.
            if (powerCut)
                EXPECT_GE(filed(files, GetParam().mode), journalled(journal));
            else
                EXPECT_EQ(filed(files, GetParam().mode), journalled(journal));
        }
    }
}

const ModeCase kCases[] = {
    {"lifetime",
     [](TextRecord& t) {
         shortLifetimeRun(t);
         t.section("JV").set("hysteresis", "1");
         t.section("LIFETIME").set("hold_v", "1");
     }},
    {"max-power-point",
     [](TextRecord& t) {
         t.section("DEVICE").set("pixel", "3");
         t.section("DEVICE").set("pixel_area", "0.0256");
         t.section("JV").set("start_v", "0.0");
         t.section("JV").set("end_v", "1.2");
         t.section("MPPT").set("duration", "0.02");
         t.section("MPPT").set("interval", "5");
         t.section("MPPT").set("perturb_v", "20.0");
     }},
    {"stabilised",
     [](TextRecord& t) {
         t.section("STABILISED").set("voltage", "0.5");
         t.section("STABILISED").set("duration", "2.0");
         t.section("STABILISED").set("interval", "5.0");
         t.section("DEVICE").set("pixel_list", "[1, 2]");
     }},
    {"characterisation",
     [](TextRecord& t) {
         t.section("JV").set("start_v", "-0.2");
         t.section("JV").set("end_v", "1.0");
         t.section("JV").set("inc_v", "0.1");
         t.section("JV").set("hysteresis", "1");
         t.section("DEVICE").set("pixel_list", "[1, 2]");
     }},
};

INSTANTIATE_TEST_SUITE_P(EachMode, RecoverTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             QString name = info.param.mode;
                             return name.remove('-').toStdString();
                         });

}  // namespace

namespace {

// ---- Resume ----

// The times each of the mode's files holds, one list per column: Lifetime's figures of
// pixel 1 (a row a completed pass), the tracking file, the Stabilised data (a column a
// pixel, in measuring order). The rows that mark a gap (a time with empty cells beside it)
// are the gaps' own: they go to `gaps` when given, in file order.
std::vector<std::vector<double>> filedTimes(const QString& folder, const QString& mode,
                                            std::vector<double>* gaps = nullptr) {
    std::vector<std::vector<double>> out;
    // Times of `time` whose cell of `beside` holds a reading.
    const auto readings = [gaps](const QStringList& time, const QStringList& beside, int from) {
        std::vector<double> v;
        for (int i = from; i < time.size(); ++i) {
            if (time[i].isEmpty()) continue;
            if (!beside.value(i).isEmpty())
                v.push_back(time[i].toDouble());
            else if (gaps)
                gaps->push_back(time[i].toDouble());
        }
        return v;
    };
    if (mode == "stabilised") {
        const QList<QStringList> data = columns(QDir(folder).filePath("Cell Stabilised Current Data.csv"));
        for (int c = 0; c < data.size(); ++c)
            if (data[c].value(1) == "T (s)") out.push_back(readings(data[c], data.value(c + 1), 2));
    } else {
        const QString file = mode == "lifetime" ? "Cell Pixel 1.csv" : "Cell Pixel 3.csv";
        const QList<QStringList> data = columns(QDir(folder).filePath(file));
        out.push_back(readings(data.value(0), data.value(1), 1));
    }
    return out;
}

// The same times as the journal holds them.
std::vector<std::vector<double>> journalledTimes(const sunvexa::run::JournalReading& journal) {
    std::vector<std::vector<double>> out(1);
    QMap<long long, std::vector<double>> holds;
    QList<long long> order;
    sunvexa::Callbacks c;
    c.pass_callback = [&](const sunvexa::LifetimePass& pass) {
        for (const sunvexa::SweepRecord& s : pass.sweeps)
            if (s.label.text() == "1" && s.figures) out[0].push_back(*s.time);
    };
    c.tracking_callback = [&](const sunvexa::TrackingPoint& p) { out[0].push_back(p.time); };
    c.hold_callback = [&](const sunvexa::StabilisedHold& h) {
        if (!order.contains(h.pixel)) order << h.pixel;
        holds[h.pixel] = h.time.toVector();
    };
    journal.replay(c, nullptr);
    if (journal.mode != "stabilised") return out;
    out.clear();
    for (long long pixel : order) out.push_back(holds[pixel]);
    return out;
}

double lastJournalledTime(const sunvexa::run::JournalReading& journal) {
    double last = 0.0;
    for (const auto& column : journalledTimes(journal))
        if (!column.empty()) last = std::max(last, column.back());
    return last;
}

// When the resume comes, on each mode's own axis (the killed run's virtual minutes took a
// moment of the wall clock): Lifetime 300 s after the pass it was killed in began, between
// two passes; Max Power Point 20 s after its last tracking point; Stabilised Current 12.5 s
// after the last reading of the hold it was killed in (two reading slots missed).
QDateTime resumeTime(const sunvexa::run::JournalReading& journal) {
    double lastSweep = 0.0;
    sunvexa::Callbacks c;
    c.sweep_callback = [&](const sunvexa::SweepRecord& s) {
        lastSweep = std::max(lastSweep, s.time.value_or(0));
    };
    journal.replay(c, nullptr);
    if (journal.mode == "lifetime")
        return journal.started.addMSecs(qint64((std::floor(lastSweep / 600.0) * 600.0 + 300.0) * 1000.0));
    if (journal.mode == "max-power-point") return journal.lastReport.addSecs(20);
    const std::vector<double> hold = journalledTimes(journal).back();
    return journal.lastReport.addMSecs(qint64((hold.back() - hold.front() + 12.5) * 1000.0));
}

// Every time the journal held is in the files once, in order; after them the resumed run's
// times go on from the interruption, each later than the one before.
void expectContinuedAxis(const std::vector<std::vector<double>>& before,
                         const std::vector<std::vector<double>>& filed, double resumedFrom) {
    ASSERT_GE(filed.size(), before.size());
    for (std::size_t c = 0; c < filed.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<double> kept = c < before.size() ? before[c] : std::vector<double>();
        ASSERT_GE(filed[c].size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(filed[c][i], kept[i], 1e-9) << i;
        for (std::size_t i = kept.size(); i < filed[c].size(); ++i) {
            if (i > 0) {
                EXPECT_GT(filed[c][i], filed[c][i - 1]) << i;
            }
            // A later pixel's hold has its own axis; the one resumed goes on past the gap.
            if (!kept.empty()) {
                EXPECT_GE(filed[c][i], resumedFrom - 1e-6) << i;
            }
        }
    }
}

class ResumeTest : public RecoverTest {};

TEST_P(ResumeTest, TheRunGoesOnIntoTheSameFilesAndCanBeResumedAgain) {
    const QString mode = GetParam().mode;
    const QString folder = dir.filePath("resumed");
    int readings = 0;
    {
        SimBench sim;
        kestrune::InstrumentContext ctx = sim.context;
        ctx.opener = onCommand(sim.context.opener, isReadingCommand, [&readings](int k) { readings = k; });
        ASSERT_EQ(run(args(profile(dir.filePath("whole"))), ctx).status, 0);
    }
    // Killed in the second pass, in the tracking, in pixel 1's hold.
    const double killAt = mode == "lifetime" ? 0.4 : mode == "max-power-point" ? 0.6 : 0.25;
    int status = runKilledAtReading(args(profile(folder)), int(killAt * readings));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const QStringList resume{"recover", "--resume", folder, "--address", "127.0.0.1", "--yes"};

    // Interrupted twice: the resumed run is killed too, and resumed again.
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "second resume" : "first resume");
        const std::vector<sunvexa::run::InterruptedRun> found = sunvexa::run::findInterruptedRuns(folder);
        ASSERT_EQ(found.size(), 1u);
        const sunvexa::run::JournalReading journal = sunvexa::run::readJournal(found[0].journal);
        const auto before = journalledTimes(journal);
        const double lastBefore = lastJournalledTime(journal);
        ASSERT_FALSE(before.front().empty()) << "killed before anything was measured";
        const QDateTime now = resumeTime(journal);
        const auto at = [now] { return now; };
        if (!last) {
            status = runKilledAtReading(resume, 8, at);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_EQ(record(folder)["ending"].toObject()["status"].toString(), "running");
            EXPECT_EQ(QDateTime::fromString(record(folder)["started"].toString(), Qt::ISODateWithMs),
                      journal.started);
            sunvexa::test::expectValidSidecars({QDir(folder).filePath("Cell Run.json")});
            continue;
        }
        SimBench sim;
        sunvexa::cli::CliEnvironment env;
        env.instruments = sim.context;
        env.now = at;
        const Outcome o = run(resume, env);
        ASSERT_EQ(o.status, 0) << o.out.toStdString() << o.err.toStdString();
        EXPECT_TRUE(sunvexa::run::findInterruptedRuns(folder).empty());

        const QJsonObject rec = record(folder);
        sunvexa::test::expectValidSidecars({QDir(folder).filePath("Cell Run.json")});
        EXPECT_EQ(QDateTime::fromString(rec["started"].toString(), Qt::ISODateWithMs), journal.started);
        const QJsonObject ending = rec["ending"].toObject();
        EXPECT_EQ(ending["status"].toString(), "completed with gaps");
        const QJsonArray gaps = ending["gaps"].toArray();
        ASSERT_FALSE(gaps.isEmpty());
        const QJsonObject gap = gaps.last().toObject();
        EXPECT_EQ(gap["cause"].toString(), sunvexa::run::interruptionCause());
        const double from = gap["from"].toDouble(), to = gap["to"].toDouble();
        EXPECT_GE(from + 1e-6, mode == "stabilised" ? 0.0 : lastBefore);
        EXPECT_GT(to, from);
        if (mode == "lifetime") {
            EXPECT_NEAR(to, journal.started.msecsTo(now) / 1000.0, 1e-9);
        }

        std::vector<double> marked;
        const auto filed = filedTimes(folder, mode, &marked);
        expectContinuedAxis(before, filed, mode == "lifetime" ? to : lastBefore + 12.5);
        // Each interruption is marked in the files where it began (the Stabilised file on
        // its hold's axis), no other row is.
        ASSERT_EQ(marked.size(), std::size_t(gaps.size()));
        if (mode != "stabilised") {
            for (int g = 0; g < gaps.size(); ++g)
                EXPECT_NEAR(marked[std::size_t(g)], gaps[g].toObject()["from"].toDouble(), 1e-3) << g;
        }
        if (mode == "lifetime") {
            // On the original schedule: a pass every 10 min up to the 30 min duration.
            ASSERT_FALSE(filed[0].empty());
            for (double t : filed[0]) EXPECT_LT(std::fmod(t, 600.0), 6.0) << t;
            EXPECT_NEAR(filed[0].back(), 1800.0, 6.0);
        } else if (mode == "stabilised") {
            // Pixel 1's hold ends with a reading at its 2 minutes, pixel 2 is held as planned.
            ASSERT_EQ(filed.size(), 2u);
            for (double t : filed[0]) EXPECT_NEAR(std::fmod(t + 1e-6, 5.0), 0.0, 1e-3) << t;
            EXPECT_NEAR(filed[0].back(), 120.0, 1e-3);
            EXPECT_EQ(filed[1].size(), 25u);
        } else {
            EXPECT_LE(filed[0].back(), 72.0 + 5.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachResumableMode, ResumeTest, ::testing::ValuesIn(kCases, kCases + 3),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             QString name = info.param.mode;
                             return name.remove('-').toStdString();
                         });

}  // namespace

namespace {

// A Lifetime run killed in its second pass, then resumed when its planned duration is over
// (only recovered, the record says why), or resumed and stopped with Ctrl+C (it ends as a
// stopped run; no run is left to resume).
TEST(ResumeEnds, NothingLeftIsOnlyRecoveredAndAStopEndsTheResumedRun) {
    QStandardPaths::setTestModeEnabled(true);
    ensureCoreApplication();
    struct Case {
        const char* name;
        int resumeAfter;  // seconds after the start
        int stopAt;       // the resumed run's reading at which Ctrl+C comes (0: none)
        int status;
        const char* recorded;
    };
    const Case cases[] = {{"nothing left", 2000, 0, 0, "interrupted"}, {"stopped", 900, 5, 130, "stopped"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sunvexa::cli::clearAbort();
        QTemporaryDir dir;
        const QString folder = dir.filePath("run");
        QDir().mkpath(folder);
        const QString profile =
            writeProfile(dir.filePath("run.ini"), folder, sunvexa::ProfileRestore::defaultLifetimeRecord(),
                         kCases[0].edit);
        const int killed =
            runKilledAtReading({"run", "lifetime", "--profile", profile, "--address", "127.0.0.1"}, 70);
        ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
        const auto found = sunvexa::run::findInterruptedRuns(folder);
        ASSERT_EQ(found.size(), 1u);
        const QDateTime started = sunvexa::run::readJournal(found[0].journal).started;

        SimBench sim;
        sunvexa::cli::CliEnvironment env;
        env.instruments = sim.context;
        AbortAfterReadings abort;
        if (c.stopAt) env.instruments.opener = abort.wrap(sim.context.opener, c.stopAt);
        env.now = [started, c] { return started.addSecs(c.resumeAfter); };
        const Outcome o = run({"recover", "--resume", folder, "--address", "127.0.0.1"}, env);
        EXPECT_EQ(o.status, c.status) << o.out.toStdString() << o.err.toStdString();
        const QJsonObject ending = record(folder)["ending"].toObject();
        EXPECT_EQ(ending["status"].toString(), c.recorded);
        sunvexa::test::expectValidSidecars({QDir(folder).filePath("Cell Run.json")});
        EXPECT_TRUE(sunvexa::run::findInterruptedRuns(folder).empty());
        if (!c.stopAt) {
            EXPECT_TRUE(ending["message"].toString().contains("nothing was left to measure"));
        }
        sunvexa::cli::clearAbort();
    }
}

}  // namespace
