/*
 * Creates the result files of a Lifetime run and adds to them as passes arrive. createDataFiles()
 * checks the save fields, writes the header rows and keeps the resulting paths by pixel label;
 * appendPass() looks those paths up, so it belongs after a successful creation. The static
 * functions turn records into file names and tables, and the writing itself goes through m_writer.
 * A failed write shows as false or as an empty path.
 */
#include "storage/LifetimeResultFiles.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

#include "base/Errors.h"
#include "base/SweepLabel.h"
#include "storage/FilePathCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

// The metric files' figure columns (after "Time (s)"): header and figure.
struct MetricColumn {
    const char* header;
    // Pointer to the MetricMap member this column shows; metricRow() applies it with .* to the
    // figures of the sweep at hand.
    Figure MetricMap::*figure;
};
// This one table drives both metricHeaderList() and metricRow(), so a header and its figure stay
// in the same column. Reordering it or adding an entry changes both together.
constexpr MetricColumn kMetricColumns[] = {
    {"PCE (%)", &MetricMap::pce},
    {"FF (%)", &MetricMap::ff},
    {"Jsc (A.cm^-2)", &MetricMap::jsc},
    {"Voc (V)", &MetricMap::voc},
    {"Maximum Power (W)", &MetricMap::p_max},
    {"R Shunt (Ohm.cm^2)", &MetricMap::shunt},
    {"R Series (Ohm.cm^2)", &MetricMap::series},
};

QStringList metricHeaderList() {
    QStringList headers{QStringLiteral("Time (s)")};
    for (const MetricColumn& c : kMetricColumns) headers << QString::fromLatin1(c.header);
    return headers;
}

// A reading as its cell: a number when it is one, else its text (a sensor's odd reply).
Cell readingCell(const QVariant& value) {
    // The conversion is tried before the null check, so the text "21.5" becomes the number 21.5
    // while "n/a" stays text. A null value that does not convert gives an empty cell.
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok) return Cell(number);
    if (value.isNull()) return Cell();
    return Cell(value.toString());
}

// Code 1 and every other code besides 0 and 2 come out as "Maximum Power"; an unknown code is no
// error here.
QString holdText(long long code) {
    if (code == 0) return QStringLiteral("Short-Circuit");
    if (code == 2) return QStringLiteral("Open-Circuit");
    return QStringLiteral("Maximum Power");
}

}  // namespace

LifetimeResultFiles::LifetimeResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_writer(std::move(messages), std::move(logTraceback)) {}

// The labels become the keys of m_metricPaths, so they have to match the sweep.label.text() that
// appendPass() looks up. Pixels 1 and 3 with hysteresis give "1", "1 Reverse", "3", "3 Reverse".
QStringList LifetimeResultFiles::pixelLabels(const SettingsRecord& record) {
    const bool hysteresis = record.section(QStringLiteral("JV")).toInt(QStringLiteral("hysteresis")) == 1;
    QStringList labels;
    for (long long p : record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"))) {
        labels << SweepLabel::pixel(p).text();
        if (hysteresis) labels << SweepLabel::pixel(p, true).text();
    }
    return labels;
}

QString LifetimeResultFiles::metricFileName(const QString& device, const QString& label) {
    return device + QStringLiteral(" Pixel ") + label + QStringLiteral(".csv");
}
QString LifetimeResultFiles::lightTempFileName(const QString& device) {
    return device + QStringLiteral(" Lifetime Light Temperature Data.csv");
}
QString LifetimeResultFiles::settingsFileName(const QString& device) {
    return device + QStringLiteral(" Lifetime Settings.csv");
}
// The name resolves to one second, so two passes arriving within the same second ask for the same
// name.
QString LifetimeResultFiles::passFileName(const QDateTime& local) {
    return local.toString(QStringLiteral("yy-MM-dd_HH-mm-ss")) + QStringLiteral(" J-V Data.csv");
}

const QStringList& LifetimeResultFiles::metricHeaders() {
    static const QStringList headers = metricHeaderList();
    return headers;
}
const QStringList& LifetimeResultFiles::lightTempHeaders() { return ResultFileWriter::lightTempHeaders(); }

ColumnTable LifetimeResultFiles::metricRow(const SweepRecord& sweep) {
    // All eight are numbers, written floating ("0.0" for an undetermined figure).
    ColumnTable row{Column{Cell(sweep.time.value_or(0.0))}};
    const MetricMap figures = sweep.figures.value_or(MetricMap());
    for (const MetricColumn& c : kMetricColumns) row.push_back(Column{Cell((figures.*c.figure).value)});
    return row;
}

ColumnTable LifetimeResultFiles::lightTempRow(const TempLightRecord& stats) {
    return ResultFileWriter::lightTempRow(stats, readingCell);
}

ColumnTable LifetimeResultFiles::settingsColumns(const SettingsRecord& run) {
    ColumnTable columns = JVResultFiles::settingsColumns(run);
    const SettingsSection& life = run.section(QStringLiteral("LIFETIME"));
    // Column 0 holds the names and column 1 the values. Both must grow by the same number of cells
    // in the same order, or the values slip against their names.
    columns[0] << Cell(QStringLiteral("Duration (Hours)")) << Cell(QStringLiteral("Interval (mins)"))
               << Cell(QStringLiteral("Hold Voltage (V)"));
    columns[1] << Cell(life.toDouble(QStringLiteral("duration")))
               << Cell(life.toDouble(QStringLiteral("interval")))
               << Cell(holdText(life.toInt(QStringLiteral("hold_v"))));
    return columns;
}

QString LifetimeResultFiles::creatingFilesErrorMessage() {
    return QStringLiteral("Error creating data files, see the ") + logLink() +
           QStringLiteral(" for more details.");
}
QString LifetimeResultFiles::creatingFoldersErrorMessage() {
    return QStringLiteral("Error creating data directories, see the ") + logLink() +
           QStringLiteral(" for more details.");
}

QString LifetimeResultFiles::createWithHeader(const QString& fileName, const QStringList& headers) {
    ColumnTable columns;
    // A table is a list of columns, so a header row is one single-cell column per header text.
    for (const QString& h : headers) columns.push_back(Column{Cell(h)});
    return m_writer.writeTable(m_folder, fileName, std::move(columns), creatingFilesErrorMessage());
}

bool LifetimeResultFiles::createDataFiles(const SettingsRecord& record) {
    // Cleared before the first check, so a start that fails early leaves no path or folder of an
    // earlier run behind.
    m_metricPaths.clear();
    m_lightTempPath.clear();
    m_folder.clear();
    QString device;
    try {
        checkSaveFields(record.section(QStringLiteral("SAVE")));
        m_folder = ResultFileWriter::saveFolder(record);
        device = ResultFileWriter::deviceLabel(record);
    } catch (const Error& e) {
        // The message sink takes rich text, so the error's own text is escaped before it is shown.
        m_writer.failure(e.message().toHtmlEscaped());
        return false;
    }

    const QDir folder(m_folder);
    for (const QString& label : pixelLabels(record)) {
        const QString path = createWithHeader(metricFileName(device, label), metricHeaders());
        if (path.isEmpty()) return false;
        m_metricPaths.insert(label, path);
        // A file under the folder's name is no folder.
        if (!QFileInfo(folder.filePath(passFolderName())).isDir() && !folder.mkpath(passFolderName())) {
            // Thrown and caught on the spot, so that failure() runs while an exception is being
            // handled, as in the other catch blocks here.
            try {
                throw FileError(QStringLiteral("Cannot create the folder ") +
                                folder.filePath(passFolderName()));
            } catch (const FileError&) {
                m_writer.failure(creatingFoldersErrorMessage());
            }
            return false;
        }
    }
    // Code 0 is the riser board. With any other code m_lightTempPath stays empty, and that makes
    // appendPass() skip the readings.
    if (record.section(QStringLiteral("DEVICE")).toInt(QStringLiteral("switching")) == 0) {
        m_lightTempPath = createWithHeader(lightTempFileName(device), lightTempHeaders());
        if (m_lightTempPath.isEmpty()) return false;
    }
    saveMeasurementSettings(record);
    return true;
}

void LifetimeResultFiles::saveMeasurementSettings(const SettingsRecord& record) {
    const QString settingsFolder = m_writer.settingsFolder(m_folder);
    if (settingsFolder.isEmpty()) return;
    ColumnTable columns;
    // The columns are built before the file is written, so a missing key is reported without
    // leaving a settings file behind.
    try {
        columns = settingsColumns(record);
    } catch (const std::exception&) {
        m_writer.failure(savingSettingsErrorMessage());
        return;
    }
    m_writer.writeTable(settingsFolder, settingsFileName(ResultFileWriter::deviceLabel(record)),
                        std::move(columns), savingSettingsErrorMessage());
}

bool LifetimeResultFiles::appendPass(const LifetimePass& pass, const QDateTime& arrived) {
    // Each write stands to the left of "&& ok", so it still runs after an earlier failure. Written
    // as "ok && write", the first failure would skip the writes after it.
    bool ok = true;
    if (pass.stats && !m_lightTempPath.isEmpty())
        ok = m_writer.appendRows(m_lightTempPath, lightTempRow(*pass.stats)) && ok;

    for (const SweepRecord& sweep : pass.sweeps) {
        const QString label = sweep.label.text();
        // A sweep cut short has no figures: it is in the pass's J-V file only.
        if (!sweep.figures || !m_metricPaths.contains(label)) continue;
        ok = m_writer.appendRows(m_metricPaths.value(label), metricRow(sweep)) && ok;
    }
    // A pass without sweeps gets no J-V file; the result is then that of the light and temperature
    // row alone.
    if (pass.sweeps.empty()) return ok;

    // The run's own save folder, whatever the panels show now.
    const QString written =
        m_writer.writeTable(QDir(m_folder).filePath(passFolderName()), passFileName(arrived),
                            JVResultFiles::dataColumns(pass.sweeps));
    return !written.isEmpty() && ok;
}

}  // namespace sunvexa
