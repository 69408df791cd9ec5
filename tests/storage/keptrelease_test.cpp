// Finished files beyond the budget leave memory once they are whole on disk: one that
// vanishes afterwards is reported lost rather than written again short, one still on disk
// goes whole to another folder, and the files still in memory behave as before.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "storage/KeptResultFiles.h"

namespace {

using sunvexa::KeptResultFiles;
using sunvexa::SaveHistory;

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray passBytes(int k) { return "V,J\r\n" + QByteArray::number(k) + ",0.25\r\n1.0,-0.5\r\n"; }

// Four passes of 24 bytes each, finished, with a budget of 50 bytes: the first two leave
// memory, the last two stay; a metric file takes a row each pass.
struct FinishedRun {
    QTemporaryDir dir;
    QStringList red;
    KeptResultFiles kept{[this](const QString& m, bool error) {
                             if (error) red << m;
                         },
                         {},
                         50};
    int metric = -1;
    std::vector<int> passes;

    FinishedRun() {
        kept.startRun(dir.path(), "cell");
        kept.createFolder("J-V Data", "folder failed");
        metric = kept.addFile(QString(), " Pixel 1.csv", true, "Time (s),PCE (%)\r\n");
        kept.create(metric, "create failed");
        for (int k = 0; k < 4; ++k) {
            kept.append(metric, QByteArray::number(k) + ".0,1.0\r\n");
            passes.push_back(kept.addFile("J-V Data", QString("pass %1.csv").arg(k), false, passBytes(k)));
            kept.finish(passes.back());
            kept.resultArrived(k + 1);
            EXPECT_TRUE(kept.sync());
        }
    }
    QString pass(int k) const { return kept.path(passes[k]); }
};

TEST(KeptResultFilesRelease, AVanishedReleasedFileIsLostNotWrittenShort) {
    FinishedRun run;
    const QByteArray metric = contentOf(run.kept.path(run.metric));
    for (int k : {0, 3}) ASSERT_TRUE(QFile::remove(run.pass(k)));
    ASSERT_TRUE(QFile::remove(run.kept.path(run.metric)));
    run.kept.append(run.metric, "4.0,1.0\r\n");  // a finished file takes no more
    run.kept.append(run.passes[1], "9,9\r\n");
    EXPECT_TRUE(run.kept.sync(true));

    // Pass 0 had left memory: not there again, reported once, named in the history.
    EXPECT_FALSE(QFile::exists(run.pass(0)));
    ASSERT_EQ(run.red.size(), 1);
    EXPECT_TRUE(run.red[0].contains("pass 0.csv") && run.red[0].contains("journal"))
        << run.red[0].toStdString();
    // Pass 3 was still in memory, the metric file is appended to: both written again whole.
    EXPECT_EQ(contentOf(run.pass(3)), passBytes(3));
    EXPECT_EQ(contentOf(run.kept.path(run.metric)), metric + "4.0,1.0\r\n");
    EXPECT_EQ(contentOf(run.pass(1)), passBytes(1));

    const SaveHistory history = run.kept.history();
    EXPECT_EQ(history.lost, QStringList{run.pass(0)});
    EXPECT_FALSE(history.complete);
    EXPECT_FALSE(history.uneventful());
    EXPECT_EQ(history.rewritten.size(), 2);
    EXPECT_FALSE(run.kept.pathsOnDisk().contains(run.pass(0)));
    EXPECT_EQ(run.kept.pathsOnDisk().size(), 4);
    EXPECT_TRUE(run.kept.sync(true));  // looked at once: not reported again
    EXPECT_EQ(run.red.size(), 1);
}

TEST(KeptResultFilesRelease, ReleasedFilesGoWholeToAnotherFolderUnlessChanged) {
    FinishedRun run;
    // Same size, other bytes: no longer what the run released.
    const QString first = run.pass(1);
    QFile changed(first);
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    changed.write("X");
    changed.close();

    QTemporaryDir other;
    run.kept.moveTo(other.path(), "moved");
    EXPECT_TRUE(run.kept.saveEverything());
    for (int k : {0, 2, 3})
        EXPECT_EQ(contentOf(other.filePath(QString("J-V Data/pass %1.csv").arg(k))), passBytes(k)) << k;
    EXPECT_FALSE(QFile::exists(other.filePath("J-V Data/pass 1.csv")));
    EXPECT_EQ(contentOf(other.filePath("moved Pixel 1.csv")),
              "Time (s),PCE (%)\r\n0.0,1.0\r\n1.0,1.0\r\n2.0,1.0\r\n3.0,1.0\r\n");
    EXPECT_EQ(run.kept.history().lost, QStringList{first});
    EXPECT_EQ(run.red.size(), 1);

    // The copies written there are the files from now on: moved again, they go whole.
    QTemporaryDir third;
    run.kept.moveTo(third.path(), "moved");
    EXPECT_TRUE(run.kept.saveEverything());
    EXPECT_EQ(contentOf(third.filePath("J-V Data/pass 0.csv")), passBytes(0));
    EXPECT_EQ(run.kept.pathsOnDisk().size(), 4);
}

}  // namespace
