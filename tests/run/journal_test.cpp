// The run journal: what a run reports comes back from its journal as the same typed
// reports, in order; a line cut short by a power cut is left out; the record made at the
// start says "running" until the run's end is written over it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "base/Clock.h"
#include "base/TextForms.h"
#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "run/RunResume.h"
#include "run/RunSession.h"
#include "support/file_support.h"
#include "support/journal_support.h"
#include "support/reporting_engine.h"

namespace {

using namespace sunvexa;

// The application's folders are the test ones in every test of this file.
const bool kTestFolders = [] {
    // The call runs while this constant is initialised, so no test has to make it first. A test
    // that did not get this would read and write the user's own standard folders.
    QStandardPaths::setTestModeEnabled(true);
    return true;
}();

// Numbers go through the same formatter on both sides of a comparison, so two transcripts differ
// exactly where the formatted values do. An empty series gives empty text, which tells a sweep
// without readings from one that has some.
QString numbersText(const Series& s) {
    QStringList out;
    for (double v : s) out << text::formatDouble(v);
    return out.join(QLatin1Char(' '));
}

// Temperatures are written with their kind, so a reading that comes back with the right text but
// another type still shows. 24.5 becomes "double:24.5", the string ERR becomes "QString:ERR", an
// invalid variant "null" and the list of 1.0 and 2.0 "[1,2]". Light readings are compared by their
// text alone.
QString lightTempText(const TempLightRecord& r) {
    QStringList out;
    for (const QVariant& v : r.light) out << v.toString();
    for (const QVariant& v : r.temp)
        out << (v.isNull() ? QStringLiteral("null")
                : v.type() == QVariant::List
                    ? QStringLiteral("[%1]").arg(v.toStringList().join(QLatin1Char(',')))
                    : QStringLiteral("%1:%2").arg(QString::fromLatin1(v.typeName()), v.toString()));
    if (r.time) out << QStringLiteral("t=") + text::formatDouble(*r.time);
    if (r.interrupted) out << QStringLiteral("interrupted");
    return out.join(QLatin1Char(' '));
}

// Optional parts leave their mark only when they are present, so a figure set, time or unread
// index that is lost or invented on the way changes the line.
QString sweepText(const SweepRecord& s) {
    QString out = s.label.text() + QStringLiteral(" v=") + numbersText(s.voltage) + QStringLiteral(" j=") +
                  numbersText(s.current_density);
    // No figures at all adds nothing, while a set of undetermined figures adds one word for each
    // of them, so the two cases cannot be taken for one another.
    if (s.figures)
        for (const Figure& f : s.figures->inOrder())
            out += f.determined ? QLatin1Char(' ') + text::formatDouble(f.value)
                                : QStringLiteral(" undetermined");
    if (s.time) out += QStringLiteral(" t=") + text::formatDouble(*s.time);
    for (int i : s.unread) out += QStringLiteral(" unread=%1").arg(i);
    return out;
}

// Every typed report as a line of text.
Callbacks transcript(QStringList& lines, const QDateTime* arrival = nullptr) {
    // The lambdas keep a reference to the caller's list, not a copy, so that list has to outlive
    // the callbacks returned here.
    Callbacks c;
    c.sweep_callback = [&lines](const SweepRecord& s) { lines << QStringLiteral("sweep ") + sweepText(s); };
    c.sweep_end_callback = [&lines](const SweepRecord& s) { lines << QStringLiteral("end ") + sweepText(s); };
    c.hold_callback = [&lines](const StabilisedHold& h) {
        lines << QStringLiteral("hold %1 t=%2 v=%3 j=%4")
                     .arg(h.pixel)
                     .arg(numbersText(h.time), numbersText(h.voltage), numbersText(h.current_density));
    };
    // The arrival time is read through the pointer when the pass is delivered, not when the
    // transcript is set up. On replay the line therefore matches only if the replay has stored the
    // pass's arrival before it calls this.
    c.pass_callback = [&lines, arrival](const LifetimePass& p) {
        QString line = QStringLiteral("pass");
        if (arrival) line += QLatin1Char(' ') + arrival->toString(Qt::ISODateWithMs);
        if (p.stats) line += QStringLiteral(" stats ") + lightTempText(*p.stats);
        for (const SweepRecord& s : p.sweeps) line += QStringLiteral(" | ") + sweepText(s);
        lines << line;
    };
    c.tracking_callback = [&lines](const TrackingPoint& p) {
        lines << QStringLiteral("track %1 %2 %3 %4 %5 %6")
                     .arg(p.target, text::formatDouble(p.time), text::formatDouble(p.p_max),
                          text::formatDouble(p.p_max_v), text::formatDouble(p.p_max_j),
                          p.stats ? lightTempText(*p.stats) : QStringLiteral("-"));
    };
    c.light_temp_callback = [&lines](const TempLightRecord& r) {
        lines << QStringLiteral("light_temp ") + lightTempText(r);
    };
    return c;
}

// The folder and the device name decide where the files land and that they begin with "cell". The
// automatic saving set here is what lets a run session keep a journal; the test of a run without
// one sets it to 0.
SettingsRecord savedRecord(const QString& folder) {
    SettingsRecord record;
    SettingsSection& save = record.section(QStringLiteral("SAVE"));
    save.set(QStringLiteral("directory"), folder);
    save.set(QStringLiteral("device"), QStringLiteral("cell"));
    save.set(QStringLiteral("auto_save"), 1LL);
    record.section(QStringLiteral("SYSTEM")).set(QStringLiteral("address"), QStringLiteral("COM3"));
    return record;
}

// A run's worth of reports of every kind, with the values that are easy to lose: a
// growing sweep begun again, non-finite and undetermined figures, readings of each form.
void reportEverything(const Callbacks& c, QDateTime& arrival) {
    // Each report carries a snapshot of the whole sweep so far, here one, two and then three
    // readings, the way a live run reports a growing curve.
    LiveSeries<double> v, j;
    for (int i = 0; i < 3; ++i) {
        v.append(0.1 * i);
        // The three currents are -0.3, -0.30001 and -0.30002, so a journal that rounded to four
        // decimals would make them equal and the transcripts would differ.
        j.append(-1e-05 * i - 0.3);
        // Only the third report names an unread point, index 1, so the journal has to carry a list
        // that appears late in a sweep.
        c.sweep(SweepRecord{SweepLabel::pixel(2, true), v.snapshot(), j.snapshot(), std::nullopt, 12.5,
                            i == 2 ? std::vector<int>{1} : std::vector<int>{}});
    }
    // The same label now comes with no readings after it had three. Replay has to give an empty
    // sweep here and must not carry on the earlier curve.
    c.sweep(SweepRecord{SweepLabel::pixel(2, true), Series(), Series(), std::nullopt, std::nullopt});
    MetricMap figures;
    figures.pce = Figure{17.25, true};
    // JSON has no number for infinity, so this figure survives only if the journal writes it in
    // some other form. The undetermined one beside it must stay distinct from a determined value.
    figures.shunt = Figure{std::numeric_limits<double>::infinity(), true};
    figures.series = Figure::undetermined();
    c.sweepEnded(SweepRecord{SweepLabel::forward(QStringLiteral("Pixel 3")),
                             makeSeries({0.0, 0.5}),
                             makeSeries({-0.02, 0.001}),
                             figures,
                             std::nullopt,
                             {}});
    TempLightRecord reading;
    reading.light = {21000.5, 0.0};
    // One reading of each form: a number, a text, a missing value and a list. Their positions
    // matter as well, since the transcript writes them in order.
    reading.temp = {QVariant(24.5), QVariant(QStringLiteral("ERR")), QVariant(),
                    QVariant(QVariantList{1.0, 2.0})};
    reading.time = 3.0;
    c.lightTemp(reading);
    // The hold of pixel 7 grows to four readings at 0, 0.5, 1.0 and 1.5 s. The test that takes a
    // journal up again continues this very hold, so changing its times or its pixel breaks that
    // test too.
    LiveSeries<double> t, hv, hj;
    for (int i = 0; i < 4; ++i) {
        t.append(i * 0.5);
        hv.append(0.6);
        hj.append(0.01 * i);
        c.hold(StabilisedHold{7, t.snapshot(), hv.snapshot(), hj.snapshot()});
    }
    // This has to be set before the pass is reported, because the journal's clock function and the
    // transcript both read the caller's variable at that moment. The 250 ms show whether fractions
    // of a second are kept.
    arrival = QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 250));
    LifetimePass pass;
    pass.stats = reading;
    pass.sweeps.push_back(
        SweepRecord{SweepLabel::pixel(1), makeSeries({0.0, 0.1}), makeSeries({1.0, 2.0}), figures, 60.0, {}});
    c.pass(pass);
    c.tracked(TrackingPoint{QStringLiteral("smu1"), 1.5, 0.02, 0.45, 0.044, reading});
    // A tracking point without readings follows one that has them, so readings left over from the
    // point before would show up in place of the "-".
    c.tracked(TrackingPoint{QStringLiteral("smu1"), 2.5, 0.021, 0.46, 0.045, std::nullopt});
}

TEST(RunJournal, ReplaysEveryReportAsTheRunMadeIt) {
    QTemporaryDir dir;
    run::RunJournal journal;
    const SettingsRecord record = savedRecord(dir.path());
    // The 5 ms make the later comparison of the start time fail if the journal keeps whole seconds
    // only.
    const QDateTime started(QDate(2026, 3, 1), QTime(10, 0, 0, 5));
    ASSERT_TRUE(
        journal.open(dir.path(), QStringLiteral("cell"), QStringLiteral("lifetime"), record, started));
    EXPECT_EQ(journal.path(), QDir(dir.path()).filePath(QStringLiteral("cell Run Journal.jsonl")));

    QDateTime arrival;
    QStringList reported;
    // Both receivers get the same calls in one go, so the transcript is an exact account of what
    // the journal was told. The arrival variable is shared by the journal's clock, the transcript
    // and the function that sets it.
    reportEverything(fanOut(journal.sink([&arrival] { return arrival; }), transcript(reported, &arrival)),
                     arrival);
    journal.noteFiles({QStringLiteral("/a.csv")});
    journal.noteFiles({QStringLiteral("/a.csv")});                            // unchanged: no line
    journal.noteFiles({QStringLiteral("/a.csv"), QStringLiteral("/b.csv")});  // grew: "/b.csv" alone
    journal.noteFiles({QStringLiteral("/a.csv"), QStringLiteral("/c.csv")});  // changed: the whole list
    journal.close();
    QFile text(journal.path());
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray lines = text.readAll();
    // The first note and the changed list name "/a.csv"; the unchanged note and the grown one do
    // not, which makes two. "/b.csv" stands only in the line for the grown list.
    EXPECT_EQ(lines.count("/a.csv"), 2);
    EXPECT_EQ(lines.count("/b.csv"), 1);

    const run::JournalReading reading = run::readJournal(journal.path());
    EXPECT_EQ(reading.mode, QStringLiteral("lifetime"));
    EXPECT_EQ(reading.label, QStringLiteral("cell"));
    EXPECT_EQ(reading.started, started);
    EXPECT_EQ(reading.record, record);
    // The files read back are the union of all notes in order of first mention: "/b.csv" stays
    // although the last list no longer names it, and "/a.csv" is not doubled.
    EXPECT_EQ(reading.files,
              (QStringList{QStringLiteral("/a.csv"), QStringLiteral("/b.csv"), QStringLiteral("/c.csv")}));
    EXPECT_FALSE(reading.saved);
    QDateTime replayedArrival;
    QStringList replayed;
    // The same variable is given to the transcript and to the replay, so each replayed pass is
    // written with the arrival time the replay has just put there.
    reading.replay(transcript(replayed, &replayedArrival), &replayedArrival);
    EXPECT_EQ(replayed, reported);
}

TEST(RunJournal, SettingsOfEveryKindComeBackWithTheirKind) {
    SettingsRecord record;
    SettingsSection& s = record.section(QStringLiteral("SWEEP"));
    s.set(QStringLiteral("code"), 3LL);
    // JSON has a single number type, so a double with a whole value would come back as the integer
    // 1 unless its kind is kept with it.
    s.set(QStringLiteral("integral double"), 1.0);
    s.set(QStringLiteral("small"), 1e-05);
    s.set(QStringLiteral("text"), QStringLiteral("a \"quoted\"\nline"));
    s.set(QStringLiteral("pixels"), std::vector<long long>{1, 12});
    s.set(QStringLiteral("targets"), QStringList{QStringLiteral("smu1"), QStringLiteral("smu2")});
    s.set(QStringLiteral("none"), NoValue{});
    // A section without entries has nothing in it to imply that it existed, so it has to be
    // written for its own sake.
    record.section(QStringLiteral("EMPTY"));
    const SettingsRecord back = run::journal::settingsFrom(run::journal::settingsJson(record));
    EXPECT_EQ(back, record);
    // The section names are compared in order as well: SWEEP stays before EMPTY, which an
    // alphabetical object would turn round.
    EXPECT_EQ(back.sectionNames(), (QStringList{QStringLiteral("SWEEP"), QStringLiteral("EMPTY")}));
}

TEST(RunJournal, ALineCutShortAndAForeignFileAreNotReports) {
    QTemporaryDir dir;
    run::RunJournal journal;
    ASSERT_TRUE(journal.open(dir.path(), QStringLiteral("cell"), QStringLiteral("stabilised"),
                             savedRecord(dir.path()), QDateTime::currentDateTime()));
    QDateTime arrival;
    reportEverything(journal.sink([&arrival] { return arrival; }), arrival);
    journal.close();
    // The count before the damage is the yardstick: the torn line must add no report and must not
    // cost any of those before it.
    const int whole = run::readJournal(journal.path()).reports;
    {
        // The inner block closes the file, which puts the appended bytes on disk before the
        // journal is read again.
        QFile f(journal.path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"k\":\"track\",\"target\":\"smu1\",\"ti");  // the power went here
    }
    EXPECT_EQ(run::readJournal(journal.path()).reports, whole);

    const QString foreign = QDir(dir.path()).filePath(QStringLiteral("other.jsonl"));
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The line is well-formed JSON of a kind the journal itself uses, but it has no journal's
    // beginning before it. Reading throws instead of returning a journal with no reports, as it
    // does for a file that is not there.
    f.write("{\"k\":\"track\"}\n");
    f.close();
    EXPECT_THROW(run::readJournal(foreign), FileError);
    EXPECT_THROW(run::readJournal(QDir(dir.path()).filePath(QStringLiteral("missing.jsonl"))), FileError);
}

// A resumed run takes up its journal again: a line the power cut short is ended first, the
// new lines come after it whole, a hold goes on from the readings it has (its earlier ones
// not written again), and the journal is held while it is open. Both when the journal is
// read as it is taken up and when the resume hands over what its finding read.
TEST(RunJournal, AJournalTakenUpAgainEndsACutLineAndHoldsGoOn) {
    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver);
        QTemporaryDir dir;
        QString path;
        int whole = 0;
        {
            run::RunJournal journal;
            ASSERT_TRUE(journal.open(dir.path(), QStringLiteral("cell"), QStringLiteral("stabilised"),
                                     savedRecord(dir.path()), QDateTime::currentDateTime()));
            QDateTime arrival;
            reportEverything(journal.sink([&arrival] { return arrival; }), arrival);
            path = journal.path();
            journal.close();
            whole = run::readJournal(path).reports;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("{\"k\":\"track\",\"target\":\"smu1\",\"ti");  // the power went here
        }
        run::RunJournal again;
        if (handedOver) {
            run::Resumption found;
            found.journal = run::readJournal(path);
            Callbacks holds;
            // Each replayed hold replaces the one before it, so the last one is left, with all
            // four readings. The replay therefore runs before taken() puts together what is handed
            // to the journal.
            holds.hold_callback = [&found](const StabilisedHold& h) { found.point.holds = {h}; };
            found.journal.replay(holds, nullptr);
            const auto taken = found.taken();
            ASSERT_TRUE(again.reopen(path, taken.files, taken.holdSent));
        } else {
            ASSERT_TRUE(again.reopen(path));
        }
        EXPECT_TRUE(run::journalInUse(path));
        // The size is taken just before the new report, so the difference after closing is what
        // was added from here on.
        const qint64 before = QFileInfo(path).size();
        LiveSeries<double> t, v, j;
        // The hold is reported whole, as a run does, with its first four times the same as those
        // in the journal and 2.0 s as the new one. The currents differ from the earlier ones,
        // which does no harm as the check at the end compares times.
        for (double x : {0.0, 0.5, 1.0, 1.5, 2.0}) {
            t.append(x);
            v.append(0.6);
            j.append(0.01);
        }
        again.sink({}).hold(StabilisedHold{7, t.snapshot(), v.snapshot(), j.snapshot()});
        again.close();
        EXPECT_FALSE(run::journalInUse(path));
        // One new line with the one new reading; the earlier four stay as they were.
        EXPECT_LT(QFileInfo(path).size() - before, 120);
        const run::JournalReading reading = run::readJournal(path);
        // The torn line still counts as no report after the journal has been taken up again, so
        // the one new hold is the whole difference.
        EXPECT_EQ(reading.reports, whole + 1);
        std::vector<double> times;
        Callbacks c;
        // Each hold overwrites the times of the one before, so what is compared is the last: the
        // earlier readings and the new one joined into one series.
        c.hold_callback = [&times](const StabilisedHold& h) { times = h.time.toVector(); };
        reading.replay(c, nullptr);
        EXPECT_EQ(times, (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0}));
    }
}

TEST(RunJournal, ASecondJournalOfTheLabelIsNumberedAndAMissingFolderFallsBack) {
    QTemporaryDir dir, data;
    // The variable is set before any journal is opened, so that a fallback on Windows lands in a
    // folder that is deleted with the test and not in the user's own data.
    qputenv("LOCALAPPDATA", data.path().toUtf8());
    run::RunJournal first, second, elsewhere;
    const SettingsRecord record = savedRecord(dir.path());
    ASSERT_TRUE(first.open(dir.path(), QStringLiteral("cell"), QStringLiteral("lifetime"), record, {}));
    // The first journal is still open under the same label in the same folder, so the second has
    // to take another name there and must not write into the first.
    ASSERT_TRUE(second.open(dir.path(), QStringLiteral("cell"), QStringLiteral("lifetime"), record, {}));
    EXPECT_NE(second.path(), first.path());
    EXPECT_EQ(QFileInfo(second.path()).absolutePath(), QFileInfo(first.path()).absolutePath());
    // The folder is never created, which is what sends the third journal to the fallback folder.
    const QString gone = QDir(dir.path()).filePath(QStringLiteral("not there"));
    ASSERT_TRUE(elsewhere.open(gone, QStringLiteral("cell"), QStringLiteral("lifetime"), record, {}));
    EXPECT_EQ(QFileInfo(elsewhere.path()).absolutePath(),
              QFileInfo(run::journalFallbackFolder()).absoluteFilePath());
    EXPECT_EQ(run::readJournal(elsewhere.path()).folder, gone);  // where the results were to go
    // The environment belongs to the whole process. Left set, the variable would point later tests
    // to a folder that is gone once this test returns.
    qunsetenv("LOCALAPPDATA");
}

// An engine that reports a tracking point and then looks at the record on disk.
class LookingEngine final : public testsupport::ReportingEngine {
public:
    // The lambda holds the engine itself and reads the path when the run calls it, so a test can
    // set the path after construction. If the file cannot be opened the object stays empty, and a
    // check for "running" then fails.
    LookingEngine()
        : ReportingEngine([this](const Callbacks& sink) {
              sink.tracked(TrackingPoint{QStringLiteral("Pixel 3"), 1.0, 0.1, 0.5, 0.2, std::nullopt});
              QFile f(recordPath);
              if (f.open(QIODevice::ReadOnly))
                  recordWhileRunning = QJsonDocument::fromJson(f.readAll()).object();
          }) {}

    // Has to be set before the session measures; the engine looks at the file in the middle of the
    // run.
    QString recordPath;
    QJsonObject recordWhileRunning;
};

TEST(RunSession, ARunThatSavesKeepsAJournalAndARecordThatSaysRunningUntilItEnds) {
    QTemporaryDir dir;
    LookingEngine engine;
    engine.recordPath = QDir(dir.path()).filePath(QStringLiteral("cell Run.json"));
    run::RunSession session(&engine, systemClock());
    QStringList messages;
    const auto say = [&messages](const QString& html, bool) { messages << html; };
    // The journal is asked for before the run begins, since the engine expects the record that
    // says "running" to be on disk at its first report. The function given third supplies the list
    // of files that the journal is to name.
    session.keepJournal({QStringLiteral("max-power-point"),
                         nullptr,
                         [] { return QStringList{QStringLiteral("/x/cell Pixel 1.csv")}; },
                         say,
                         {},
                         {},
                         {}});
    const SettingsRecord record = savedRecord(dir.path());
    session.begin(record, nullptr);
    session.measure(record, {});
    session.finish();

    const QJsonObject running = engine.recordWhileRunning;
    EXPECT_EQ(running["ending"].toObject()["status"].toString(), QStringLiteral("running"));
    EXPECT_EQ(running["journal"].toString(), QStringLiteral("cell Run Journal.jsonl"));
    const run::JournalReading reading =
        run::readJournal(QDir(dir.path()).filePath(QStringLiteral("cell Run Journal.jsonl")));
    QStringList replayed;
    reading.replay(transcript(replayed), nullptr);
    // The engine made exactly one report, so one line comes back; the "-" stands for the readings
    // it did not have.
    EXPECT_EQ(replayed, QStringList{QStringLiteral("track Pixel 3 1.0 0.1 0.5 0.2 -")});
    EXPECT_EQ(reading.files, QStringList{QStringLiteral("/x/cell Pixel 1.csv")});

    // The record of the end goes over the one of the start: one record, as a run without
    // a journal leaves, without the journal's name.
    std::optional<RunSidecar> ended =
        session.runRecord(QStringLiteral("max-power-point"), nullptr, {}, true, nullptr, QString());
    ASSERT_TRUE(ended);
    ResultFileWriter writer(say, {});
    // The path returned is the one the record had at the start, so the end replaces the start in
    // place. The folder listing that follows would show a second, numbered record if it did not.
    EXPECT_EQ(session.writeRecord(*ended, writer), engine.recordPath);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("cell Run Journal.jsonl"), QStringLiteral("cell Run.json")}));
    QFile f(engine.recordPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject done = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(done, ended->toJson());
    EXPECT_FALSE(done.contains(QStringLiteral("journal")));
    // Nothing was said to the user: a run whose journal and record go well is silent about both.
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST(RunSession, ARunWithoutAutomaticSavingKeepsNoJournal) {
    QTemporaryDir dir;
    LookingEngine engine;
    run::RunSession session(&engine, systemClock());
    // The journal is asked for here as in the test above, so it is the setting of the record alone
    // that keeps the folder empty.
    session.keepJournal({QStringLiteral("lifetime"), nullptr, {}, {}, {}, {}, {}});
    SettingsRecord record = savedRecord(dir.path());
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("auto_save"), 0LL);
    session.begin(record, nullptr);
    session.measure(record, {});
    session.finish();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

}  // namespace

namespace {

// A Max Power Point run that reported one tracking point and then ended without its end
// (the program stopped: no record of the end was written, the journal let go).
// `hours`: the tracking's planned duration.
void interruptedRun(const QString& folder, double hours = 0.0) {
    testsupport::leaveInterruptedTrackingRun(folder, 1, hours);
}

}  // namespace

TEST(RunRecovery, TheStartUpOfferListsInterruptedRunsAndRecoversThemOnYes) {
    QTemporaryDir dir;
    interruptedRun(dir.path());
    QStringList questions, said;
    const auto say = [&said](const QString& html, bool) { said << html; };
    // Makes a question callback that notes the text it is shown and gives one fixed answer. The
    // choice is captured by value because the returned function outlives the parameter.
    const auto answer = [&questions](run::RecoveryChoice choice) {
        return [&questions, choice](const QString& text, bool) {
            questions << text;
            return choice;
        };
    };
    // The resume callback always declines, so in this test a run can only be left alone or have
    // its results written. The number returned counts the runs recovered: 0 for "later", 1 for
    // "write results".
    const auto offer = [&](const QStringList& folders, run::RecoveryChoice choice) {
        return run::offerRecoveryOrResume(
            folders, answer(choice), [](run::Resumption&) { return false; }, say, {},
            QDateTime::currentDateTime());
    };
    // The same folder twice (two tabs saving there) is one offer of one run.
    EXPECT_EQ(offer({dir.path(), dir.path() + "/"}, run::RecoveryChoice::Later), 0);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("did not reach its end")) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].contains("cell Run.json (max-power-point, started "))
        << questions[0].toStdString();
    EXPECT_EQ(run::findInterruptedRuns(dir.path()).size(), 1u);  // "later": still there

    EXPECT_EQ(offer({dir.path()}, run::RecoveryChoice::WriteResults), 1);
    EXPECT_TRUE(said.filter("Recovered ").size() == 1) << said.join('\n').toStdString();
    QFile record(QDir(dir.path()).filePath("cell Run.json"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(record.readAll()).object()["ending"].toObject()["status"].toString(),
              "interrupted");
    // Two line ends: one for the row of the single tracking point and one for the line above it.
    EXPECT_EQ(testsupport::readFileBytes(QDir(dir.path()).filePath("cell Pixel 3.csv")).count('\n'), 2)
        << QDir(dir.path()).entryList().join(',').toStdString();

    questions.clear();
    // The record now says "interrupted", so the same run is not offered again: no question is
    // asked and nothing is recovered a second time.
    EXPECT_EQ(offer({dir.path()}, run::RecoveryChoice::WriteResults), 0);
    EXPECT_TRUE(questions.isEmpty());
}

TEST(RunRecovery, ARunUnderWayIsNotInterrupted) {
    QTemporaryDir dir;
    LookingEngine engine;
    engine.recordPath = QDir(dir.path()).filePath("cell Run.json");
    run::RunSession session(&engine, systemClock());
    session.keepJournal({SIDECAR_LIFETIME, nullptr, {}, {}, {}, {}, {}});
    const SettingsRecord record = savedRecord(dir.path());
    session.begin(record, nullptr);
    // The session has begun but not finished, so the record on disk reads just like that of an
    // interrupted run. The search has to leave it out because its journal is still held, or a
    // second tab could recover a run that is being measured.
    EXPECT_TRUE(run::findInterruptedRuns(dir.path()).empty());
}

// The window's offer run by run: "later" and a resume that could not start leave the run
// to be recovered; one whose duration is over cannot be resumed; "write results" recovers.
TEST(RunRecovery, TheStartUpOfferAsksAboutEachRunAndResumesOrWritesIt) {
    QTemporaryDir dir;
    interruptedRun(dir.path(), 1.0);
    // Read once before the cases, so that all of them count their seconds from the same last
    // report.
    const run::JournalReading journal = run::readJournal(run::findInterruptedRuns(dir.path()).at(0).journal);
    // The setting is in hours and the cases count in seconds: one hour gives 3600, so the third
    // case asks 3610 s after the last report, past the planned end.
    const double duration =
        journal.record.section(QStringLiteral("MPPT")).toDouble(QStringLiteral("duration")) * 3600.0;
    QStringList said;
    const auto say = [&said](const QString& html, bool) { said << html; };
    struct Case {
        run::RecoveryChoice choice;
        double after;  // seconds after the last report
        bool canResume;
        int done;
        const char* status;
    };
    // The cases share one run in one folder and build on each other. The first three must leave it
    // as it was, and the one that writes the results has to stay last, as it leaves nothing to
    // offer.
    const Case cases[] = {
        {run::RecoveryChoice::Later, 10.0, true, 0, "running"},
        {run::RecoveryChoice::Resume, 10.0, true, 0, "running"},  // the tab could not start it
        {run::RecoveryChoice::Resume, duration + 10.0, false, 0, "running"},
        {run::RecoveryChoice::WriteResults, 10.0, true, 1, "interrupted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        bool offeredResume = false;
        std::optional<run::Resumption> handed;
        const int done = run::offerRecoveryOrResume(
            {dir.path()},
            [&](const QString& text, bool canResume) {
                EXPECT_TRUE(text.contains("cell Run.json (max-power-point, started ")) << text.toStdString();
                offeredResume = canResume;
                return c.choice;
            },
            [&handed](run::Resumption& r) {
                // The resumption is copied out because the reference is meant for the call; the
                // checks on it come after the offer has returned.
                handed = r;
                return false;
            },
            say, {}, journal.lastReport.addMSecs(qint64(c.after * 1000.0)));
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(offeredResume, c.canResume);
        // The resume callback is reached only when the answer is "resume" and the run can be
        // resumed. In the third case the answer is the same, but the duration is over, so nothing
        // is handed on.
        EXPECT_EQ(handed.has_value(), c.choice == run::RecoveryChoice::Resume && c.canResume);
        if (handed) {
            // The tracking axis goes on from its last point (1 s) to the resume, 10 s later.
            EXPECT_NEAR(handed->point.elapsed, 11.0, 1e-3);
            // The stop is one gap that begins at the last tracked point, 1 s, and the point itself
            // is kept, so the resumed axis holds both the reading and the time without readings.
            ASSERT_EQ(handed->point.gaps.size(), 1u);
            EXPECT_NEAR(handed->point.gaps[0].from, 1.0, 1e-9);
            EXPECT_EQ(handed->point.tracked.size(), 1u);
        }
        QFile record(QDir(dir.path()).filePath("cell Run.json"));
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        // The record on disk is read afresh in each case: a declined or failed resume must leave
        // "running" there, since that is what lets the next case find the run.
        EXPECT_EQ(
            QJsonDocument::fromJson(record.readAll()).object()["ending"].toObject()["status"].toString(),
            c.status);
    }
}
