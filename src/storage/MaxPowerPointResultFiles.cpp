/*
 * Lays out the files of a tracking run and feeds its results into them as CSV rows held by a
 * KeptResultFiles. The FileSpec functions give folder, name and header; describe() declares them
 * with an empty label and stores the int handles by target, and createDataFiles() creates them on
 * disk in turn. Each append function notes that a result arrived, adds its rows by handle and ends
 * in written(), which syncs only while m_writing is set. createDataFiles() or keepOnly() has to
 * run first, since the handles come from describe().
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

const QString kJVFolder = QStringLiteral("J-V Data");
const QString kSettingsFolder = QStringLiteral("Settings");

// A cell for a value the engine delivered: numbers stay numbers (integers as integers),
// a missing value is "None", anything else its text (a temperature reply that is no number).
Cell cellOf(const QVariant& value) {
    // The stored type decides here, not whether the text could be read as a number: a reply held
    // as the string "21.5" stays text, while a double 21.5 goes through figureCell().
    if (!value.isValid()) return Cell(QStringLiteral("None"));
    const int type = value.userType();
    if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
        type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong)
        return ResultFileWriter::figureCell(value);
    return Cell(value.toString());
}

// A settings value as entered, in its own form.
Cell cellOf(const SettingValue& value) {
    // get_if gives null unless the variant holds exactly that type, so an integer 5 stays an
    // integer and does not become 5.0. A value that matches none of the five types ends as "None".
    if (const auto* i = std::get_if<long long>(&value)) return Cell(*i);
    if (const auto* d = std::get_if<double>(&value)) return Cell(*d);
    if (const auto* t = std::get_if<QString>(&value)) return Cell(*t);
    if (const auto* l = std::get_if<std::vector<long long>>(&value)) return Cell(*l);
    if (const auto* s = std::get_if<QStringList>(&value)) return Cell(*s);
    return Cell(QStringLiteral("None"));
}

// "System Type": codes 1 and 2 by name, anything else "Automated".
QString systemTypeText(long long code) {
    // Codes outside 1 and 2 are folded to 0 before the lookup, so 7 reads the same as 0.
    return ResultFileWriter::switchingText(code == 1 || code == 2 ? code : 0);
}

QString withLogLink(const QString& start) {
    return start + QStringLiteral(", see the ") + logLink() + QStringLiteral(" for more details.");
}

}  // namespace

// The four headers must keep the order of trackingRow(): time, power, current density, voltage.
// markGap() also takes the width of its row from this list.
MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::trackingFile(const QString& label,
                                                                          const QString& target) {
    return {QString(),
            label + QLatin1Char(' ') + target + QStringLiteral(".csv"),
            {QStringLiteral("Time (s)"), QStringLiteral("MPP (W.cm^-2)"), QStringLiteral("Jmp (A.cm^-2)"),
             QStringLiteral("Vmp (V)")}};
}

// Two columns, matching the voltage and current density that appendSweep() adds in that order.
MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::sweepFile(const QString& label,
                                                                       const QString& sweepTarget) {
    return {kJVFolder,
            label + QLatin1Char(' ') + sweepTarget + QStringLiteral(" J-V Data.csv"),
            {QStringLiteral("Voltage (V)"), QStringLiteral("Current Density (A.cm^-2)")}};
}

MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::lightTempFile(const QString& label) {
    return {QString(), label + QStringLiteral(" MPPT Light Temperature Data.csv"),
            ResultFileWriter::lightTempHeaders()};
}

// No header, because the content comes whole from settingsColumns() as name and value pairs.
MaxPowerPointResultFiles::FileSpec MaxPowerPointResultFiles::settingsFile(const QString& label) {
    return {kSettingsFolder, label + QStringLiteral(" MPPT Settings.csv"), {}};
}

QString MaxPowerPointResultFiles::directoriesErrorMessage() {
    return withLogLink(QStringLiteral("Error creating data directories"));
}
QString MaxPowerPointResultFiles::dataFilesErrorMessage() {
    return withLogLink(QStringLiteral("Error creating data files"));
}

MaxPowerPointResultFiles::MaxPowerPointResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_kept(std::move(messages), std::move(logTraceback)) {}

// The header row is the file's first content, so the rows appended later need none. The returned
// handle is what the maps and members store.
int MaxPowerPointResultFiles::declare(const FileSpec& spec) {
    return m_kept.addFile(spec.folder, spec.name, true, headerRowBytes(spec.header));
}

void MaxPowerPointResultFiles::describe(const SettingsRecord& record, const QString& folder,
                                        const QString& label, bool reportSettings) {
    // The label goes in here once; the specs below are made with an empty one, so their names
    // start with the space that follows it.
    m_kept.startRun(folder, label);
    m_targets = record.section(QStringLiteral("DEVICE")).toTextList(QStringLiteral("measurement_targets"));
    m_trackingFiles.clear();
    m_sweepFiles.clear();
    // -1 means that the run has no such file, and createDataFiles() skips it.
    m_lightTempFile = -1;
    m_settingsFile = -1;
    // The names after the label: a file's spec with an empty label.
    const SettingsSection& device = record.section(QStringLiteral("DEVICE"));
    // Any nonzero value turns the reverse sweeps on.
    const bool hysteresis = record.section(QStringLiteral("JV")).toInt(QStringLiteral("hysteresis")) != 0;
    for (const QString& target : m_targets) {
        m_trackingFiles.insert(target, declare(trackingFile(QString(), target)));
        // Each target has one tracking file but one or two sweep files. With hysteresis, target
        // "A" gives the sweep keys "A" and "A Reverse", the texts by which appendSweep() finds its
        // file.
        QStringList sweeps{target};
        if (hysteresis) sweeps << SweepLabel::back(target).text();
        for (const QString& sweep : sweeps) m_sweepFiles.insert(sweep, declare(sweepFile(QString(), sweep)));
    }
    // Only system type 0 has the light and temperature file; for other types the handle stays -1.
    if (device.toInt(QStringLiteral("system_type")) == 0) m_lightTempFile = declare(lightTempFile(QString()));
    // settingsColumns() can throw on a missing key, so it is passed as a callable, and the handle
    // is tested for being negative before the file is created.
    m_settingsFile = m_kept.addTable(
        kSettingsFolder, settingsFile(QString()).name, [&record] { return settingsColumns(record); },
        reportSettings);
}

void MaxPowerPointResultFiles::keepOnly(const SettingsRecord& record) {
    // Empty folder and label declare the files without a place on disk, and false keeps a settings
    // table that cannot be made from being reported.
    describe(record, QString(), QString(), false);
    m_writing = false;
}

bool MaxPowerPointResultFiles::createDataFiles(const SettingsRecord& record) {
    // Stays off until the last step, so a failed creation never leaves the run in the writing
    // state.
    m_writing = false;
    const SettingsSection& save = record.section(QStringLiteral("SAVE"));
    if (!m_kept.checkSaveFields(save)) return false;
    describe(record, save.toText(QStringLiteral("directory")), save.toText(QStringLiteral("device")), true);
    // Creation follows the order of the target list, not the sorted order of the maps.
    for (const QString& target : m_targets) {
        if (!m_kept.create(m_trackingFiles.value(target), dataFilesErrorMessage())) return false;
        // The folder has to exist before the sweep files of this target are created in it.
        if (!m_kept.createFolder(kJVFolder, directoriesErrorMessage())) return false;
        // The reverse key is in the map only with hysteresis. The contains() test matters because
        // value() would return 0 for a missing key, and 0 counts as a valid handle.
        for (const QString& sweep : {target, SweepLabel::back(target).text()})
            if (m_sweepFiles.contains(sweep) &&
                !m_kept.create(m_sweepFiles.value(sweep), dataFilesErrorMessage()))
                return false;
    }
    if (m_lightTempFile >= 0 && !m_kept.create(m_lightTempFile, dataFilesErrorMessage())) return false;
    // A settings file that could not be written is tried again with the next write.
    if (m_settingsFile >= 0) m_kept.create(m_settingsFile, savingSettingsErrorMessage());
    m_writing = true;
    return true;
}

// Rows taken with value() show the setting as entered, while those taken with toInt() are
// translated first, such as a switch into its on or off text. Keeping each name and value as a
// pair until the end stops the two columns from drifting apart.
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
    Column names, values;
    for (const auto& [name, value] : rows) {
        names.push_back(Cell(name));
        values.push_back(value);
    }
    return {names, values};
}

// For results that touch one file; appendTracked() queues two and calls written() itself.
bool MaxPowerPointResultFiles::add(int file, const ColumnTable& rows) {
    m_kept.append(file, csvBytes(rows));
    return written();
}

// The common end of each append: in a run that is only kept, sync() is skipped and the answer
// comes from allSaved() alone.
bool MaxPowerPointResultFiles::written() {
    if (m_writing) m_kept.sync();
    return m_kept.allSaved();
}

bool MaxPowerPointResultFiles::finishRun() {
    if (m_writing) m_kept.sync(true);
    return m_kept.allSaved();
}

bool MaxPowerPointResultFiles::appendSweep(const SweepRecord& sweep) {
    const std::vector<double> v = sweep.voltage.toVector();
    const std::vector<double> j = sweep.current_density.toVector();
    // A sweep without points is not counted as a result and starts no write; the answer is just
    // the present state.
    if (v.empty()) return m_kept.allSaved();
    m_kept.resultArrived();
    // The columns carry no names, since the header row is already in the file from declare().
    return add(m_sweepFiles.value(sweep.label.text(), -1), {columnOf({}, v), columnOf({}, j)});
}

bool MaxPowerPointResultFiles::appendTrackingPoint(const TrackingPoint& point) {
    m_kept.resultArrived();
    return add(m_trackingFiles.value(point.target, -1), trackingRow(point));
}

bool MaxPowerPointResultFiles::appendTracked(const TrackingPoint& point) {
    // One result: its row and its reading are written together.
    m_kept.resultArrived();
    // Both appends come before the one written() call. Going through appendTrackingPoint() and
    // appendLightTemp() would count two results and sync twice.
    m_kept.append(m_trackingFiles.value(point.target, -1), csvBytes(trackingRow(point)));
    if (point.stats) m_kept.append(m_lightTempFile, csvBytes(lightTempRow(*point.stats)));
    return written();
}

bool MaxPowerPointResultFiles::markGap(const RunGap& gap) {
    // The width comes from the header of a spec made with empty names, 4 columns, so the marker
    // row follows any change to that header.
    for (const int file : m_trackingFiles)
        m_kept.append(file, ResultFileWriter::gapRowBytes(
                                gap.from, int(trackingFile(QString(), QString()).header.size())));
    if (m_lightTempFile >= 0)
        m_kept.append(m_lightTempFile, ResultFileWriter::gapRowBytes(
                                           gap.from, int(ResultFileWriter::lightTempHeaders().size())));
    return written();
}

bool MaxPowerPointResultFiles::appendLightTemp(const TempLightRecord& stats) {
    m_kept.resultArrived();
    return add(m_lightTempFile, lightTempRow(stats));
}

// The order of these cells has to match the header in trackingFile().
ColumnTable MaxPowerPointResultFiles::trackingRow(const TrackingPoint& point) {
    return {Column{Cell(point.time)}, Column{Cell(point.p_max)}, Column{Cell(point.p_max_j)},
            Column{Cell(point.p_max_v)}};
}

ColumnTable MaxPowerPointResultFiles::lightTempRow(const TempLightRecord& stats) {
    // cellOf() is overloaded, so the lambda selects the version for a QVariant.
    return ResultFileWriter::lightTempRow(stats, [](const QVariant& value) { return cellOf(value); });
}

}  // namespace sunvexa
