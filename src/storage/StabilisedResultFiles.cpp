/*
 * Turns the readings and settings of a run into column tables and has ResultFileWriter put them on
 * disk as CSV files. saveData drives a whole save: it checks the fields and the data path first,
 * then writes the light and temperature readings, the data table and the settings, in that order.
 * The table builders are static and depend on their arguments alone. A file that could not be
 * written comes back as an empty path, which saveData turns into its Outcome.
 */
#include "storage/StabilisedResultFiles.h"

#include <QDir>
#include <algorithm>
#include <exception>
#include <limits>

#include "storage/FilePathCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

using W = ResultFileWriter;

// The data file's columns of one pixel: its series and header.
struct ColumnSpec {
    // A pointer to member, so that one loop in dataColumns can read each series out of whichever
    // hold it is at.
    Series StabilisedHold::*series;
    const char* header;
};
// The order here is the order of the columns in the file, and the first entry is the one that
// carries the pixel caption.
constexpr ColumnSpec kDataColumns[] = {{&StabilisedHold::time, "T (s)"},
                                       {&StabilisedHold::voltage, "V (V)"},
                                       {&StabilisedHold::current_density, "J (A/cm^2)"}};

}  // namespace

StabilisedResultFiles::StabilisedResultFiles(ResultFileWriter::MessageSink messages,
                                             ResultFileWriter::TracebackLogger logTraceback)
    : m_writer(std::move(messages), std::move(logTraceback)) {}

QString StabilisedResultFiles::dataFileName(const QString& label) {
    return label + QStringLiteral(" Stabilised Current Data.csv");
}
QString StabilisedResultFiles::lightTempFileName(const QString& label) {
    return label + QStringLiteral(" Stabilised Light Temperature Data.csv");
}
QString StabilisedResultFiles::settingsFileName(const QString& label) {
    return label + QStringLiteral(" Stabilised Current Settings.csv");
}

// Each hold adds its columns to the right of the previous hold's. Gap rows are placed by the time
// series and repeated in the voltage and current columns, so the three stay level row by row when
// their series have equal lengths.
ColumnTable StabilisedResultFiles::dataColumns(const std::vector<StabilisedHold>& holds,
                                               const std::vector<RunGap>& gaps) {
    ColumnTable columns;
    for (std::size_t h = 0; h < holds.size(); ++h) {
        const StabilisedHold& hold = holds[h];
        const std::vector<double> times = hold.time.toVector();
        // The gaps that began while this pixel was held, in the hold's own time, and the
        // row each goes before (the first reading after its start).
        const double until =
            h + 1 < holds.size() ? holds[h + 1].began : std::numeric_limits<double>::infinity();
        // Each mark is the gap's start in hold time and the index of the reading it precedes.
        std::vector<std::pair<double, int>> marks;
        for (const RunGap& gap : gaps) {
            // The window is half open, so a gap is listed under one pixel only. With holds begun
            // at 0 and 60 s, a gap from 60 s belongs to the second, at time 0.
            if (gap.from < hold.began || gap.from >= until) continue;
            const double at = gap.from - hold.began;
            // upper_bound needs ascending times and puts a gap after a reading of the same time:
            // with readings at 0, 1, 2 and 3 s, a gap at 2 s gets index 3.
            marks.emplace_back(at, int(std::upper_bound(times.begin(), times.end(), at) - times.begin()));
        }
        // The merge below walks the marks once with a single counter, so they must be in row
        // order; sorting by time gives that, as a later time never has a smaller index.
        std::sort(marks.begin(), marks.end());
        // "Pixel N" heads the first of the pixel's three columns only.
        QString caption = QStringLiteral("Pixel ") + QString::number(hold.pixel);
        for (const ColumnSpec& spec : kDataColumns) {
            const std::vector<double> values = (hold.*spec.series).toVector();
            const bool timeColumn = spec.series == &StabilisedHold::time;
            Column column{Cell(caption), Cell(QString::fromLatin1(spec.header))};
            std::size_t m = 0;
            // Runs one step past the last reading, so that a gap begun after it still gets its
            // row.
            for (std::size_t i = 0; i <= values.size(); ++i) {
                // A loop and not a single test, because several gaps may precede the same reading.
                // For readings at 0, 1 and 2 s and a gap at 1.5 s, the time column becomes 0, 1,
                // 1.5, 2 and the others have an empty cell in the third row.
                for (; m < marks.size() && marks[m].second == int(i); ++m) {
                    if (timeColumn)
                        column.append(marks[m].first);
                    else
                        column.append(std::monostate());
                }
                if (i < values.size()) column.append(values[i]);
            }
            columns.push_back(std::move(column));
            caption.clear();
        }
    }
    return columns;
}

// Headers and values are paired by position alone, so a new setting needs an entry at the same
// place in both columns.
ColumnTable StabilisedResultFiles::settingsColumns(const SettingsRecord& run) {
    const SettingsSection& system = run.section(QStringLiteral("SYSTEM"));
    const SettingsSection& stab = run.section(QStringLiteral("STABILISED"));
    const SettingsSection& device = run.section(QStringLiteral("DEVICE"));
    const Column names{Cell(QStringLiteral("Current Range")),
                       Cell(QStringLiteral("Sampling Rate")),
                       Cell(QStringLiteral("Voltage (V)")),
                       Cell(QStringLiteral("Total Time (mins)")),
                       Cell(QStringLiteral("Measurement Interval (s)")),
                       Cell(QStringLiteral("Pixel Switching")),
                       Cell(QStringLiteral("Pixels to Measure")),
                       Cell(QStringLiteral("Pixel Area (cm^2)")),
                       Cell(QStringLiteral("Inverted Device"))};
    // Switching codes other than 1 and 2 read "Automated".
    const long long switching = device.toInt(QStringLiteral("switching"));
    const Column values{Cell(system.toInt(QStringLiteral("i_range"))),
                        Cell(W::samplingRate(system.toInt(QStringLiteral("osr")))),
                        Cell(stab.toDouble(QStringLiteral("voltage"))),
                        Cell(stab.toDouble(QStringLiteral("duration"))),
                        Cell(stab.toDouble(QStringLiteral("interval"))),
                        Cell(W::switchingText(switching == 1 || switching == 2 ? switching : 0)),
                        Cell(device.toIntList(QStringLiteral("pixel_list"))),
                        Cell(device.toDouble(QStringLiteral("pixel_area"))),
                        Cell(W::onOff(device.toInt(QStringLiteral("inverted"))))};
    return {names, values};
}

StabilisedResultFiles::Outcome StabilisedResultFiles::saveData(MeasuredRun& result,
                                                               const SettingsRecord& record,
                                                               const SettingsRecord* runRecord) {
    // Cleared before any check, so that a save that ends early does not leave the path of an
    // earlier one behind.
    m_lastDataPath.clear();
    if (result.isEmpty()) {
        m_writer.error(QStringLiteral("No data to save"));
        return Outcome::NoData;
    }
    QString folder, label;
    // An Error from any of these three calls ends the save before a file is written.
    try {
        checkSaveFields(record.section(QStringLiteral("SAVE")));
        folder = W::saveFolder(record);
        label = W::deviceLabel(record);
    } catch (const Error& e) {
        // Escaped so that a character such as < in the message is not taken for markup.
        m_writer.failure(e.message().toHtmlEscaped());
        return Outcome::FieldsRefused;
    }
    // Settled ahead of the light and temperature file, so that a refused data path leaves nothing
    // written.
    const QString dataPath = m_writer.freePath(folder, dataFileName(label));
    if (dataPath.isEmpty()) return Outcome::PathRefused;

    // A failed light and temperature or settings file is remembered here and does not keep the
    // data from being written.
    bool complete = true;
    if (result.lightTemp) {
        // On failure the readings stay in the result, so a later save can try them again.
        if (saveLightTempData(record, *result.lightTemp).isEmpty())
            complete = false;
        else
            result.lightTemp.reset();
    }
    m_lastDataPath = m_writer.writeTableAt(dataPath, dataColumns(result.holds, result.gaps));
    // Without the data file the settings are not attempted.
    if (m_lastDataPath.isEmpty()) return Outcome::Incomplete;
    if (saveMeasurementSettings(record, runRecord).isEmpty()) complete = false;
    if (!complete) return Outcome::Incomplete;
    m_writer.reportSaved(folder);
    return Outcome::Saved;
}

QString StabilisedResultFiles::saveLightTempData(const SettingsRecord& record,
                                                 const TempLightRecord& lightTemp) {
    return m_writer.writeTable(W::saveFolder(record), lightTempFileName(W::deviceLabel(record)),
                               W::lightTempColumns(lightTemp));
}

// Two records play different parts: `record` gives the folder and label, `runRecord` the values
// written, so panel edits made since the start of the run do not reach the file's contents.
QString StabilisedResultFiles::saveMeasurementSettings(const SettingsRecord& record,
                                                       const SettingsRecord* runRecord) {
    const QString folder = m_writer.settingsFolder(W::saveFolder(record));
    if (folder.isEmpty()) return QString();
    ColumnTable columns;
    try {
        // Thrown to share the handler below with a missing key: both end in the same message and
        // an empty path.
        if (!runRecord) throw ValueError(QStringLiteral("No measurement settings kept by the engine"));
        columns = settingsColumns(*runRecord);
    } catch (const std::exception&) {
        m_writer.failure(savingSettingsErrorMessage());
        return QString();
    }
    return m_writer.writeTable(folder, settingsFileName(W::deviceLabel(record)), std::move(columns),
                               savingSettingsErrorMessage());
}

}  // namespace sunvexa
