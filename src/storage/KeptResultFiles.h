// The files of a run that are written while it goes on (Lifetime, Max Power Point), kept
// whole in memory as well, so what was measured never depends on the save folder staying
// where it was. Each file is held as the bytes it has on disk (its header, then its rows
// as they were appended), and how much of it is on disk is known to the byte, so a file
// written again is identical to one that never had a problem.
//
// A sync puts on disk what is not there yet: the rows appended since the last write go
// at the end of a file that still holds exactly what this run wrote there; a file that is
// gone (its folder removed, say) is written again complete, header first, under its own
// name; a file that holds something else is left alone and the complete file goes to the
// next free numbered name. Sub-folders ("J-V Data", "Settings") are made again when
// missing; the save folder itself never is (it may be a disk not mounted yet). What could
// not be written stays pending for the next sync. What happened is kept for the run
// record (SaveHistory).
//
// A file that takes no more rows (a Lifetime pass's J-V file) can be declared finished:
// the finished files' bytes stay in memory up to a budget, and beyond it the oldest that
// are on disk, read back and found whole there, leave memory (their size and checksum
// stay). Such a file is written elsewhere by copying it from where it is, checked against
// its checksum; one that is gone or changed there is not written again short: it is
// reported as lost and listed in the history, its points being in the run's journal.
// Runs whose finished files fit the budget behave as if every byte were kept.
//
// Widget-free; used on one thread at a time (the measurement's while the run goes on).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "storage/ResultFileWriter.h"

namespace sunvexa {

// How many bytes of a run's finished files stay in memory while they are on disk as well.
constexpr qint64 kFinishedBudget = qint64(32) << 20;

// What the saving of a run's files went through, for its record.
struct SaveHistory {
    // A stretch during which the run's results could not all be put on disk.
    struct Late {
        QDateTime failed;         // the first write that failed
        QDateTime written;        // when everything was on disk again; invalid: not yet
        int results = 0;          // results (passes, points, sweeps) that could not be written as they came
        std::vector<int> passes;  // of a Lifetime run: those passes, counted from 1
    };
    std::vector<Late> late;
    QStringList rewritten;  // files written again complete (they were gone or changed)
    // Finished files no longer in memory that were gone or changed on disk when looked at
    // again: not written again (their points are in the run's journal).
    QStringList lost;
    bool complete = true;  // every result is in the files on disk

    // Nothing to tell: every result went to disk as it came.
    bool uneventful() const { return late.empty() && rewritten.isEmpty() && lost.isEmpty() && complete; }
};

class KeptResultFiles {
public:
    // Messages and tracebacks go out as the shared writer's do.
    KeptResultFiles(ResultFileWriter::MessageSink messages, ResultFileWriter::TracebackLogger logTraceback,
                    qint64 finishedBudget = kFinishedBudget);

    // The writer the files report through (also for the owner's own messages).
    ResultFileWriter& writer() { return m_writer; }

    // A new run: every file, result and event of the last one forgotten. `folder` and
    // `label` place the files (empty while they are only kept: saving off).
    void startRun(const QString& folder, const QString& label);

    // Declares a file of the run and returns its number: in `subfolder` of the save
    // folder (empty: the folder itself), named `name` after the device label when
    // `labelled` ("<label><name>"), else `name` alone; `bytes` its first content.
    int addFile(const QString& subfolder, const QString& name, bool labelled, const QByteArray& bytes);
    // Declares a file holding a table (the settings file); a table that cannot be made
    // leaves the file out (-1), with the settings-saving message when `report`.
    int addTable(const QString& subfolder, const QString& name, const std::function<ColumnTable()>& table,
                 bool report);
    // A sub-folder the run keeps even while it holds no file ("J-V Data").
    void addFolder(const QString& subfolder) {
        if (!m_folders.contains(subfolder)) m_folders << subfolder;
    }
    // More bytes at the end of a file (on disk at the next sync).
    void append(int file, const QByteArray& bytes);
    // The file takes no more bytes: beyond the budget of finished files in memory, it
    // leaves memory once it is whole on disk (looked at after each sync).
    void finish(int file);
    // One result has arrived (`pass`: its number, 0 when the run has no passes); its
    // files are appended before the next sync.
    void resultArrived(int pass = 0);
    int results() const { return m_results; }

    // --- At the start of the run: one step each, false after reporting `failMessage` (a
    // refused path: the check's own message) ---
    // The save fields of a run about to write its files (the run forgotten when refused).
    bool checkSaveFields(const SettingsSection& save);
    bool create(int file, const QString& failMessage);
    bool createFolder(const QString& subfolder, const QString& failMessage);

    // Puts on disk what is not there yet (every file checked when `everyFile`, or when
    // anything was found missing); a failure is reported once ("Error saving data") and
    // what failed stays pending. A sync that gets everything back on disk after a failure
    // says "Data saved to <folder>". True when every file is on disk.
    bool sync(bool everyFile = false);
    // The whole run to disk now, every file checked; "Data saved to <folder>" when all of
    // it is there.
    bool saveEverything();
    // From now on the run's files are placed in `folder` under `label`: when that is not
    // where they are, every file is written anew there at the next sync.
    void moveTo(const QString& folder, const QString& label);

    // The files of a run that ended without its end, found on disk again (its results
    // rebuilt from its journal): each file takes the first of `candidates` in its folder,
    // named as it or numbered from it, whose bytes are the start of this file's (or that
    // begin with all of them: rows that reached the file but not the journal are kept), so
    // the next sync only adds what is missing. A file none matches is written whole.
    void adopt(const QStringList& candidates);

    // Every file on disk as of the last sync (verified there when `everyFile`).
    bool complete() const;
    // No result is only in memory: none arrived, or every file is on disk.
    bool allSaved() const { return m_results == 0 || complete(); }
    // The files on disk as of the last sync, in the order declared.
    QStringList pathsOnDisk() const;
    // Where a file is (or was last written); empty when never written.
    QString path(int file) const;
    SaveHistory history() const;
    QString folder() const { return m_folder; }
    QString label() const { return m_label; }

    // The clock of the history (tests replace it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

private:
    struct File {
        QString subfolder;
        QString name;
        bool labelled = false;
        QByteArray bytes;
        QString path;       // where it is on disk; empty: not written yet
        qint64 onDisk = 0;  // how many of its bytes were written there
        bool seen = false;  // found there at the last look
        // Finished and out of memory: `bytes` is empty; `size` bytes with `checksum` are
        // at `copy` (where it was found whole).
        bool released = false;
        bool finished = false;  // takes no more bytes
        bool lost = false;      // released, then gone or changed at `copy`: not written again
        qint64 size = 0;
        QByteArray checksum;
        QString copy;
    };
    // One sync's failures: the first is reported.
    struct Attempt {
        bool failed = false;
        bool foundMissing = false;
    };

    bool pending(const File& f) const {
        return !f.lost && (f.path.isEmpty() || !f.seen || f.onDisk < f.bytes.size());
    }
    // The whole content of a file: its bytes, or for a released one its copy on disk when
    // that is still what was released (nothing when not: the file is then lost, reported).
    std::optional<QByteArray> wholeBytes(File& f);
    // Finished files beyond the budget that are whole on disk leave memory, oldest first.
    void releaseOverBudget();
    QString folderOf(const File& f) const;
    // The checked, free path for a file not written yet; throws the check's Error.
    QString freePath(const File& f) const;
    // Makes `subfolder` when missing (the save folder must exist); throws FileError.
    void ensureFolder(const QString& subfolder, Attempt& attempt) const;
    // Writes what of one file is not on disk; throws on failure (the file stays pending).
    void put(File& f, Attempt& attempt);
    // put, with the first failure of the attempt reported.
    void putReporting(File& f, Attempt& attempt, const QString& failMessage);
    // Every pending file (every file when `everyFile`); true when all are on disk.
    bool putAll(bool everyFile);
    // Notes the sync's outcome in the history; true when it ended a stretch of failures.
    bool noteOutcome(bool ok);

    ResultFileWriter m_writer;
    QString m_folder;
    QString m_label;
    std::vector<File> m_files;
    QStringList m_folders;
    int m_results = 0;
    int m_newResultPass = -1;  // the pass of a result not synced yet (-1: none)
    bool m_checkEveryFile = false;
    SaveHistory m_history;
    const qint64 m_finishedBudget;
    std::deque<int> m_finished;  // finished files still in memory, oldest first
    qint64 m_finishedBytes = 0;  // their bytes
};

}  // namespace sunvexa
