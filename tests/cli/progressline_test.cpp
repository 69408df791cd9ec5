// The command line's progress line: rewritten in place on a terminal and ended with a
// newline; plain lines, a tenth of the way and five seconds apart at least, elsewhere;
// and a whole "run lifetime" in process.
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sstream>

#include "support/cli_support.h"
#include "support/progress_support.h"

using namespace sunvexa;
using sunvexa::cli::ProgressLine;

using testsupport::timedEstimate;

TEST(ProgressLine, OnATerminalOneLineRewrittenAndEndedWithANewline) {
    VirtualClock clock;
    models::RunProgress progress(clock);
    std::ostringstream out;
    ProgressLine line(out, true, clock);
    progress.start(timedEstimate(100.0));
    line.update(progress);
    clock.advance(0.5);
    line.update(progress);  // drawn at most once a second
    EXPECT_EQ(QString::fromStdString(out.str()).count('\r'), 1);
    clock.advance(49.5);
    line.update(progress);
    EXPECT_TRUE(QString::fromStdString(out.str()).contains(
        "\rProgress: 50 % — Elapsed 0:00:50, 0:00:50 left, ends at "));
    // Another line takes its place: blanked, the cursor at the line's start.
    line.clear();
    EXPECT_TRUE(QString::fromStdString(out.str()).endsWith(" \r"));
    clock.advance(50.0);
    progress.finish(true);
    line.finish(progress);
    const QString text = QString::fromStdString(out.str());
    EXPECT_TRUE(text.endsWith("\rProgress: 100 % — Elapsed 0:01:40\n")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 1);
}

TEST(ProgressLine, ElsewherePlainLinesAtMostEachTenthAndFiveSecondsApart) {
    VirtualClock clock;
    models::RunProgress progress(clock);
    std::ostringstream out;
    ProgressLine line(out, false, clock);
    progress.start(timedEstimate(20.0));  // a tenth every 2 s: the five seconds decide
    for (int i = 0; i < 40; ++i) {
        clock.advance(0.5);
        line.update(progress);
    }
    progress.finish(true);
    line.finish(progress);
    const QStringList lines = QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << out.str();  // at 5, 10, 15 and 20 s, then the end
    EXPECT_TRUE(lines[0].contains(QRegularExpression("^\\d\\d:\\d\\d: Progress: 25 % — Elapsed 0:00:05, ")));
    EXPECT_TRUE(lines[3].contains(": Progress: 99 % — Elapsed 0:00:20, 0:00:00 left"));
    EXPECT_TRUE(lines[4].endsWith(": Progress: 100 % — Elapsed 0:00:20"));
    EXPECT_FALSE(out.str().find('\r') != std::string::npos);
}

TEST(ProgressLine, RunLifetimeEndsItsProgressBeforeTheLastLine) {
    QStandardPaths::setTestModeEnabled(true);
    cli::clearAbort();
    QTemporaryDir dir;
    const QString profile = clitest::writeProfile(dir.filePath("p.ini"), dir.path(), [](TextRecord& t) {
        t.section("DEVICE").set("pixel_list", "[1]");
        t.section("LIFETIME").set("duration", "1.0");
        t.section("LIFETIME").set("interval", "10.0");
        t.section("SAVE").set("auto_save", "0");
    });
    clitest::SimBench sim;
    const clitest::Outcome o =
        clitest::run({"run", "lifetime", "--profile", profile, "--address", "127.0.0.1"}, sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QStringList progress = o.out.split('\n').filter("Progress: ");
    ASSERT_GE(progress.size(), 2) << o.out.toStdString();  // output is no terminal: plain lines
    EXPECT_TRUE(progress.last().contains(QRegularExpression(": Progress: 100 % — Elapsed 1:00:\\d\\d$")))
        << progress.last().toStdString();
    // The progress line is done before the closing lines (the stability figures, then
    // the last line).
    EXPECT_TRUE(
        o.out.contains(QRegularExpression("Progress: 100 %[^\\n]*\\nStability figures[^\\n]*\\n(  "
                                          "[^\\n]*\\n)+\\d\\d:\\d\\d: Measurement finished\\n$")))
        << o.out.toStdString();
    EXPECT_FALSE(o.out.contains('\r'));
}
