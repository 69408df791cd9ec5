// A 1000-hour Lifetime run with a drop-out of the instrument every 50 hours, some inside
// a hold between passes and some inside a pass, riding through each: every drop-out is a
// gap, no pass stands in one, the files hold every pass's rows and no others, and the run
// completes with gaps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "run/RunJournal.h"
#include "storage/JVDataReader.h"
#include "support/longrun_support.h"

namespace {

using testsupport::LongLifetimeRun;

// The first column of a result file's rows (its header left out).
// The times of a file's rows: of its readings, and of the rows that mark a gap (a time
// and empty cells).
struct TimedRows {
    std::vector<double> readings, gaps;
};
TimedRows timesOf(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    TimedRows rows;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) continue;
        const QStringList cells = QString::fromUtf8(lines[i].trimmed()).split(QLatin1Char(','));
        (sunvexa::isGapRow(cells) ? rows.gaps : rows.readings).push_back(cells.first().toDouble());
    }
    return rows;
}

struct DropOut {
    double from, to;  // s from the start
    bool inHold;
};

// Every 50 h from 25 h on, 1 to 20 minutes long: the odd ones two hours into a hold, the
// even ones two seconds into the pass that begins on that hour.
std::vector<DropOut> dropOuts() {
    std::vector<DropOut> out;
    for (int k = 1; k <= 20; ++k) {
        const bool inHold = k % 2 == 1;
        const double from = (50.0 * k - 25.0) * 3600.0 + (inHold ? 2 * 3600.0 + 60.0 * k : 2.0);
        out.push_back({from, from + 60.0 * (1 + ((k - 1) * 7) % 20), inHold});
    }
    return out;
}

}  // namespace

TEST(LongLifetimeRun, AThousandHoursWithADropOutEveryFiftyHours) {
    QTemporaryDir dir;
    LongLifetimeRun run;
    run.folder = dir.path();
    const std::vector<DropOut> drops = dropOuts();
    for (const DropOut& d : drops) run.silences.push_back({d.from, d.to});
    run.run();

    ASSERT_TRUE(run.outcome.completedWithGaps()) << run.outcome.text().toStdString();
    EXPECT_TRUE(run.red.isEmpty()) << run.red.join('\n').toStdString();
    ASSERT_EQ(run.outcome.gaps.size(), drops.size());
    for (std::size_t i = 0; i < drops.size(); ++i) {
        SCOPED_TRACE(i);
        const sunvexa::RunGap& gap = run.outcome.gaps[i];
        // Noticed at the first unanswered command: in a hold, the look every 30 s.
        EXPECT_GE(gap.from, drops[i].from);
        EXPECT_LE(gap.from, drops[i].from + (drops[i].inHold ? 30.0 : 60.0));
        // Over when it answers again: within the last back-off step of 60 s and the try
        // before it, which costs its reply bound of 10 s and the waits of the set-up.
        EXPECT_GE(gap.to, drops[i].to);
        EXPECT_LE(gap.to, drops[i].to + 75.0);
        for (const LongLifetimeRun::Pass& p : run.passes)
            EXPECT_FALSE(p.statsTime > gap.from && p.statsTime < gap.to) << "a pass at " << p.statsTime;
    }

    // Every slot from 0 h to 1000 h has its pass (those cut short by a drop-out too).
    ASSERT_EQ(run.passes.size(), 201u);
    std::vector<double> completed, stats;
    int withSweeps = 0;
    for (const LongLifetimeRun::Pass& p : run.passes) {
        completed.insert(completed.end(), p.completedTimes.begin(), p.completedTimes.end());
        if (p.statsTime >= 0.0) stats.push_back(p.statsTime);
        withSweeps += p.hasSweeps;
    }
    EXPECT_EQ(completed.size(), 201u - drops.size() / 2);  // a sweep per pass, less those cut short
    // Each gap is one marker row in the files of timed rows, at its start; no other row.
    std::vector<double> gapStarts;
    for (const sunvexa::RunGap& gap : run.outcome.gaps) gapStarts.push_back(gap.from);
    const TimedRows metrics = timesOf(dir.filePath("cell Pixel 1.csv"));
    EXPECT_EQ(metrics.readings, completed);
    ASSERT_EQ(metrics.gaps.size(), gapStarts.size());
    for (std::size_t i = 0; i < gapStarts.size(); ++i) EXPECT_NEAR(metrics.gaps[i], gapStarts[i], 1e-3);
    const TimedRows light = timesOf(dir.filePath("cell Lifetime Light Temperature Data.csv"));
    EXPECT_EQ(light.readings.size(), stats.size());
    EXPECT_EQ(light.gaps.size(), gapStarts.size());
    EXPECT_EQ(int(QDir(dir.filePath("J-V Data")).entryList(QDir::Files).size()), withSweeps);
    EXPECT_EQ(run.files.size(), 3 + withSweeps);  // metric, light, settings, one per pass
    EXPECT_TRUE(run.filesComplete);

    QFile record(run.record);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QJsonObject ending = QJsonDocument::fromJson(record.readAll()).object()["ending"].toObject();
    EXPECT_EQ(ending["status"].toString(), QStringLiteral("completed with gaps"));
    EXPECT_EQ(ending["gaps"].toArray().size(), int(drops.size()));

    // The journal holds every pass and every file, each named once.
    const sunvexa::run::JournalReading journal = sunvexa::run::readJournal(run.journal);
    EXPECT_EQ(journal.files.size(), run.files.size());
    int replayed = 0;
    sunvexa::Callbacks count;
    count.pass_callback = [&replayed](const sunvexa::LifetimePass&) { ++replayed; };
    journal.replay(count, nullptr);
    EXPECT_EQ(replayed, 201);
}
