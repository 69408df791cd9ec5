// The result files of a Max Power Point run, created when the run starts and appended
// while it goes on: one tracking file per measurement target, one sweep file per sweep
// (and its reverse with hysteresis), the light and temperature file of the automated
// system, and the settings file. Widget-free, so the presenter and the command-line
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
    // (the settings file with its rows); writtenPaths starts anew. False, with the reason
    // reported, when a data file could not be created; files made before the failure stay.
    // A failed settings file is reported and does not make the creation fail.
    bool createDataFiles(const SettingsRecord& record);

    // Appends while the run goes on; failures are reported per call and return false.
    // A sweep that has ended: all its points to the sweep file of its target.
    bool appendSweep(const SweepRecord& sweep);
    // A tracking point: one row to its target's tracking file (time, power, current
    // density, voltage).
    bool appendTrackingPoint(const TrackingPoint& point);
    // A light and temperature reading: one row (time, light, temperature).
    bool appendLightTemp(const TempLightRecord& stats);
    // A tracking point and, when it has one, its light and temperature reading.
    bool appendTracked(const TrackingPoint& point);

    // Every file written so far, in order (the paths actually written).
    const QStringList& writtenPaths() const { return m_writer.writtenPaths(); }
    // The paths of the last creation.
    QMap<QString, QString> metrics_file_path_map;  // target -> tracking file
    QMap<QString, QString> JV_file_path_map;       // sweep target -> sweep file
    QString light_temp_path;

    // The 19 rows of the settings file, as two columns (names, values). Throws ValueError
    // naming a missing key.
    static ColumnTable settingsColumns(const SettingsRecord& record);

private:
    // checkExisting, the path checks and the header; the final path, or empty text after
    // reporting the failure.
    QString prepare(const QString& saveFolder, const FileSpec& spec);
    bool saveMeasurementSettings(const SettingsRecord& record);
    bool append(const ColumnTable& columns, const QString& path);

    ResultFileWriter m_writer;
};

}  // namespace sunvexa
