// Resuming a run that never reached its end (killed, the power cut): the run goes on into
// the same files for the rest of its planned duration, on the same schedule, with the
// interruption a gap of the run. What it goes on from is read from its journal: the
// settings record, the original start and the last report (so the elapsed time at the
// resume is the time now minus the journal's start), and what each mode needs to carry on
// (models/ResumePoint.h).
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

#include "models/ResumePoint.h"
#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "run/RunSession.h"

namespace sunvexa::run {

// Whether runs of `mode` can be resumed (Lifetime, Max Power Point, Stabilised Current);
// the others are only recovered.
bool resumable(const QString& mode);

// The interruption's cause, as the record's gap gives it.
QString interruptionCause();

struct Resumption {
    InterruptedRun run;
    JournalReading journal;
    models::ResumePoint point;
    bool nothingLeft = false;    // the run's planned duration was over by the resume
    QString refusal;             // why it cannot be resumed (empty: it can)
    bool reachedItsEnd = false;  // set by the resumed run: it ran to its end (with its gaps)

    // The settings of what is left to measure, for the run's progress (the durations less
    // what had passed; the pixels not yet held, the one cut short among them).
    SettingsRecord leftToMeasure() const;
    // The journal and record the resumed run takes up again, with what the journal was
    // read to hold (so it is not read again on the thread that starts the run).
    RunSession::Journalling::Resumed taken() const;
};

// What the window's offer at its start does with one interrupted run.
enum class RecoveryChoice { WriteResults, Resume, Later };

// One interrupted run as the window's offer puts it: the question's text, whether it can
// go on, and what it would go on from.
struct OfferedRun {
    InterruptedRun run;
    Resumption resumption;
    QString text;
    bool canResume = false;
};

// The interrupted runs of `folders` the offer asks about, each read from its record and
// journal at the local time `now`; a journal that cannot be read is said through `say` and
// left out. It reads every journal through, so the window calls it off the interface
// thread.
std::vector<OfferedRun> runsToOffer(const QStringList& folders, const ResultFileWriter::MessageSink& say,
                                    const ResultFileWriter::TracebackLogger& logTraceback,
                                    const QDateTime& now);

// A resume chosen for `offered`: it is handed to `resume`; one that could not start is said
// through `say` (it stays to be recovered). True when it started.
bool resumeOrSay(OfferedRun& offered, const std::function<bool(Resumption&)>& resume,
                 const ResultFileWriter::MessageSink& say);

// The window's offer at its start, run by run: `choose` is asked about each interrupted run
// of `folders` (the text names it; `canResume`: whether it can go on, else only its results
// can be written). Its results are written (messages through `say`), or it is handed to
// `resume` with what it goes on from at the local time `now` (false: it could not be
// started, and it stays to be recovered), or it is left for later. Returns how many were
// recovered completely or resumed.
int offerRecoveryOrResume(const QStringList& folders,
                          const std::function<RecoveryChoice(const QString& text, bool canResume)>& choose,
                          const std::function<bool(Resumption&)>& resume,
                          const ResultFileWriter::MessageSink& say,
                          const ResultFileWriter::TracebackLogger& logTraceback, const QDateTime& now);

// What resuming `run` at the local time `now` goes on from. Throws FileError when its
// journal cannot be read.
Resumption resumptionOf(const InterruptedRun& run, const QDateTime& now);

}  // namespace sunvexa::run
