// The result files of a Lifetime run, created when the run starts and appended to as each
// pass arrives: one figures-of-merit file per pixel label, the light and temperature file
// (riser-board switching only), one J-V file per pass in the "J-V Data" folder, and the
// settings of the run in the "Settings" folder. Widget-free, so the presenter and the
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
    // "J-V Data" folder) in the run's save folder. Taken names are numbered and the
    // numbered paths kept for the appends. False (after a red message) when the run must
    // not start; a failed settings file is reported but does not stop the start.
    bool createDataFiles(const SettingsRecord& record);
    // Appends one pass: the light and temperature row (its reading), one row per
    // pixel label whose sweep completed, and the pass's J-V file named by `arrived`. Each
    // file's failure is reported and the others are still written. False when any failed.
    bool appendPass(const LifetimePass& pass, const QDateTime& arrived);

    // Every file written so far, in order (the paths actually written).
    const QStringList& writtenPaths() const { return m_writer.writtenPaths(); }
    QString metricPath(const QString& label) const { return m_metricPaths.value(label); }
    QString lightTempPath() const { return m_lightTempPath; }
    QString folder() const { return m_folder; }

    static QString creatingFilesErrorMessage();
    static QString creatingFoldersErrorMessage();

private:
    // The header row as a new file (a free name); empty text after a red message.
    QString createWithHeader(const QString& fileName, const QStringList& headers);
    void saveMeasurementSettings(const SettingsRecord& record);

    ResultFileWriter m_writer;
    QString m_folder;
    QMap<QString, QString> m_metricPaths;
    QString m_lightTempPath;
};

}  // namespace sunvexa
