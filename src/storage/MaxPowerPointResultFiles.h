// The result files of a Max Power Point run, created when the run starts and appended
// while it goes on: one tracking file per measurement target, one sweep file per sweep
// (and its reverse with hysteresis), the light and temperature file of the automated
// system, and the settings file. The whole run is kept in memory as well
// (KeptResultFiles), so what could not be written goes to disk later, and the run can be
// saved again elsewhere after it ended. Widget-free, so the presenter and the command-line
// runner write the same files; messages leave through a callback (rich text, red when
// `error`), caught failures through a traceback logger.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

#include "base/Errors.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "storage/FileFunctions.h"
#include "storage/KeptResultFiles.h"
#include "storage/ResultFileWriter.h"

namespace sunvexa {

class MaxPowerPointResultFiles {
public:
    using MessageSink = ResultFileWriter::MessageSink;
    using TracebackLogger = ResultFileWriter::TracebackLogger;

    // One file: its sub-folder of the save folder (empty for the save folder itself), its
    // name and its header row (none for the settings file).
    struct FileSpec {
        QString folder;
        QString name;
        QStringList header;
    };
    static FileSpec trackingFile(const QString& label, const QString& target);
    // A sweep target: a measurement target, or one followed by " Reverse".
    static FileSpec sweepFile(const QString& label, const QString& sweepTarget);
    static FileSpec lightTempFile(const QString& label);
    static FileSpec settingsFile(const QString& label);

    // "Error creating data directories / data files, see the <log link> for more details."
    static QString directoriesErrorMessage();
    static QString dataFilesErrorMessage();

    MaxPowerPointResultFiles(MessageSink messages, TracebackLogger logTraceback);

    // Checks the save fields and creates every file of the record's run with its header
    // (the settings file with its rows), to be written while the run goes on. False, with
    // the reason reported, when a data file could not be created; files made before the
    // failure stay. A failed settings file is reported and does not make the creation
    // fail (it is tried again with the next write).
    bool createDataFiles(const SettingsRecord& record);
    // The same files kept in memory only (saving during the run off), for a later save.
    void keepOnly(const SettingsRecord& record);
    // Files rebuilt for a run that goes on (a resumed run): each result is written as it
    // arrives from now on, into the files where they are.
    void continueWriting() { m_writing = true; }

    // What the run reports, added to its files; while they are written, everything not on
    // disk yet goes there now (what fails is reported and stays pending). False when any
    // result is not on disk (also when the files are only kept).
    // A sweep that has ended: all its points to the sweep file of its target.
    bool appendSweep(const SweepRecord& sweep);
    // A tracking point: one row to its target's tracking file (time, power, current
    // density, voltage).
    bool appendTrackingPoint(const TrackingPoint& point);
    // A light and temperature reading: one row (time, light, temperature).
    bool appendLightTemp(const TempLightRecord& stats);
    // A tracking point and, when it has one, its light and temperature reading.
    bool appendTracked(const TrackingPoint& point);
    // A gap of the tracking has ended (its times from the start of the tracking, as the
    // points'): each tracking file and the light and temperature file take a row marking
    // it (ResultFileWriter::gapRowBytes), after the rows before it.
    bool markGap(const RunGap& gap);
    // The end of the run: while its files are written, every one is checked and what is
    // not on disk is tried once more. True when no result is only in memory.
    bool finishRun();

    // The run's files, whole, and what their saving went through.
    KeptResultFiles& kept() { return m_kept; }
    const KeptResultFiles& kept() const { return m_kept; }
    // The files on disk as of the last write (the paths actually written).
    QStringList pathsOnDisk() const { return m_kept.pathsOnDisk(); }
    // Where the files of the run are: a target's tracking file, a sweep target's sweep
    // file, the light and temperature file (empty: none).
    QString trackingPath(const QString& target) const {
        return m_kept.path(m_trackingFiles.value(target, -1));
    }
    QString sweepPath(const QString& sweepTarget) const {
        return m_kept.path(m_sweepFiles.value(sweepTarget, -1));
    }
    QString lightTempPath() const { return m_kept.path(m_lightTempFile); }
    QStringList sweepTargets() const { return m_sweepFiles.keys(); }

    // The 19 rows of the settings file, as two columns (names, values). Throws ValueError
    // naming a missing key.
    static ColumnTable settingsColumns(const SettingsRecord& record);

private:
    // Declares the run's files in `folder` under `label` (empty: kept only), in the order
    // they are created; settings that cannot make the settings file leave it out (reported
    // when `reportSettings`).
    void describe(const SettingsRecord& record, const QString& folder, const QString& label,
                  bool reportSettings);
    int declare(const FileSpec& spec);
    // The rows one report adds to its file.
    static ColumnTable trackingRow(const TrackingPoint& point);
    static ColumnTable lightTempRow(const TempLightRecord& stats);
    // One result's rows at the end of its file, then written when the run's files are.
    bool add(int file, const ColumnTable& rows);
    bool written();

    KeptResultFiles m_kept;
    QStringList m_targets;
    QMap<QString, int> m_trackingFiles;  // target -> file
    QMap<QString, int> m_sweepFiles;     // sweep target -> file
    int m_lightTempFile = -1;
    int m_settingsFile = -1;
    bool m_writing = false;  // the files are written while the run goes on
};

}  // namespace sunvexa
