#include "storage/StabilisedResultFiles.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

const QString kLightTemp = QStringLiteral("light_temp");
const QString kSettingsFolder = QStringLiteral("Settings");

const SettingsSection& saveSection(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE"));
}

QString folderOf(const SettingsRecord& record) {
    return saveSection(record).toText(QStringLiteral("directory"));
}

QString labelOf(const SettingsRecord& record) { return saveSection(record).toText(QStringLiteral("device")); }

// The data file's columns of one pixel: a caption row, a header row, then the values.
struct ColumnSpec {
    const char* key;
    const char* header;
};
constexpr ColumnSpec kDataColumns[] = {
    {"time", "T (s)"}, {"voltage", "V (V)"}, {"current_density", "J (A/cm^2)"}};

}  // namespace

StabilisedResultFiles::StabilisedResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_messages(std::move(messages)), m_logTraceback(std::move(logTraceback)) {}

QString StabilisedResultFiles::dataFileName(const QString& label) {
    return label + QStringLiteral(" Stabilised Current Data.csv");
}
QString StabilisedResultFiles::lightTempFileName(const QString& label) {
    return label + QStringLiteral(" Stabilised Light Temperature Data.csv");
}
QString StabilisedResultFiles::settingsFileName(const QString& label) {
    return label + QStringLiteral(" Stabilised Current Settings.csv");
}

void StabilisedResultFiles::failure(const QString& message) {
    if (m_messages) m_messages(message, true);
    if (m_logTraceback) m_logTraceback(captureException(std::current_exception()));
}

QString StabilisedResultFiles::checkedPath(const QString& path) {
    try {
        const QString free = checkExisting(path);
        validFullPathCheck(free);
        return free;
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return QString();
    }
}

QString StabilisedResultFiles::write(ColumnTable columns, const QString& path, const QString& failMessage) {
    try {
        return saveToCsv(columns, path);
    } catch (const std::exception&) {
        failure(failMessage);
        return QString();
    }
}

ColumnTable StabilisedResultFiles::dataColumns(const DataMap& result) {
    ColumnTable columns;
    for (const auto& item : result.items()) {
        if (item.first == kLightTemp) continue;
        const DataMap entry = item.second.value<DataMap>();
        QString caption = QStringLiteral("Pixel ") + item.first;
        for (const ColumnSpec& spec : kDataColumns) {
            const std::vector<double> values = JVResultFiles::toDoubles(entry.value(QLatin1String(spec.key)));
            columns.push_back(columnOf({Cell(caption), Cell(QString::fromLatin1(spec.header))}, values));
            caption.clear();
        }
    }
    return columns;
}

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
    // Switching codes other than 1 and 2 read "Automated", as the panel shows them.
    const long long switching = device.toInt(QStringLiteral("switching"));
    const Column values{Cell(system.toInt(QStringLiteral("i_range"))),
                        Cell(samplingRate(system.toInt(QStringLiteral("osr")))),
                        Cell(stab.toDouble(QStringLiteral("voltage"))),
                        Cell(stab.toDouble(QStringLiteral("duration"))),
                        Cell(stab.toDouble(QStringLiteral("interval"))),
                        Cell(switchingText(switching == 1 || switching == 2 ? switching : 0)),
                        Cell(device.toIntList(QStringLiteral("pixel_list"))),
                        Cell(device.toDouble(QStringLiteral("pixel_area"))),
                        Cell(trueFalseText(device.toInt(QStringLiteral("inverted"))))};
    return {names, values};
}

StabilisedResultFiles::Outcome StabilisedResultFiles::saveData(DataMap& result, const SettingsRecord& record,
                                                               const SettingsRecord* runRecord) {
    m_lastDataPath.clear();
    if (result.isEmpty()) {
        if (m_messages) m_messages(QStringLiteral("No data to save"), true);
        return Outcome::NoData;
    }
    QString folder;
    try {
        checkSaveFields(saveSection(record));
        folder = folderOf(record);
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return Outcome::FieldsRefused;
    }
    const QString dataPath = checkedPath(QDir(folder).filePath(dataFileName(labelOf(record))));
    if (dataPath.isEmpty()) return Outcome::PathRefused;

    bool complete = true;
    if (result.contains(kLightTemp)) {
        if (saveLightTempData(record, result.map(kLightTemp)).isEmpty())
            complete = false;
        else
            result.remove(kLightTemp);
    }
    m_lastDataPath = write(dataColumns(result), dataPath, JVResultFiles::savingDataErrorMessage());
    if (m_lastDataPath.isEmpty()) return Outcome::Incomplete;
    if (saveMeasurementSettings(record, runRecord).isEmpty()) complete = false;
    if (!complete) return Outcome::Incomplete;
    if (m_messages) m_messages(QStringLiteral("Data saved to ") + folder, false);
    return Outcome::Saved;
}

QString StabilisedResultFiles::saveLightTempData(const SettingsRecord& record, const DataMap& lightTemp) {
    const QString path = checkedPath(QDir(folderOf(record)).filePath(lightTempFileName(labelOf(record))));
    if (path.isEmpty()) return QString();
    return write(JVResultFiles::lightTempColumns(lightTemp), path, JVResultFiles::savingDataErrorMessage());
}

QString StabilisedResultFiles::saveMeasurementSettings(const SettingsRecord& record,
                                                       const SettingsRecord* runRecord) {
    const QString folder = folderOf(record);
    const QString settingsFolder = QDir(folder).filePath(kSettingsFolder);
    ColumnTable columns;
    try {
        // The save folder itself must exist; only the sub-folder is created.
        if (!QFileInfo(settingsFolder).isDir() &&
            (!QFileInfo(folder).isDir() || !QDir(folder).mkdir(kSettingsFolder)))
            throw FileError(QStringLiteral("Cannot create the folder ") + settingsFolder);
        if (!runRecord) throw ValueError(QStringLiteral("No measurement settings kept by the engine"));
        columns = settingsColumns(*runRecord);
    } catch (const std::exception&) {
        failure(savingSettingsErrorMessage());
        return QString();
    }
    const QString path = checkedPath(QDir(settingsFolder).filePath(settingsFileName(labelOf(record))));
    if (path.isEmpty()) return QString();
    return write(std::move(columns), path, savingSettingsErrorMessage());
}

}  // namespace sunvexa
