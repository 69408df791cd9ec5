// The result files of a Characterisation run: the J-V data of every sweep, the figures
// of merit, the light and temperature readings and the settings of the run, written
// into the save folder under the device label. Widget-free, so the presenter and the
// command-line runner write the same files: messages go out through a callback
// (rich text, red when `error`; plain texts such as the path-check messages arrive
// HTML-escaped) and caught failures through a traceback logger.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "storage/FileFunctions.h"
#include "storage/ResultFileWriter.h"

namespace sunvexa {

class JVResultFiles {
public:
    using MessageSink = std::function<void(const QString& html, bool error)>;
    using TracebackLogger = std::function<void(const CapturedFailure&)>;

    // How a whole save (saveData) ended.
    enum class Outcome {
        NoData,          // nothing measured: "No data to save"
        FieldsRefused,   // save folder or device label missing or refused
        PathRefused,     // the data file's path failed the path checks; nothing written
        DataFileFailed,  // the data file could not be written
        Saved,           // the data file was written; "Data saved to ..." follows only when
                         // every other file was written too (allWritten)
    };

    JVResultFiles(MessageSink messages, TracebackLogger logTraceback);

    // The file names for a device label.
    static QString dataFileName(const QString& label);       // "<L> J-V Data.csv"
    static QString lightTempFileName(const QString& label);  // "<L> Light Temperature Data.csv"
    static QString metricsFileName(const QString& label);    // "<L> Metrics.csv"
    static QString settingsFileName(const QString& label);   // "<L> J-V Settings.csv"
    static QString settingsFolderName() { return QStringLiteral("Settings"); }

    // "Error saving data, see the <log link> for more details."
    static QString savingDataErrorMessage();

    // The whole save of a run's sweeps (and light and temperature readings when the riser
    // board switched). `record` is a fresh record of the panels (its "SAVE" section names
    // the folder and label); `runRecord` the record the engine kept from the start of the
    // run (null when no run has been made), for the settings file. The light and
    // temperature readings are taken out of `result` when written, so a second save
    // writes no second such file.
    Outcome saveData(MeasuredRun& result, const SettingsRecord& record, const SettingsRecord* runRecord);

    // One file each; their failures are reported and do not throw. Each returns the path
    // written, or empty text.
    QString saveLightTempData(const SettingsRecord& record, const TempLightRecord& lightTemp);
    QString saveMetrics(const SettingsRecord& record, const std::vector<SweepRecord>& sweeps);
    QString saveMeasurementSettings(const SettingsRecord& record, const SettingsRecord* runRecord);

    // The tables, as the files hold them (columns).
    static ColumnTable dataColumns(const std::vector<SweepRecord>& sweeps);
    // One row per sweep with figures; a sweep ended early (no figures) has none.
    static ColumnTable metricsColumns(const std::vector<SweepRecord>& sweeps);
    // Throws ValueError naming a missing key.
    static ColumnTable settingsColumns(const SettingsRecord& runRecord);

    // Whether any sweep has its figures of merit.
    static bool anyFigures(const std::vector<SweepRecord>& sweeps);

    // Every file written so far, in order (the paths actually written).
    const QStringList& writtenPaths() const { return m_writer.writtenPaths(); }
    // Files of this save already on disk whole are not written again (ResultFileWriter).
    void takeIdenticalFiles(bool take) { m_writer.takeIdenticalFiles(take); }
    // The paths actually written by the last saveData (empty when not written).
    QString lastDataPath() const { return m_lastDataPath; }

    // True when the last saveData wrote every file ("Data saved to" was said).
    bool allWritten() const { return m_allWritten; }
    // A save that ended with `outcome` wrote every file.
    bool completelySaved(Outcome outcome) const { return outcome == Outcome::Saved && m_allWritten; }

private:
    ResultFileWriter m_writer;
    QString m_lastDataPath;
    bool m_allWritten = false;
};

}  // namespace sunvexa
