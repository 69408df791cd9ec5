// Runs that never reached their end (the program was killed, the computer lost power):
// their record still says "running" and no program holds their journal. Recovering one
// writes its result files from its journal with the writers a run uses, as the run would
// have written them: Characterisation and Stabilised Current as their end-of-run save,
// Lifetime and Max Power Point by adding to the files the run wrote what they lack (no
// row twice). Its record then says "interrupted", with the files and the last report's
// time as its end.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "storage/ResultFileWriter.h"

namespace sunvexa {
class LifetimeResultFiles;
class MaxPowerPointResultFiles;
}  // namespace sunvexa

namespace sunvexa::run {

struct JournalReading;

struct InterruptedRun {
    QString record;   // "<label> Run.json"
    QString journal;  // "<label> Run Journal.jsonl"
    QString mode;
    QString label;
    QDateTime started;
};

// The interrupted runs whose record is in `folder`, oldest first. A run under way (its
// journal held by the program writing it) is not one.
std::vector<InterruptedRun> findInterruptedRuns(const QString& folder);

struct Recovery {
    bool complete = false;  // every result file was written and the record updated
    int reports = 0;        // the journal's reports
    QStringList files;      // the run's result files
};

// Writes the run's result files from its journal and marks its record (`note` ends its
// message); messages (red when `error`) and tracebacks go out as the result files' do.
Recovery recoverRun(const InterruptedRun& run, const ResultFileWriter::MessageSink& messages,
                    const ResultFileWriter::TracebackLogger& logTraceback, const QString& note = QString());

// The files of a Lifetime or Max Power Point run rebuilt from its journal into `files` and
// put in its save folder (what the files there lack added, no row twice); from then on
// they take every result as it arrives (a resumed run's). False when not every file could
// be written.
bool rebuildFiles(LifetimeResultFiles& files, const JournalReading& journal);
bool rebuildFiles(MaxPowerPointResultFiles& files, const JournalReading& journal);

// Where the window looks for interrupted runs at its start: the application's journal
// folder and the save folder of each tab's "Last Used" profile.
QStringList recoveryFolders();

// The interrupted runs of every folder of `folders` (each looked at once).
std::vector<InterruptedRun> interruptedRunsIn(const QStringList& folders);
// "<record> (<mode>, started yyyy-MM-dd hh:mm)".
QString describeRun(const InterruptedRun& run);
// recoverRun, then "Recovered <record> from its journal (N reports)." through `say` (red
// when not complete); true when it was.
bool recoverAndSay(const InterruptedRun& run, const ResultFileWriter::MessageSink& say,
                   const ResultFileWriter::TracebackLogger& logTraceback);

}  // namespace sunvexa::run
