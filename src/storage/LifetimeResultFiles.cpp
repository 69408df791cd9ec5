/*
 * Turns the sweeps and readings of a run into CSV bytes and hands them to a KeptResultFiles, which
 * knows each file by an int handle. describe() resets the handles and declares the files;
 * createDataFiles() then puts them on disk and turns m_writing on, while keepOnly() leaves it off.
 * Passes and gaps are added through those handles, and sync() runs only while m_writing is set.
 * One of these two calls must come before the first pass, because the map from pixel label to
 * handle is empty until then.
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
    Figure MetricMap::*figure;
};
// The order here fixes both the header row and the figures under it, since metricHeaderList() and
// metricRow() walk the same table. A column added here reaches both, and the width of the gap rows
// too.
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
    bool ok = false;
    // Conversion is tried first, so the text "21.5" becomes the number 21.5, while "21.5 C" fails
    // it and stays text.
    const double number = value.toDouble(&ok);
    if (ok) return Cell(number);
    if (value.isNull()) return Cell();
    return Cell(value.toString());
}

// Codes other than 0 and 2 all read as maximum power, 1 and 7 alike.
QString holdText(long long code) {
    if (code == 0) return QStringLiteral("Short-Circuit");
    if (code == 2) return QStringLiteral("Open-Circuit");
    return QStringLiteral("Maximum Power");
}

}  // namespace

LifetimeResultFiles::LifetimeResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_kept(std::move(messages), std::move(logTraceback)) {}

// These texts are the keys of m_metricFiles, and appendPass() looks a sweep up by its own label
// text, so both have to come from SweepLabel. Pixels 3 and 5 with hysteresis give "3", "3
// Reverse", "5", "5 Reverse".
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
QString LifetimeResultFiles::passFileName(const QDateTime& local) {
    return local.toString(QStringLiteral("yy-MM-dd_HH-mm-ss")) + QStringLiteral(" J-V Data.csv");
}

const QStringList& LifetimeResultFiles::metricHeaders() {
    static const QStringList headers = metricHeaderList();
    return headers;
}
const QStringList& LifetimeResultFiles::lightTempHeaders() { return ResultFileWriter::lightTempHeaders(); }

// A sweep without a time gets 0.0 and one without figures those of a default MetricMap;
// appendPass() calls this only for sweeps that have figures.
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
    // Names and values are appended in the same order to both columns, which keeps each value
    // beside its name.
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

void LifetimeResultFiles::describe(const SettingsRecord& record, const QString& folder, const QString& label,
                                   bool reportSettings) {
    // The device label is given to startRun() alone. The names below are therefore built with an
    // empty device and begin with a space, as in " Pixel 3.csv".
    m_kept.startRun(folder, label);
    m_metricFiles.clear();
    // -1 stands for "no such file"; the later steps test for it before they use the handle.
    m_lightTempFile = -1;
    m_settingsFile = -1;
    m_passes = 0;
    for (const QString& pixel : pixelLabels(record))
        m_metricFiles.insert(pixel, m_kept.addFile(QString(), metricFileName(QString(), pixel), true,
                                                   headerRowBytes(metricHeaders())));
    if (record.section(QStringLiteral("DEVICE")).toInt(QStringLiteral("switching")) == 0)
        m_lightTempFile =
            m_kept.addFile(QString(), lightTempFileName(QString()), true, headerRowBytes(lightTempHeaders()));
    // Building the table is passed as a callable because settingsColumns() throws on a missing
    // key. A negative handle afterwards means that the run has no settings file.
    m_settingsFile = m_kept.addTable(
        JVResultFiles::settingsFolderName(), settingsFileName(QString()),
        [&record] { return settingsColumns(record); }, reportSettings);
}

void LifetimeResultFiles::keepOnly(const SettingsRecord& record) {
    describe(record, QString(), QString(), false);
    m_writing = false;
}

bool LifetimeResultFiles::createDataFiles(const SettingsRecord& record) {
    // Turned off first, so that each early return below leaves the run unwritten. The save fields
    // are checked before describe(), so a refusal there keeps the handles of the preceding run.
    m_writing = false;
    if (!m_kept.checkSaveFields(record.section(QStringLiteral("SAVE")))) return false;
    describe(record, ResultFileWriter::saveFolder(record), ResultFileWriter::deviceLabel(record), true);
    // The map is walked in text order of the labels, so "10" comes before "3". The pass folder is
    // requested once per metric file, and not at all for an empty pixel list.
    for (const int file : m_metricFiles) {
        if (!m_kept.create(file, creatingFilesErrorMessage())) return false;
        if (!m_kept.createFolder(passFolderName(), creatingFoldersErrorMessage())) return false;
    }
    if (m_lightTempFile >= 0 && !m_kept.create(m_lightTempFile, creatingFilesErrorMessage())) return false;
    // A settings file that could not be written is tried again with the next pass.
    if (m_settingsFile >= 0) m_kept.create(m_settingsFile, savingSettingsErrorMessage());
    m_writing = true;
    return true;
}

bool LifetimeResultFiles::appendPass(const LifetimePass& pass, const QDateTime& arrived) {
    // Passes are numbered from 1, as describe() sets the counter back to 0.
    m_kept.resultArrived(++m_passes);
    if (pass.stats && m_lightTempFile >= 0)
        m_kept.append(m_lightTempFile, csvBytes(lightTempRow(*pass.stats)));
    for (const SweepRecord& sweep : pass.sweeps) {
        // A sweep cut short has no figures: it is in the pass's J-V file only.
        const int file = m_metricFiles.value(sweep.label.text(), -1);
        if (sweep.figures && file >= 0) m_kept.append(file, csvBytes(metricRow(sweep)));
    }
    if (!pass.sweeps.empty()) {
        ColumnTable columns = JVResultFiles::dataColumns(pass.sweeps);
        // Sweeps can differ in length, so the columns are evened out before they become CSV lines.
        padColumns(columns);
        // A pass's J-V file is complete as it comes.
        m_kept.finish(m_kept.addFile(passFolderName(), passFileName(arrived), false, csvBytes(columns)));
    }
    // One sync after everything is queued lets a single write cover the whole pass.
    if (m_writing) m_kept.sync();
    return m_kept.allSaved();
}

bool LifetimeResultFiles::markGap(const RunGap& gap) {
    // The marker row is as wide as the table it interrupts: 8 columns for a metric file, the time
    // and seven figures.
    for (const int file : m_metricFiles)
        m_kept.append(file, ResultFileWriter::gapRowBytes(gap.from, int(metricHeaders().size())));
    if (m_lightTempFile >= 0)
        m_kept.append(m_lightTempFile,
                      ResultFileWriter::gapRowBytes(gap.from, int(lightTempHeaders().size())));
    if (m_writing) m_kept.sync();
    return m_kept.allSaved();
}

bool LifetimeResultFiles::finishRun() {
    // Unlike the sync after each pass, this one passes true, which asks for the final check of the
    // files.
    if (m_writing) m_kept.sync(true);
    return m_kept.allSaved();
}

}  // namespace sunvexa
