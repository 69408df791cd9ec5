// The command line's shared log: appended whole records, never truncated, rotated by size.
#include <gtest/gtest.h>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "base/LoggingFunctions.h"

Q_LOGGING_CATEGORY(lcSharedLogTest, "tests.SharedLog")

namespace {

// A file that cannot be opened reads as empty, the same as an empty one, so a missing log shows up
// as failed counts in the tests.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(SharedLog, AppendsAfterEarlierRunsAndKeepsEveryRecordWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cli.log");
    // The limit of 1 << 20 is 1048576 bytes, far above what one record takes, so opening the log
    // again below must append and not rotate.
    ASSERT_TRUE(sunvexa::configureSharedLogFile(path, 1 << 20));
    qCInfo(lcSharedLogTest) << "first run";
    sunvexa::closeLogFile();

    // A second run (as another process would) appends; concurrent writers never split a
    // record.
    ASSERT_TRUE(sunvexa::configureSharedLogFile(path, 1 << 20));
    // Each thread repeats its own letter 60 times, so a record broken by another thread shows as a
    // wrong length or a mixed letter. noquote() keeps quotation marks out of the counted text.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) qCInfo(lcSharedLogTest).noquote() << QString(60, QChar('a' + t));
        });
    for (auto& w : writers) w.join();
    sunvexa::closeLogFile();

    const QList<QByteArray> lines = readAll(path).split('\n');
    // One record of the first run, 4 * 200 from the threads and the empty piece after the last
    // newline make 802.
    ASSERT_GE(lines.size(), 802);
    EXPECT_TRUE(lines[0].endsWith("first run")) << lines[0].constData();
    int whole = 0;
    for (const QByteArray& line : lines.mid(1)) {
        if (line.isEmpty()) continue;
        const QByteArray text = line.mid(line.lastIndexOf(" - ") + 3);
        ASSERT_EQ(text.size(), 60) << line.constData();
        EXPECT_EQ(text.count(text[0]), 60) << line.constData();
        ++whole;
    }
    EXPECT_EQ(whole, 800);
}

TEST(SharedLog, RotatesAFileGrownBeyondTheLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cli.log");
    ASSERT_TRUE(sunvexa::configureSharedLogFile(path, 100));
    for (int i = 0; i < 5; ++i) qCInfo(lcSharedLogTest) << "old record" << i;
    sunvexa::closeLogFile();

    // Opening is where the size is checked: the five old records, together over 100 bytes, move to
    // ".1" whole, and the new run starts an empty file.
    ASSERT_TRUE(sunvexa::configureSharedLogFile(path, 100));
    qCInfo(lcSharedLogTest) << "new run";
    sunvexa::closeLogFile();

    EXPECT_EQ(readAll(path + ".1").count("old record"), 5);
    const QByteArray current = readAll(path);
    EXPECT_EQ(current.count('\n'), 1);
    EXPECT_TRUE(current.contains("new run"));
}
