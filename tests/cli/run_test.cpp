// "run characterisation" in process against the simulated instrument on a virtual clock:
// the files it writes, pixel prompts, aborts, unusable profiles and failed runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>

#include "base/Errors.h"
#include "kestrune/Connection.h"
#include "support/cli_fixture.h"
#include "support/cli_support.h"

using namespace clitest;
using sunvexa::TextRecord;

namespace {

// These tests drive the command line in process and judge it by its exit status, its two output
// streams, the files it leaves and the commands the simulated instrument received. The fixture
// turns an edit of the settings into a profile in a temporary directory and builds the arguments
// around it; the results land in that same directory, where the tests read them back. Tests on the
// fixture cover whole runs, prompts, aborts and failures. The CliUsage tests need no profile on
// disk and cover arguments and help, which must leave the instrument alone.
class RunTest : public CliFixture<> {
protected:
    // The file name is fixed, so a second call in the same test replaces the earlier profile.
    // Without an edit the profile is used with its initial settings.
    QString profile(const std::function<void(TextRecord&)>& edit = {}) {
        return writeProfile(dir.filePath("p.ini"), dir.path(), edit);
    }
    // The extra options go after the complete command, so a test can add a flag without repeating
    // the rest.
    QStringList args(const QString& profilePath, QStringList extra = {}) {
        return QStringList{"run", "characterisation", "--profile", profilePath, "--address", "127.0.0.1"} +
               extra;
    }
    QString file(const QString& name) const { return dir.filePath(name); }
};

// A short manual sweep: -0.2 V to 0.2 V in 0.1 V steps on `pixels` pixels.
void shortManualSweep(TextRecord& t, const char* pixels = "[1]") {
    // The increment is left as the profile has it. With 0.1 V steps the sweep has five points:
    // -0.2, -0.1, 0, 0.1 and 0.2 V.
    t.section("JV").set("start_v", "-0.2");
    t.section("JV").set("end_v", "0.2");
    // Choice 2 makes the run ask for each pixel to be connected by hand, so a test using it must
    // supply input or pass --yes.
    t.section("DEVICE").set("switching", "2");
    t.section("DEVICE").set("pixel_list", pixels);
}

}  // namespace

// The panels' initial settings: four pixels with the riser board, all four files, every
// message with its time prefix, and analyse reproducing the Metrics file byte for byte.
TEST_F(RunTest, DefaultSettingsWriteTheFourFilesAndAnalyseMatchesTheMetrics) {
    SimBench sim;
    const Outcome o = run(args(profile()), sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
    // The pattern accepts the start of the text or a line break before the time, so a message in
    // the middle of a line doesn't count. Escaping keeps the message text literal inside the
    // pattern.
    for (const char* line : {"Measurement started", "Measuring pixel 1", "Measuring pixel 4",
                             "Data saved to ", "Measurement finished"})
        EXPECT_TRUE(o.out.contains(
            QRegularExpression(QStringLiteral("(^|\\n)\\d\\d:\\d\\d: ") + QRegularExpression::escape(line))))
            << line << "\n"
            << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(" V.s^-1")) << "rich text is shown as plain text";

    const QByteArray metrics = readAll(file("Cell Metrics.csv"));
    ASSERT_FALSE(metrics.isEmpty());
    // One heading line and one line for each of the four pixels: 1 + 4 = 5.
    EXPECT_EQ(metrics.count("\r\n"), 5);
    // The run that ends at the first pixel for want of a device holder leaves 11 lines in this
    // file; a complete run adds ten more.
    EXPECT_EQ(readAll(file("Cell Light Temperature Data.csv")).count("\r\n"), 21);
    EXPECT_TRUE(readAll(file("Settings/Cell J-V Settings.csv"))
                    .startsWith("Current Range,0\r\nSampling Rate,4096\r\n"));
    const QByteArray data = readAll(file("Cell J-V Data.csv"));
    EXPECT_TRUE(data.startsWith("Pixel 1,,Pixel 2,,Pixel 3,,Pixel 4,\r\nV (V),J (A/cm^2),"));
    // Two heading lines and one line for each voltage. Pixels stand side by side in columns, so
    // measuring more of them doesn't add lines. The 21 voltages fit a start of -1.0 V and steps of
    // 0.1 V up to 1.0 V.
    EXPECT_EQ(data.count("\r\n"), 2 + 21);
    EXPECT_FALSE(sim.instrument->outputEnabled(1));

    // The analysis gets the saved data file alone, so the comparison below holds just as long as
    // that file keeps enough digits to reproduce the figures and both paths format numbers and
    // line ends alike.
    const Outcome analysed = run({"analyse", file("Cell J-V Data.csv")}, sim.context);
    EXPECT_EQ(analysed.status, 0) << analysed.err.toStdString();
    EXPECT_EQ(analysed.out.toUtf8(), metrics);

    // A second run numbers its files instead of overwriting them.
    ASSERT_EQ(run(args(profile()), sim.context).status, 0);
    // The settings file takes the same number as the data file, so the two can be matched
    // afterwards.
    EXPECT_TRUE(QFile::exists(file("Cell J-V Data (2).csv")));
    EXPECT_TRUE(QFile::exists(file("Settings/Cell J-V Settings (2).csv")));
}

TEST_F(RunTest, ManualSwitchingPromptsForEachPixelAndWaitsForEnter) {
    SimBench sim;
    const QString p = profile([](TextRecord& t) {
        shortManualSweep(t, "[1, 2]");
        // Hysteresis adds a reverse sweep for each pixel, which gives the "Reverse" messages and
        // columns checked below.
        t.section("JV").set("hysteresis", "1");
    });
    // One Enter for each of the two prompts. With a single one, the run would meet the end of
    // input at pixel 2, as the next test shows.
    const Outcome o = run(args(p), sim.context, "\n\n");
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out.count("Connect to pixel"), 2);
    // Above each prompt, the progress says what the run waits for.
    for (int pixel : {1, 2})
        EXPECT_TRUE(
            o.out.contains(QRegularExpression(QString("Progress: \\d+ % — Elapsed [\\d:]+, waiting for pixel "
                                                      "%1\n\\d\\d:\\d\\d: Connect to pixel %1, ")
                                                  .arg(pixel))))
            << o.out.toStdString();
    // The line break after the number keeps "Measuring pixel 1 Reverse" from matching here.
    EXPECT_LT(o.out.indexOf("Connect to pixel 1"), o.out.indexOf("Measuring pixel 1\n"));
    // One prompt covers both directions: the reverse sweep of pixel 1 comes before pixel 2 is
    // asked for.
    EXPECT_LT(o.out.indexOf("Measuring pixel 1 Reverse"), o.out.indexOf("Connect to pixel 2"));
    EXPECT_TRUE(readAll(file("Cell J-V Data.csv"))
                    .startsWith("Pixel 1,,Pixel 1 Reverse,,Pixel 2,,Pixel 2 Reverse,\r\n"));
    EXPECT_FALSE(QFile::exists(file("Cell Light Temperature Data.csv")));

    // --yes runs unattended: no prompt, nothing read.
    const Outcome unattended = run(args(p, {"--yes"}), sim.context);
    // No input is supplied here, so a prompt would find the end of input and end the run with
    // status 1.
    EXPECT_EQ(unattended.status, 0) << unattended.err.toStdString();
    EXPECT_FALSE(unattended.out.contains("Connect to pixel"));
}

TEST_F(RunTest, EndOfInputAtAPromptStopsTheRunWithTheOutputOff) {
    SimBench sim;
    const Outcome o =
        run(args(profile([](TextRecord& t) { shortManualSweep(t, "[1, 2]"); })), sim.context, "\n");
    // Status 1 and not 2: the settings were accepted and the run had begun when the input ended.
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.contains("No answer on standard input")) << o.err.toStdString();
    EXPECT_FALSE(o.out.contains("Measuring pixel 2"));
    EXPECT_FALSE(sim.instrument->outputEnabled(1));
    // Pixel 1 was measured whole and is saved as after a stop.
    EXPECT_TRUE(readAll(file("Cell J-V Data.csv")).startsWith("Pixel 1,\r\n"));
}

// Ctrl+C during a sweep: at most the point in progress is completed, the output is
// switched off, and the data is saved as "Save Data" saves a stopped run (no figures)
// unless --no-save-on-abort.
TEST_F(RunTest, AbortDuringASweepEndsWithinOnePointAndSavesUnlessTold) {
    for (const bool saveOnAbort : {true, false}) {
        // Each pass has its own folder. Otherwise the files saved by the first pass would still be
        // there when the second checks that nothing was written.
        QTemporaryDir folder;
        SimBench sim;
        AbortAfterReadings counter;
        // The context is copied so that just this run goes through the counting connection.
        kestrune::InstrumentContext ctx = sim.context;
        // The wrapped connection counts readings and raises the abort at the 20th. With two
        // readings a point, that is after ten whole points of pixel 1.
        ctx.opener = counter.wrap(sim.context.opener, 20);
        const QString p = writeProfile(folder.filePath("p.ini"), folder.path(), [](TextRecord& t) {
            t.section("SYSTEM").set("i_range", "1");  // fixed range: two readings a point
        });
        // The abort request is kept for the whole process, so it is cleared before each run; the
        // one raised in the first pass would otherwise carry over into the second.
        sunvexa::cli::clearAbort();
        const Outcome o = run(args(p, saveOnAbort ? QStringList{} : QStringList{"--no-save-on-abort"}), ctx);

        // 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal number 2.
        EXPECT_EQ(o.status, 130) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("Stopping the measurement")) << o.err.toStdString();
        // Two readings make one point, so a difference of up to 2 allows the point in progress to
        // finish and no further one to start.
        EXPECT_LE(*counter.readings - *counter.atAbort, 2) << "more than one point after the abort";
        EXPECT_FALSE(sim.instrument->outputEnabled(1));
        const QStringList commands = sim.instrument->commands();
        // An output that is off could also mean it was never on; the command in the log shows that
        // the run switched it off itself.
        EXPECT_TRUE(commands.contains("smu1 set enabled False"));
        EXPECT_FALSE(o.out.contains("Measuring pixel 2"));

        const QByteArray data = readAll(folder.filePath("Cell J-V Data.csv"));
        if (saveOnAbort) {
            // The profile lists four pixels, yet the heading has just the one whose sweep had
            // begun.
            EXPECT_TRUE(data.startsWith("Pixel 1,\r\nV (V),J (A/cm^2)\r\n")) << data.constData();
            // Two heading lines and the ten points measured before the abort: 20 readings at two a
            // point.
            EXPECT_EQ(data.count("\r\n"), 2 + 10);
            EXPECT_TRUE(QFile::exists(folder.filePath("Settings/Cell J-V Settings.csv")));
            EXPECT_FALSE(QFile::exists(folder.filePath("Cell Metrics.csv")));
            EXPECT_TRUE(o.out.contains("Data saved to "));
        } else {
            EXPECT_TRUE(data.isEmpty());
            EXPECT_EQ(QDir(folder.path()).entryList({"*.csv"}).size(), 0);
        }
    }
}

// Profiles that cannot be run exit 2 with the application's message, before anything is
// sent to the instrument.
TEST_F(RunTest, UnusableProfilesExitTwoWithTheMessage) {
    struct Case {
        const char* name;
        std::function<void(TextRecord&)> edit;
        const char* message;
    };
    // The edits rely on the initial settings for the rest: an end voltage of -1.0 V is refused
    // because the start voltage already has that value. The label "../x" contains a path
    // separator, which would lead the result files out of the save directory.
    const Case cases[] = {
        {"bad value", [](TextRecord& t) { t.section("JV").set("hysteresis", "True"); },
         "Error loading settings, see the log file ("},
        {"missing section",
         [](TextRecord& t) {
             // The record is rebuilt from its sections with DEVICE left out, which gives a profile
             // that lacks the section altogether, not one with an empty section.
             TextRecord copy;
             for (const auto& s : t.items())
                 if (s.first != "DEVICE") copy.section(s.first) = s.second;
             // Assigned after the loop, so that the record isn't replaced while its sections are
             // being walked.
             t = copy;
         },
         "Error loading settings"},
        {"zero increment", [](TextRecord& t) { t.section("JV").set("inc_v", "0.0"); },
         "Voltage increment cannot be zero."},
        {"equal voltages", [](TextRecord& t) { t.section("JV").set("end_v", "-1.0"); },
         "Start and end voltage cannot be equal."},
        {"no device label", [](TextRecord& t) { t.section("SAVE").set("device", ""); },
         "No device label entered"},
        {"missing folder", [](TextRecord& t) { t.section("SAVE").set("directory", "/nonexistent/folder"); },
         "Save directory does not exist"},
        {"label with a slash", [](TextRecord& t) { t.section("SAVE").set("device", "../x"); },
         "File name not valid"},
    };
    for (const Case& c : cases) {
        SimBench sim;
        const Outcome o = run(args(profile(c.edit)), sim.context);
        EXPECT_EQ(o.status, 2) << c.name;
        EXPECT_TRUE(o.err.contains(c.message)) << c.name << ": " << o.err.toStdString();
        // Exactly one line is expected, which also catches a reason that is reported twice or
        // followed by a second error.
        EXPECT_EQ(o.err.count('\n'), 1) << c.name << ": " << o.err.toStdString();
        EXPECT_TRUE(sim.instrument->commands().isEmpty()) << c.name;
    }
    SimBench sim;
    // No test writes this file, so the run gets as far as looking for the profile and stops there.
    const Outcome missing = run(args(dir.filePath("none.ini")), sim.context);
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.startsWith("Settings profile not found.")) << missing.err.toStdString();
}

// Failures the engine reports itself end with status 1 and the message with its cause on
// standard error; what was measured before is still saved, as in the application.
TEST_F(RunTest, CommunicationFailuresExitOneWithTheMessage) {
    SimBench sim;
    kestrune::InstrumentContext refused = sim.context;
    // The opener throws in place of connecting, so the failure comes before there is any
    // connection to send on. The return type has to be spelled out because the body returns
    // nothing to deduce it from.
    refused.opener = [](const QString& address, int) -> std::unique_ptr<kestrune::Connection> {
        throw sunvexa::CommunicationError("Connection refused: " + address,
                                          sunvexa::CommunicationError::Transport::Network);
    };
    const Outcome o = run(args(profile()), refused);
    // The settings were usable and the connection failed, hence 1; status 2 is kept for what is
    // refused beforehand.
    EXPECT_EQ(o.status, 1);
    // With the channel's own words after it, as the log and the run record have them.
    EXPECT_TRUE(o.err.endsWith("Error communicating with system. (Connection refused: 127.0.0.1)\n"))
        << o.err.toStdString();

    sim::SimConfig noHolder;
    noHolder.device_holder = false;
    SimBench bare(noHolder);
    // This run saves into the same directory as the refused one. The file name read below has no
    // number, so the check also depends on the first run having written no such file.
    const Outcome holder = run(args(profile()), bare.context);
    EXPECT_EQ(holder.status, 1);
    EXPECT_TRUE(holder.err.contains("No device holder detected.")) << holder.err.toStdString();
    EXPECT_FALSE(bare.instrument->outputEnabled(1));
    // The readings before the first pixel are kept and saved.
    EXPECT_EQ(readAll(file("Cell Light Temperature Data.csv")).count("\r\n"), 11);
}

TEST_F(RunTest, AutomaticSavingOffWritesNothingAndSaysSo) {
    SimBench sim;
    // The short sweep uses manual switching, so --yes is needed here to get past the pixel prompt
    // without input.
    const Outcome o = run(args(profile([](TextRecord& t) {
                                   shortManualSweep(t);
                                   t.section("SAVE").set("auto_save", "0");
                               }),
                               {"--yes"}),
                          sim.context);
    // Switching saving off is a valid choice, so the run still ends normally and the notice on
    // standard error is all that marks it.
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.contains("Automatic saving is off")) << o.err.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({"*.csv"}).size(), 0);
}

TEST(CliUsage, BadUsageExitsTwoAndHelpExitsZero) {
    // One instrument serves the whole test, so the single check at the end covers the bad
    // arguments and the help calls together.
    SimBench sim;
    // The first entry is a call with no arguments at all. For each entry the status and the
    // presence of a message are checked, not its wording.
    const QList<QStringList> bad = {
        {},
        {"frobnicate"},
        {"run"},
        {"run", "lifetime"},
        {"run", "characterisation"},
        {"run", "characterisation", "--profile"},
        {"run", "characterisation", "--profile", "p.ini", "--colour", "red"},
        {"run", "characterisation", "--profile", "p.ini", "--address", ""},
        // Not an instrument address: no IPv4 address, a port given, a file that is no device.
        {"run", "characterisation", "--profile", "p.ini", "--address", "999.1.1.1"},
        {"run", "characterisation", "--profile", "p.ini", "--address", "1.2.3"},
        {"run", "characterisation", "--profile", "p.ini", "--address", "127.0.0.1:8888"},
        {"run", "characterisation", "--profile", "p.ini", "--address", "/etc/hostname"},
        {"run", "characterisation", "--profile", "p.ini", "--address", "/no/such/port"},
        {"run", "characterisation", "--profile", "p.ini", "--address", "COM"},
        {"analyse"},
        {"analyse", "a.csv", "b.csv"},
        {"analyse", "a.csv", "--area", "0"},
        {"analyse", "a.csv", "--illumination", "-5"},
        {"analyse", "a.csv", "--illumination", "bright"},
        {"discover", "extra"},
    };
    for (const QStringList& a : bad) {
        const Outcome o = run(a, sim.context);
        EXPECT_EQ(o.status, 2) << a.join(' ').toStdString();
        EXPECT_FALSE(o.err.isEmpty()) << a.join(' ').toStdString();
    }
    for (const QStringList& a : QList<QStringList>{{"--help"},
                                                   {"run", "--help"},
                                                   {"run", "characterisation", "--help"},
                                                   {"analyse", "--help"},
                                                   {"discover", "--help"}}) {
        // Help that was asked for is a normal result: it goes to standard output with status 0,
        // unlike the usage errors above.
        const Outcome o = run(a, sim.context);
        EXPECT_EQ(o.status, 0) << a.join(' ').toStdString();
        EXPECT_TRUE(o.out.startsWith("Usage: sunvexa-cli")) << a.join(' ').toStdString();
    }
    EXPECT_TRUE(sim.instrument->commands().isEmpty());
}

// The four measurements read their options through one session: the same refusals and
// help, and --no-save-on-abort only where a save follows the run.
TEST(CliUsage, EveryRunCommandReadsTheSameOptions) {
    struct Mode {
        const char* name;
        // True where --no-save-on-abort is accepted; the other modes must reject it as an unknown
        // option.
        bool savesAfterRun;
    };
    SimBench sim;
    for (const Mode& m : {Mode{"characterisation", true}, Mode{"lifetime", false}, Mode{"stabilised", true},
                          Mode{"max-power-point", false}}) {
        const QString name = QString::fromLatin1(m.name);
        const Outcome help = run({"run", name, "--help"}, sim.context);
        EXPECT_EQ(help.status, 0) << m.name;
        EXPECT_TRUE(help.out.startsWith("Usage: sunvexa-cli run " + name + " --profile")) << m.name;

        // --yes is a valid option in each mode, so the missing profile is the one thing left to
        // complain about. The message is compared whole.
        const Outcome noProfile = run({"run", name, "--yes"}, sim.context);
        EXPECT_EQ(noProfile.status, 2) << m.name;
        EXPECT_EQ(noProfile.err,
                  "run " + name + " needs --profile FILE.ini; see 'sunvexa-cli run " + name + " --help'\n");

        const Outcome missing =
            run({"run", name, "--profile", "/nonexistent/p.ini", "--no-save-on-abort"}, sim.context);
        // The path doesn't exist, which shows the order of the checks: a mode that knows the
        // option gets as far as the missing profile, while the others stop at the option before
        // looking for the file.
        EXPECT_EQ(missing.status, 2) << m.name;
        EXPECT_TRUE(missing.err.startsWith(m.savesAfterRun ? "Settings profile not found."
                                                           : "Unknown option '--no-save-on-abort'"))
            << m.name << ": " << missing.err.toStdString();
    }
    EXPECT_TRUE(sim.instrument->commands().isEmpty());
}

// Every run command's help is laid out by the session: the mode's own texts between the
// options, the Ctrl+C paragraph and the exit status that all share, in lines that fit a
// terminal. "run --help" names the four measurements.
TEST(CliUsage, RunHelpsShareTheirOptionsAndParagraphs) {
    SimBench sim;
    // Each piece must occur exactly once, so a mode that repeats a shared paragraph in its own
    // texts fails as well as one that lacks it. The leading line break of the last piece requires
    // it to start a line.
    const QStringList shared = {"  --profile FILE.ini   The settings profile (required).\n",
                                "  -h, --help           Show this help.\n",
                                "Ctrl+C (SIGINT), SIGTERM, SIGHUP (a closed terminal) or SIGQUIT stops",
                                "\nExit status: 0 normal end, 1 the run failed or ended early (reason on"};
    // Each entry pairs the word after "run" with a phrase its help must contain. The last entry
    // puts --help in the place of a mode and so tests the general help of "run".
    const QList<QPair<QString, QString>> modes = {{"characterisation", "Characterisation tab"},
                                                  {"lifetime", "Lifetime tab"},
                                                  {"stabilised", "Stabilised Current tab"},
                                                  {"max-power-point", "Max Power Point tab"},
                                                  {"--help", "'sunvexa-cli run <measurement> --help'"}};
    for (const auto& [mode, own] : modes) {
        const QString help = run({"run", mode, "--help"}, sim.context).out;
        for (const QString& piece : shared)
            EXPECT_EQ(help.count(piece), 1) << mode.toStdString() << ": " << piece.toStdString();
        // Runs of white space are reduced to single spaces first, so the phrase is found even
        // where the layout breaks it across two lines.
        EXPECT_TRUE(help.simplified().contains(own)) << mode.toStdString();
        for (const QString& line : help.split('\n'))
            EXPECT_LE(line.size(), 86) << mode.toStdString() << ": " << line.toStdString();
    }
    // Simplified in the same way, so where the lines break doesn't matter to the search for the
    // four names.
    const QString overview = run({"run", "--help"}, sim.context).out.simplified();
    for (const char* name : {"characterisation", "lifetime", "stabilised", "max-power-point"})
        EXPECT_TRUE(overview.contains(name)) << name;
}
