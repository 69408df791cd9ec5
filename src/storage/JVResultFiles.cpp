/*
 * Builds the tables of a run as lists of columns and writes each to its own file under the device
 * label, leaving paths, writing and messages to ResultFileWriter. saveData drives a whole save: it
 * checks the save fields, settles the data file's path, then writes the light and temperature
 * readings, the sweeps, the figures and the settings in that order. Once that path is settled, the
 * data file alone decides between DataFileFailed and Saved; a failure in another file only keeps
 * the all-written flag false. The single-file methods signal failure by an empty path.
 */
#include "storage/JVResultFiles.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

#include "storage/FilePathCheck.h"
#include "storage/ResultFileWriter.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

// The order must match that of the figures' inOrder(), because metricsColumns pairs headers and
// figures by position alone.
const QStringList& metricHeaders() {
    static const QStringList headers = {QStringLiteral("PCE (%)"),
                                        QStringLiteral("FF (%)"),
                                        QStringLiteral("Jsc (A.cm^-2)"),
                                        QStringLiteral("Voc (V)"),
                                        QStringLiteral("Maximum Power (W)"),
                                        QStringLiteral("Vmp (V)"),
                                        QStringLiteral("Jmp (A.cm^-2)"),
                                        QStringLiteral("R Shunt (Ohm.cm^2)"),
                                        QStringLiteral("R Series (Ohm.cm^2)")};
    return headers;
}

using W = ResultFileWriter;
QString saveFolder(const SettingsRecord& record) { return W::saveFolder(record); }
QString deviceLabel(const SettingsRecord& record) { return W::deviceLabel(record); }

}  // namespace

JVResultFiles::JVResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_writer(std::move(messages), std::move(logTraceback)) {}

QString JVResultFiles::dataFileName(const QString& label) { return label + QStringLiteral(" J-V Data.csv"); }
QString JVResultFiles::lightTempFileName(const QString& label) {
    return label + QStringLiteral(" Light Temperature Data.csv");
}
QString JVResultFiles::metricsFileName(const QString& label) {
    return label + QStringLiteral(" Metrics.csv");
}
QString JVResultFiles::settingsFileName(const QString& label) {
    return label + QStringLiteral(" J-V Settings.csv");
}

QString JVResultFiles::savingDataErrorMessage() { return ResultFileWriter::savingDataErrorMessage(); }

// Each sweep gives two neighbouring columns, so sweep 1 fills columns 2 and 3. Their first two
// cells form the header lines, and JVDataParser compares against these same texts, so a change
// here must be made there as well.
ColumnTable JVResultFiles::dataColumns(const std::vector<SweepRecord>& sweeps) {
    ColumnTable columns;
    for (const SweepRecord& sweep : sweeps) {
        Column v{Cell(QStringLiteral("Pixel ") + sweep.label.text()), Cell(QStringLiteral("V (V)"))};
        Column j{Cell(QString()), Cell(QStringLiteral("J (A/cm^2)"))};
        for (double x : sweep.voltage) v.push_back(Cell(x));
        for (double y : sweep.current_density) j.push_back(Cell(y));
        columns.push_back(std::move(v));
        columns.push_back(std::move(j));
    }
    return columns;
}

// saveData asks this first, so a run whose sweeps all ended early gets no metrics file holding
// headers alone.
bool JVResultFiles::anyFigures(const std::vector<SweepRecord>& sweeps) {
    for (const SweepRecord& sweep : sweeps)
        if (sweep.figures) return true;
    return false;
}

ColumnTable JVResultFiles::metricsColumns(const std::vector<SweepRecord>& sweeps) {
    ColumnTable columns;
    columns.push_back(Column{Cell(QStringLiteral("Pixel"))});
    for (const QString& header : metricHeaders()) columns.push_back(Column{Cell(header)});
    for (const SweepRecord& sweep : sweeps) {
        // A sweep ended early (stop or fault) has points but no figures: its points are in
        // the data file, and it has no row here.
        if (!sweep.figures) continue;
        columns[0].push_back(Cell(QStringLiteral("Pixel ") + sweep.label.text()));
        const std::vector<Figure> figures = sweep.figures->inOrder();
        // Column 0 holds the pixel names, so figure k goes to column k + 1. The index is not
        // checked: there may be no more figures than headers. Each sweep must also fill every
        // column, or later rows would slip out of line.
        for (std::size_t k = 0; k < figures.size(); ++k) columns[k + 1].push_back(W::figureCell(figures[k]));
    }
    return columns;
}

ColumnTable JVResultFiles::settingsColumns(const SettingsRecord& run) {
    const SettingsSection& system = run.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = run.section(QStringLiteral("JV"));
    const SettingsSection& device = run.section(QStringLiteral("DEVICE"));

    // Names and values are matched by position, so a new setting needs an entry at the same place
    // in both lists. The table has no header line; its first row is already "Current Range" with
    // its value.
    Column names{Cell(QStringLiteral("Current Range")),           Cell(QStringLiteral("Sampling Rate")),
                 Cell(QStringLiteral("Start Voltage (V)")),       Cell(QStringLiteral("End Voltage (V)")),
                 Cell(QStringLiteral("Voltage Increment (V)")),   Cell(QStringLiteral("Settle Time (s)")),
                 Cell(QStringLiteral("Illumination (mW/cm^-2)")), Cell(QStringLiteral("Hysteresis I-V")),
                 Cell(QStringLiteral("Pixel Switching")),         Cell(QStringLiteral("Pixels to Measure")),
                 Cell(QStringLiteral("Pixel Area (cm^2)")),       Cell(QStringLiteral("Inverted Device"))};
    Column values{Cell(system.toInt(QStringLiteral("i_range"))),
                  Cell(W::samplingRate(system.toInt(QStringLiteral("osr")))),
                  Cell(jv.toDouble(QStringLiteral("start_v"))),
                  Cell(jv.toDouble(QStringLiteral("end_v"))),
                  Cell(jv.toDouble(QStringLiteral("inc_v"))),
                  Cell(jv.toDouble(QStringLiteral("settle_time"))),
                  Cell(jv.toDouble(QStringLiteral("illumination"))),
                  Cell(W::onOff(jv.toInt(QStringLiteral("hysteresis")))),
                  Cell(W::switchingText(device.toInt(QStringLiteral("switching")))),
                  Cell(device.toIntList(QStringLiteral("pixel_list"))),
                  Cell(device.toDouble(QStringLiteral("pixel_area"))),
                  Cell(W::onOff(device.toInt(QStringLiteral("inverted"))))};
    return {names, values};
}

JVResultFiles::Outcome JVResultFiles::saveData(MeasuredRun& result, const SettingsRecord& record,
                                               const SettingsRecord* runRecord) {
    // Reset before the first return, so that after a refused save neither accessor still describes
    // an earlier one.
    m_lastDataPath.clear();
    m_allWritten = false;
    if (result.isEmpty()) {
        m_writer.error(QStringLiteral("No data to save"));
        return Outcome::NoData;
    }

    QString folder, label;
    try {
        checkSaveFields(record.section(QStringLiteral("SAVE")));
        folder = saveFolder(record);
        label = deviceLabel(record);
    } catch (const Error& e) {
        // The sink takes rich text, and the message about refused characters itself contains "<"
        // and ">", which could be read as markup if not escaped.
        m_writer.failure(e.message().toHtmlEscaped());
        return Outcome::FieldsRefused;
    }
    // Settled before anything is written; otherwise a refused path could leave a light and
    // temperature file behind without its data file.
    const QString dataPath = m_writer.freePath(folder, dataFileName(label));
    if (dataPath.isEmpty()) return Outcome::PathRefused;

    bool allWritten = true;
    if (result.lightTemp) {
        // The readings are copied and removed before the write, so a later save of the same result
        // does not write them again, even if this write fails.
        const TempLightRecord lightTemp = *result.lightTemp;
        result.lightTemp.reset();
        allWritten = !saveLightTempData(record, lightTemp).isEmpty();
    }

    m_lastDataPath = m_writer.writeTableAt(dataPath, dataColumns(result.sweeps));
    // Metrics and settings are not attempted without the data file. A light and temperature file
    // written just above stays on disk, and m_allWritten is still false.
    if (m_lastDataPath.isEmpty()) return Outcome::DataFileFailed;

    // The call stands left of && so that it runs even when an earlier file failed; with allWritten
    // first, the short circuit would skip the write. A run without figures skips this file, and
    // that does not count as a failure.
    if (anyFigures(result.sweeps)) allWritten = !saveMetrics(record, result.sweeps).isEmpty() && allWritten;
    allWritten = !saveMeasurementSettings(record, runRecord).isEmpty() && allWritten;
    m_allWritten = allWritten;
    // Said only for a complete save; a partial one still returns Saved, which is why
    // completelySaved checks the flag as well.
    if (allWritten) m_writer.reportSaved(folder);
    return Outcome::Saved;
}

QString JVResultFiles::saveLightTempData(const SettingsRecord& record, const TempLightRecord& lightTemp) {
    return m_writer.writeTable(saveFolder(record), lightTempFileName(deviceLabel(record)),
                               W::lightTempColumns(lightTemp));
}

QString JVResultFiles::saveMetrics(const SettingsRecord& record, const std::vector<SweepRecord>& sweeps) {
    const QString path = m_writer.freePath(saveFolder(record), metricsFileName(deviceLabel(record)));
    // A refused path ends the method before the table is built.
    if (path.isEmpty()) return QString();
    return m_writer.writeTableAt(path, metricsColumns(sweeps));
}

QString JVResultFiles::saveMeasurementSettings(const SettingsRecord& record,
                                               const SettingsRecord* runRecord) {
    // The settings file goes into a folder of its own, obtained from the save folder; without it
    // no path is tried.
    const QString settingsFolder = m_writer.settingsFolder(saveFolder(record));
    if (settingsFolder.isEmpty()) return QString();
    const QString path = m_writer.freePath(settingsFolder, settingsFileName(deviceLabel(record)));
    if (path.isEmpty()) return QString();
    ColumnTable columns;
    try {
        // A null record is thrown so that it takes the same way out as a key settingsColumns
        // cannot read: one message, an empty path and no file. Catching here keeps the method from
        // throwing into saveData, which has already written the data file by then.
        if (!runRecord) throw ValueError(QStringLiteral("No measurement settings kept by the engine"));
        columns = settingsColumns(*runRecord);
    } catch (const std::exception&) {
        m_writer.failure(savingSettingsErrorMessage());
        return QString();
    }
    return m_writer.writeTableAt(path, std::move(columns), savingSettingsErrorMessage());
}

}  // namespace sunvexa
