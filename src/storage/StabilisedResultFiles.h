// The result files of a Stabilised Current run, written into the save folder under the
// device label: the readings of every pixel ("<L> Stabilised Current Data.csv"), the
// light and temperature readings ("<L> Stabilised Light Temperature Data.csv") and the
// settings of the run ("Settings/<L> Stabilised Current Settings.csv"). Widget-free, so
// the presenter and the command line write the same files: messages go out through a
// callback (rich text, red when `error`) and caught failures through a traceback logger.
#pragma once

#include <QString>
#include <functional>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "storage/FileFunctions.h"

namespace sunvexa {

class StabilisedResultFiles {
public:
    using MessageSink = std::function<void(const QString& html, bool error)>;
    using TracebackLogger = std::function<void(const CapturedFailure&)>;

    // How a whole save (saveData) ended.
    enum class Outcome {
        NoData,         // nothing measured: "No data to save"
        FieldsRefused,  // save folder or device label missing or refused
        PathRefused,    // the data file's path failed the path checks; nothing written
        Incomplete,     // a file could not be written (reported); no "Data saved to"
        Saved,          // every file was written: "Data saved to <folder>"
    };

    StabilisedResultFiles(MessageSink messages, TracebackLogger logTraceback);

    static QString dataFileName(const QString& label);
    static QString lightTempFileName(const QString& label);
    static QString settingsFileName(const QString& label);

    // The whole save of a result map (pixels to entries, and "light_temp" when the riser
    // board switched). `record` is a fresh record of the panels (its "SAVE" section names
    // the folder and label); `runRecord` the record the engine kept from the start of the
    // run (null when no run has been made), for the settings file. "light_temp" is taken
    // out of `result` once written, so a second save writes no second such file.
    Outcome saveData(DataMap& result, const SettingsRecord& record, const SettingsRecord* runRecord);

    // One file each; failures are reported, not thrown. Each returns the path written, or
    // empty text.
    QString saveLightTempData(const SettingsRecord& record, const DataMap& lightTemp);
    QString saveMeasurementSettings(const SettingsRecord& record, const SettingsRecord* runRecord);

    // The tables as the files hold them (columns). Three per pixel: "Pixel N" over
    // "T (s)" and the time stamps, then "V (V)" and "J (A/cm^2)" with their readings.
    static ColumnTable dataColumns(const DataMap& result);
    // Nine rows of header and value; throws ValueError naming a missing key.
    static ColumnTable settingsColumns(const SettingsRecord& runRecord);

    QString lastDataPath() const { return m_lastDataPath; }

private:
    // The path-checked free name for a file; empty after reporting a refused path.
    QString checkedPath(const QString& path);
    // Writes the table; empty after reporting `failMessage` with the traceback.
    QString write(ColumnTable columns, const QString& path, const QString& failMessage);
    void failure(const QString& message);

    MessageSink m_messages;
    TracebackLogger m_logTraceback;
    QString m_lastDataPath;
};

}  // namespace sunvexa
