// The result files of a Stabilised Current run, written into the save folder under the
// device label: the readings of every pixel ("<L> Stabilised Current Data.csv"), the
// light and temperature readings ("<L> Stabilised Light Temperature Data.csv") and the
// settings of the run ("Settings/<L> Stabilised Current Settings.csv"). A description
// (names, headers, columns) on top of ResultFileWriter, shared by the presenter and the
// command line.
#pragma once

#include <QString>

#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "storage/ResultFileWriter.h"

namespace sunvexa {

class StabilisedResultFiles {
public:
    // How a whole save (saveData) ended.
    enum class Outcome {
        NoData,         // nothing measured: "No data to save"
        FieldsRefused,  // save folder or device label missing or refused
        PathRefused,    // the data file's path failed the path checks; nothing written
        Incomplete,     // a file could not be written (reported); no "Data saved to"
        Saved,          // every file was written: "Data saved to <folder>"
    };

    StabilisedResultFiles(ResultFileWriter::MessageSink messages,
                          ResultFileWriter::TracebackLogger logTraceback);

    static QString dataFileName(const QString& label);
    static QString lightTempFileName(const QString& label);
    static QString settingsFileName(const QString& label);

    // The whole save of a run's holds (and light and temperature readings when the riser
    // board switched). `record` is a fresh record of the panels (its "SAVE" section names
    // the folder and label); `runRecord` the record the engine kept from the start of the
    // run (null when no run has been made), for the settings file. The light and
    // temperature readings are taken out of `result` once written, so a second save
    // writes no second such file.
    Outcome saveData(MeasuredRun& result, const SettingsRecord& record, const SettingsRecord* runRecord);

    // One file each; failures are reported, not thrown. Each returns the path written, or
    // empty text.
    QString saveLightTempData(const SettingsRecord& record, const TempLightRecord& lightTemp);
    QString saveMeasurementSettings(const SettingsRecord& record, const SettingsRecord* runRecord);

    // The tables as the files hold them (columns). Three per pixel: "Pixel N" over
    // "T (s)" and the time stamps, then "V (V)" and "J (A/cm^2)" with their readings.
    // Each gap of the run (`gaps`, seconds from the run's start) is a row in the columns
    // of the pixel held when it began: its start in the hold's time, V and J empty.
    static ColumnTable dataColumns(const std::vector<StabilisedHold>& holds,
                                   const std::vector<RunGap>& gaps = {});
    // Nine rows of header and value; throws ValueError naming a missing key.
    static ColumnTable settingsColumns(const SettingsRecord& runRecord);

    // Every file written so far, in order (the paths actually written).
    const QStringList& writtenPaths() const { return m_writer.writtenPaths(); }
    // Files of this save already on disk whole are not written again (ResultFileWriter).
    void takeIdenticalFiles(bool take) { m_writer.takeIdenticalFiles(take); }
    // A save that ended with `outcome` wrote every file.
    static bool completelySaved(Outcome outcome) { return outcome == Outcome::Saved; }
    QString lastDataPath() const { return m_lastDataPath; }

private:
    ResultFileWriter m_writer;
    QString m_lastDataPath;
};

}  // namespace sunvexa
