/*
 * Creates the files of a Max Power Point run and appends sweeps, tracking points and readings to
 * them. The FileSpec functions describe each file, and prepare() turns a description into a file
 * on disk with its header. createDataFiles() stores the final paths by target, and the append
 * functions find their file through these maps, so they rely on an earlier creation. The settings
 * file differs: it is written once, complete, from settingsColumns().
 */
#include "storage/MaxPowerPointResultFiles.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

#include "base/SweepLabel.h"
#include "storage/FilePathCheck.h"
#include "storage/ResultFileWriter.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

// Shared by sweepFile() and createDataFiles(): the folder created for the sweeps has to be the one
// their file paths point into.
const QString kJVFolder = QStringLiteral("J-V Data");
const QString kSettingsFolder = QStringLiteral("Settings");

// A cell for a value the engine delivered: numbers stay numbers (integers as integers),
// a missing value is "None", anything else its text (a temperature reply that is no number).
Cell cellOf(const QVariant& value) {
    if (!value.isValid()) return Cell(QStringLiteral("None"));
    // The stored type decides, not whether the value could be converted: a reading delivered as
    // the text "21.5" stays text, while the double 21.5 goes through figureCell().
    const int type = value.userType();
    if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
        type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong)
        return ResultFileWriter::figureCell(value);
    return Cell(value.toString());
}

// A settings value as entered, in its own form.
Cell cellOf(const SettingValue& value) {
    // The variant's alternatives are tried one by one. What is left at the end, such as NoValue,
    // is written as "None", so the row keeps a value cell.
    if (const auto* i = std::get_if<long long>(&value)) return Cell(*i);
    if (const auto* d = std::get_if<double>(&value)) return Cell(*d);
    if (const auto* t = std::get_if<QString>(&value)) return Cell(*t);
    if (const auto* l = std::get_if<std::vector<long long>>(&value)) return Cell(*l);
    if (const auto* s = std::get_if<QStringList>(&value)) return Cell(*s);
    return Cell(QStringLiteral("None"));
}

// "System Type": codes 1 and 2 by name, anything else "Automated".
QString systemTypeText(long long code) {
    return ResultFileWriter::switchingText(code == 1 || code == 2 ? code : 0);
}

QString withLogLink(const QString& start) {
    return start + QStringLiteral(", see the ") + logLink() + QStringLiteral(" for more details.");
}

}  // namespace

MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::trackingFile(const QString& label,
                                                                          const QString& target) {
    // The order is folder, name, header. The empty folder puts the file straight into the save
    // folder: label "A1" and target "Pixel 1" give "A1 Pixel 1.csv". The header order must match
    // the cells of appendTrackingPoint().
    return {QString(),
            label + QLatin1Char(' ') + target + QStringLiteral(".csv"),
            {QStringLiteral("Time (s)"), QStringLiteral("MPP (W.cm^-2)"), QStringLiteral("Jmp (A.cm^-2)"),
             QStringLiteral("Vmp (V)")}};
}

MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::sweepFile(const QString& label,
                                                                       const QString& sweepTarget) {
    // Label "A1" and sweep target "Pixel 1 Reverse" give "A1 Pixel 1 Reverse J-V Data.csv" in the
    // "J-V Data" folder. The two headers match the voltage and current density columns of
    // appendSweep().
    return {kJVFolder,
            label + QLatin1Char(' ') + sweepTarget + QStringLiteral(" J-V Data.csv"),
            {QStringLiteral("Voltage (V)"), QStringLiteral("Current Density (A.cm^-2)")}};
}

MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::lightTempFile(const QString& label) {
    return {QString(), label + QStringLiteral(" MPPT Light Temperature Data.csv"),
            ResultFileWriter::lightTempHeaders()};
}

MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::settingsFile(const QString& label) {
    // No header here, because saveMeasurementSettings() writes name and value rows and does not go
    // through prepare().
    return {kSettingsFolder, label + QStringLiteral(" MPPT Settings.csv"), {}};
}

QString MaxPowerPointResultFiles::directoriesErrorMessage() {
    return withLogLink(QStringLiteral("Error creating data directories"));
}
QString MaxPowerPointResultFiles::dataFilesErrorMessage() {
    return withLogLink(QStringLiteral("Error creating data files"));
}

MaxPowerPointResultFiles::MaxPowerPointResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_writer(std::move(messages), std::move(logTraceback)) {}

QString MaxPowerPointResultFiles::prepare(const QString& saveFolder, const FileSpec& spec) {
    const QString folder = spec.folder.isEmpty() ? saveFolder : QDir(saveFolder).filePath(spec.folder);
    // The path is settled before anything is written, and the path returned by writeTableAt() is
    // the one callers must keep for their appends, since it can differ from spec.name.
    const QString path = m_writer.freePath(folder, spec.name);
    if (path.isEmpty()) return QString();
    // One row: the header cells side by side.
    ColumnTable row;
    for (const QString& h : spec.header) row.push_back(Column{Cell(h)});
    return m_writer.writeTableAt(path, std::move(row), dataFilesErrorMessage());
}

bool MaxPowerPointResultFiles::createDataFiles(const SettingsRecord& record) {
    m_writer.forgetWrittenPaths();  // a new run, a new list of its files
    const SettingsSection& save = record.section(QStringLiteral("SAVE"));
    try {
        // Runs before any file is made, so a bad save field stops the run without leaving files
        // behind.
        checkSaveFields(save);
    } catch (const Error& e) {
        m_writer.failure(e.message().toHtmlEscaped());
        return false;
    }
    metrics_file_path_map.clear();
    JV_file_path_map.clear();
    light_temp_path.clear();

    const QString folder = save.toText(QStringLiteral("directory"));
    const QString label = save.toText(QStringLiteral("device"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));
    const bool hysteresis = record.section(QStringLiteral("JV")).toInt(QStringLiteral("hysteresis")) != 0;
    for (const QString& target : device.toTextList(QStringLiteral("measurement_targets"))) {
        // The tracking path is held back in a local and enters the map at the end of the loop
        // body, after the target's sweep files exist. If one of those fails, metrics_file_path_map
        // has no entry for this target.
        const QString tracking = prepare(folder, trackingFile(label, target));
        if (tracking.isEmpty()) return false;
        try {
            const QString jvFolder = QDir(folder).filePath(kJVFolder);
            // The folder has to exist before prepare() writes the sweep files into it. The test is
            // repeated for each target; from the second one on it normally finds the folder and
            // does nothing. A plain file of the same name fails isDir(), so mkpath() is tried and
            // its failure reported.
            if (!QFileInfo(jvFolder).isDir() && !QDir().mkpath(jvFolder))
                throw FileError(QStringLiteral("Cannot create the folder ") + jvFolder);
        } catch (const std::exception&) {
            m_writer.failure(directoriesErrorMessage());
            return false;
        }
        // The map keys are these texts, and appendSweep() looks up sweep.label.text(). The reverse
        // key therefore comes from SweepLabel instead of being put together by hand.
        QStringList sweeps{target};
        if (hysteresis) sweeps << SweepLabel::back(target).text();
        for (const QString& sweep : sweeps) {
            const QString path = prepare(folder, sweepFile(label, sweep));
            if (path.isEmpty()) return false;
            JV_file_path_map.insert(sweep, path);
        }
        metrics_file_path_map.insert(target, tracking);
    }
    // System type 0 is the automated system. For the other types light_temp_path stays empty.
    if (device.toInt(QStringLiteral("system_type")) == 0) {
        light_temp_path = prepare(folder, lightTempFile(label));
        if (light_temp_path.isEmpty()) return false;
    }
    // The result is dropped on purpose of the contract in the header: a failed settings file is
    // reported but the run may start.
    saveMeasurementSettings(record);
    return true;
}

bool MaxPowerPointResultFiles::saveMeasurementSettings(const SettingsRecord& record) {
    const FileSpec spec = settingsFile(ResultFileWriter::deviceLabel(record));
    const QString folder = m_writer.settingsFolder(ResultFileWriter::saveFolder(record));
    if (folder.isEmpty()) return false;
    // The free name is looked for before the columns are built, so a failure here ends the call
    // before settingsColumns() can throw.
    const QString path = m_writer.freePath(folder, spec.name);
    if (path.isEmpty()) return false;
    ColumnTable columns;
    try {
        columns = settingsColumns(record);
    } catch (const std::exception&) {
        m_writer.failure(savingSettingsErrorMessage());
        return false;
    }
    return !m_writer.writeTableAt(path, std::move(columns), savingSettingsErrorMessage()).isEmpty();
}

// Rows built with cellOf() keep the type the setting was entered with, so an integer stays an
// integer. Sampling rate, the on/off rows and the system type are first turned from their codes
// into what a reader expects.
ColumnTable MaxPowerPointResultFiles::settingsColumns(const SettingsRecord& record) {
    const SettingsSection& system = record.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = record.section(QStringLiteral("JV"));
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));
    const SettingsSection& mppt = record.section(QStringLiteral("MPPT"));
    // Name, then the value as entered (or as the row converts it).
    const std::vector<std::pair<QString, Cell>> rows = {
        {QStringLiteral("Current Range"), cellOf(system.value(QStringLiteral("i_range")))},
        {QStringLiteral("Sampling Rate"),
         Cell(ResultFileWriter::samplingRate(system.toInt(QStringLiteral("osr"))))},
        {QStringLiteral("Start Voltage (V)"), cellOf(jv.value(QStringLiteral("start_v")))},
        {QStringLiteral("End Voltage (V)"), cellOf(jv.value(QStringLiteral("end_v")))},
        {QStringLiteral("Voltage Increment (V)"), cellOf(jv.value(QStringLiteral("inc_v")))},
        {QStringLiteral("Settle Time (s)"), cellOf(jv.value(QStringLiteral("settle_time")))},
        {QStringLiteral("Illumination (mW/cm^-2)"), cellOf(jv.value(QStringLiteral("illumination")))},
        {QStringLiteral("Hysteresis I-V"),
         Cell(ResultFileWriter::onOff(jv.toInt(QStringLiteral("hysteresis"))))},
        {QStringLiteral("System Type"), Cell(systemTypeText(device.toInt(QStringLiteral("system_type"))))},
        {QStringLiteral("Measurement Targets"), cellOf(device.value(QStringLiteral("measurement_targets")))},
        {QStringLiteral("Pixel Area (cm^2)"), cellOf(device.value(QStringLiteral("pixel_area")))},
        {QStringLiteral("Inverted Device"),
         Cell(ResultFileWriter::onOff(device.toInt(QStringLiteral("inverted"))))},
        {QStringLiteral("Duration (Hours)"), cellOf(mppt.value(QStringLiteral("duration")))},
        {QStringLiteral("Interval (seconds)"), cellOf(mppt.value(QStringLiteral("interval")))},
        {QStringLiteral("Settle Time (seconds)"), cellOf(mppt.value(QStringLiteral("settle_time")))},
        {QStringLiteral("Perturb Voltage (mV)"), cellOf(mppt.value(QStringLiteral("perturb_v")))},
        {QStringLiteral("Minimum Voltage (V)"), cellOf(mppt.value(QStringLiteral("min_v")))},
        {QStringLiteral("Maximum Voltage (V)"), cellOf(mppt.value(QStringLiteral("max_v")))},
        {QStringLiteral("Threshold (mW/cm^2)"), cellOf(mppt.value(QStringLiteral("threshold")))},
    };
    // The rows are listed as pairs to keep each name beside its value, then turned into two
    // columns of 19 cells, since a ColumnTable holds columns.
    Column names, values;
    for (const auto& [name, value] : rows) {
        names.push_back(Cell(name));
        values.push_back(value);
    }
    return {names, values};
}

bool MaxPowerPointResultFiles::append(const ColumnTable& columns, const QString& path) {
    return m_writer.appendRows(path, columns);
}

bool MaxPowerPointResultFiles::appendSweep(const SweepRecord& sweep) {
    const std::vector<double> v = sweep.voltage.toVector();
    const std::vector<double> j = sweep.current_density.toVector();
    // A sweep without a voltage point counts as success and adds nothing, so a sweep stopped at
    // once raises no error.
    if (v.empty()) return true;
    return append({columnOf({}, v), columnOf({}, j)}, JV_file_path_map.value(sweep.label.text()));
}

bool MaxPowerPointResultFiles::appendTrackingPoint(const TrackingPoint& point) {
    // The cells follow the header of trackingFile(): time, power, current density, voltage.
    // Changing one order without the other would put figures under the wrong heading.
    const ColumnTable row{Column{Cell(point.time)}, Column{Cell(point.p_max)}, Column{Cell(point.p_max_j)},
                          Column{Cell(point.p_max_v)}};
    return append(row, metrics_file_path_map.value(point.target));
}

bool MaxPowerPointResultFiles::appendTracked(const TrackingPoint& point) {
    bool written = appendTrackingPoint(point);
    // The reading is appended even when the tracking row failed, because the call stands before
    // "&& written". The result is true when both succeeded, or the tracking row alone if the point
    // has no reading.
    if (point.stats) written = appendLightTemp(*point.stats) && written;
    return written;
}

bool MaxPowerPointResultFiles::appendLightTemp(const TempLightRecord& stats) {
    // The lambda picks the QVariant overload of cellOf(), since the name alone stands for two
    // functions.
    return append(ResultFileWriter::lightTempRow(stats, [](const QVariant& value) { return cellOf(value); }),
                  light_temp_path);
}

}  // namespace sunvexa
