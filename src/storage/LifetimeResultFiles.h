// The result files of a Lifetime run, created when the run starts and appended to as each
// pass arrives: one figures-of-merit file per pixel label, the light and temperature file
// (riser-board switching only), one J-V file per pass in the "J-V Data" folder, and the
// settings of the run in the "Settings" folder. The whole run is kept in memory as well
// (KeptResultFiles), so a pass that could not be written goes to disk later, and the run
// can be saved again elsewhere after it ended. Widget-free, so the presenter and the
// command-line runner write the same files; messages go out through a callback (rich
// text, red when `error`) and caught failures through a traceback logger.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "storage/FileFunctions.h"
#include "storage/JVResultFiles.h"
#include "storage/KeptResultFiles.h"
#include "storage/ResultFileWriter.h"

namespace sunvexa {

class LifetimeResultFiles {
public:
    using MessageSink = ResultFileWriter::MessageSink;
    using TracebackLogger = ResultFileWriter::TracebackLogger;

    LifetimeResultFiles(MessageSink messages, TracebackLogger logTraceback);

    // --- The files as data ---
    // "3" for each pixel of DEVICE pixel_list, followed by "3 Reverse" with JV hysteresis.
    static QStringList pixelLabels(const SettingsRecord& record);
    static QString metricFileName(const QString& device, const QString& label);  // "<D> Pixel <L>.csv"
    static QString lightTempFileName(const QString& device);  // "<D> Lifetime Light Temperature Data.csv"
    static QString settingsFileName(const QString& device);   // "<D> Lifetime Settings.csv"
    static QString passFileName(const QDateTime& local);      // "24-05-17_14-03-09 J-V Data.csv"
    static QString passFolderName() { return QStringLiteral("J-V Data"); }
    static const QStringList& metricHeaders();
    static const QStringList& lightTempHeaders();
    // One row of a metric file from a completed sweep of a pass (every cell floating).
    static ColumnTable metricRow(const SweepRecord& sweep);
    // One row of the light and temperature file from a pass's reading.
    static ColumnTable lightTempRow(const TempLightRecord& stats);
    // The fifteen name/value rows of the settings file; throws ValueError naming a
    // missing key.
    static ColumnTable settingsColumns(const SettingsRecord& run);

    // --- A run's files ---
    // Checks the save fields and creates every file of the run with its header (and the
    // "J-V Data" folder) in the run's save folder, to be written while the run goes on.
    // Taken names are numbered and the numbered paths kept for the appends. False (after
    // a red message) when the run must not start; a failed settings file is reported but
    // does not stop the start (it is tried again with the next pass).
    bool createDataFiles(const SettingsRecord& record);
    // The same files kept in memory only (saving during the run off), for a later save.
    void keepOnly(const SettingsRecord& record);
    // Files rebuilt for a run that goes on (a resumed run): each result is written as it
    // arrives from now on, into the files where they are.
    void continueWriting() { m_writing = true; }
    // Adds one pass: the light and temperature row (its reading), one row per pixel
    // label whose sweep completed, and the pass's J-V file named by `arrived`. While
    // the run's files are written, everything not on disk yet goes there now (what fails
    // is reported and stays pending). False when any result is not on disk (also when the
    // files are only kept).
    bool appendPass(const LifetimePass& pass, const QDateTime& arrived);
    // A gap of the run has ended: each metric file and the light and temperature file
    // take a row marking it (ResultFileWriter::gapRowBytes), after the rows before it. False
    // when any result is not on disk, as appendPass.
    bool markGap(const RunGap& gap);
    // The end of the run: while its files are written, every one is checked and what is
    // not on disk is tried once more. True when no result is only in memory.
    bool finishRun();

    // The run's files, whole, and what their saving went through.
    KeptResultFiles& kept() { return m_kept; }
    const KeptResultFiles& kept() const { return m_kept; }
    // The files on disk as of the last write (the paths actually written).
    QStringList pathsOnDisk() const { return m_kept.pathsOnDisk(); }
    QString metricPath(const QString& label) const { return m_kept.path(m_metricFiles.value(label, -1)); }
    QString lightTempPath() const { return m_kept.path(m_lightTempFile); }
    QString folder() const { return m_kept.folder(); }

    static QString creatingFilesErrorMessage();
    static QString creatingFoldersErrorMessage();

private:
    // Declares the run's files in `folder` under `label` (empty: kept only); settings that
    // cannot make the settings file leave it out (reported when `reportSettings`).
    void describe(const SettingsRecord& record, const QString& folder, const QString& label,
                  bool reportSettings);

    KeptResultFiles m_kept;
    QMap<QString, int> m_metricFiles;  // pixel label -> file
    int m_lightTempFile = -1;
    int m_settingsFile = -1;
    int m_passes = 0;
    bool m_writing = false;  // the files are written while the run goes on
};

}  // namespace sunvexa
