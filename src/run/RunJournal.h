// The journal of a run: "<label> Run Journal.jsonl" beside the result files (or, when the
// save folder cannot take it, in the application's "Sunvexa/Journals" folder), one JSON
// object a line. The first line names the run (mode, save folder, label, start, the
// settings record with the kind of every value); each later line is one typed report of
// the engine as it arrived: the new points of a sweep or a hold, an ended sweep, a
// Lifetime pass with its arrival, a tracking point, a light and temperature reading, a
// gap the run rode through (when it ended); and the result files the run has written.
// Every line is handed to the system as it is written (a killed program loses nothing),
// and forced to the disk at every pass, ended sweep, new pixel or gap, and at least once
// a second (a power cut loses at most that second).
//
// The journal is written on the measurement's thread by the sink it gives the run session;
// a journal read back (readJournal) replays the same reports, so the result files of a run
// that never reached its end are made by the writers that make them during a run.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"

namespace sunvexa::run {

// "<label> Run Journal.jsonl".
QString journalFileName(const QString& label);
// Where a journal goes when the save folder cannot take it.
QString journalFallbackFolder();

class RunJournal {
public:
    RunJournal() = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    ~RunJournal() { close(); }

    // Creates the journal (exclusively, at the next free numbered name) in `folder`, else in
    // journalFallbackFolder(), and writes its first line. False when neither could take it.
    bool open(const QString& folder, const QString& label, const QString& mode, const SettingsRecord& record,
              const QDateTime& started);
    // The journal of an interrupted run at `path`, taken up again by its resumed run: held
    // as a new one is, later lines appended after its last whole line (a line cut short is
    // ended first), each hold going on from the readings it has. False when it cannot be
    // opened or read. `files` and `holdSent` (each hold's readings, by pixel): what the
    // journal holds, when it was read already (none: it is read here, every line).
    bool reopen(const QString& path, const std::optional<QStringList>& files = std::nullopt,
                const QHash<long long, int>& holdSent = {});
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // The reports of the run, each one line. `arrival` gives a Lifetime pass's arrival.
    Callbacks sink(std::function<QDateTime()> arrival);
    // The result files of the run as they are now (a line only when they changed; when
    // they only grew, it names the new ones).
    void noteFiles(const QStringList& paths);
    // The files of the end-of-run save were written (Characterisation, Stabilised Current).
    void noteSaved(const QStringList& paths);
    // The last line forced to the disk, and the file closed.
    void close();

private:
    void write(const QJsonObject& line, bool toDisk);
    void sweepPoints(const SweepRecord& sweep);
    void holdPoints(const StabilisedHold& hold);

    // Held by each line and by close: a quit at once may close the journal while the
    // measurement's thread still reports.
    std::recursive_mutex m_mutex;
    QFile m_file;
    QStringList m_files;
    QHash<QString, int> m_sweepSent;  // sweep label -> points written
    QHash<long long, int> m_holdSent;
    std::chrono::steady_clock::time_point m_lastSync;
};

// A journal read back. A last line cut short (the power went while it was written) and
// lines that are not the journal's are left out.
struct JournalReading {
    QString path;
    QString mode;
    QString folder;
    QString label;
    QDateTime started;
    QDateTime lastReport;  // the arrival of the last timed report (the start when none)
    SettingsRecord record;
    QStringList files;         // the result files the run last said it had written
    bool saved = false;        // the end-of-run save was made
    QStringList savedFiles;    // the files it wrote
    int reports = 0;           // lines of reports (not kept: a long run has millions)
    std::vector<RunGap> gaps;  // the gaps the run rode through, in order (seconds from its start)

    // Replays every report to `into`, in order, as the engine made it, reading the journal
    // again line by line; `arrival` is set to each pass's arrival before its report.
    // Throws FileError when it cannot be read.
    void replay(const Callbacks& into, QDateTime* arrival) const;
};

// Whether a program holds the journal at `path` (its run is under way).
bool journalInUse(const QString& path);

// Throws FileError when the file cannot be read or its first line is not a journal's.
JournalReading readJournal(const QString& path);

// The typed forms of a journal's lines (also for tests).
namespace journal {
QJsonObject settingsJson(const SettingsRecord& record);
SettingsRecord settingsFrom(const QJsonObject& object);
QJsonObject sweepJson(const SweepRecord& sweep);
SweepRecord sweepFrom(const QJsonObject& object);
QJsonObject lightTempJson(const TempLightRecord& reading);
TempLightRecord lightTempFrom(const QJsonObject& object);
}  // namespace journal

}  // namespace sunvexa::run
