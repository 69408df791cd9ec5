#include "storage/JVResultFiles.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

#include "storage/FilePathCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

const QString kLightTemp = QStringLiteral("light_temp");

const QStringList& metricKeys() {
    static const QStringList keys = {
        QStringLiteral("pce"),     QStringLiteral("ff"),    QStringLiteral("jsc"),
        QStringLiteral("voc"),     QStringLiteral("p_max"), QStringLiteral("p_max_v"),
        QStringLiteral("p_max_j"), QStringLiteral("shunt"), QStringLiteral("series")};
    return keys;
}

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

// A figure as the engine stored it: an integer (an undetermined figure is the integer 0)
// stays an integer cell, anything else is written as a double.
Cell figureCell(const QVariant& value) {
    switch (static_cast<QMetaType::Type>(value.userType())) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return Cell(static_cast<long long>(value.toLongLong()));
        default:
            return Cell(value.toDouble());
    }
}

QString saveFolder(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE")).toText(QStringLiteral("directory"));
}

QString deviceLabel(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE")).toText(QStringLiteral("device"));
}

QString pathIn(const QString& folder, const QString& fileName) { return QDir(folder).filePath(fileName); }

}  // namespace

void checkSaveFields(const SettingsSection& save) {
    const QString directory = save.toText(QStringLiteral("directory"));
    const QString device = save.toText(QStringLiteral("device"));
    if (directory.isEmpty() && device.isEmpty())
        throw ValueError(QStringLiteral("No save directory or device label entered"));
    if (directory.isEmpty()) throw ValueError(QStringLiteral("No save directory entered"));
    if (device.isEmpty()) throw ValueError(QStringLiteral("No device label entered"));
    if (containsRefusedCharacter(device)) throw ValueError(INVALID_FILE_NAME_MESSAGE);
}

JVResultFiles::JVResultFiles(MessageSink messages, TracebackLogger logTraceback)
    : m_messages(std::move(messages)), m_logTraceback(std::move(logTraceback)) {}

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

QString JVResultFiles::savingDataErrorMessage() {
    return QStringLiteral("Error saving data, see the ") + logLink() + QStringLiteral(" for more details.");
}

void JVResultFiles::error(const QString& message) {
    if (m_messages) m_messages(message, true);
}

void JVResultFiles::failure(const QString& message) {
    error(message);
    if (m_logTraceback) m_logTraceback(captureException(std::current_exception()));
}

QStringList JVResultFiles::sweepLabels(const DataMap& result) {
    QStringList labels = result.keys();
    labels.removeAll(kLightTemp);
    return labels;
}

std::vector<double> JVResultFiles::toDoubles(const QVariant& value) {
    if (value.userType() == qMetaTypeId<Series>()) return value.value<Series>().toVector();
    if (value.userType() == qMetaTypeId<QVector<double>>()) {
        const auto v = value.value<QVector<double>>();
        return std::vector<double>(v.begin(), v.end());
    }
    std::vector<double> out;
    for (const QVariant& item : value.toList()) out.push_back(item.toDouble());
    return out;
}

ColumnTable JVResultFiles::dataColumns(const DataMap& result) {
    ColumnTable columns;
    for (const QString& label : sweepLabels(result)) {
        const DataMap sweep = result.map(label);
        Column v{Cell(QStringLiteral("Pixel ") + label), Cell(QStringLiteral("V (V)"))};
        Column j{Cell(QString()), Cell(QStringLiteral("J (A/cm^2)"))};
        for (double x : toDoubles(sweep.value(QStringLiteral("voltage")))) v.push_back(Cell(x));
        for (double y : toDoubles(sweep.value(QStringLiteral("current_density")))) j.push_back(Cell(y));
        columns.push_back(std::move(v));
        columns.push_back(std::move(j));
    }
    return columns;
}

ColumnTable JVResultFiles::lightTempColumns(const DataMap& lightTemp) {
    Column light{Cell(QStringLiteral("Light (lx)"))};
    Column temp{Cell(QStringLiteral("Temperature (C)"))};
    for (double x : toDoubles(lightTemp.value(QStringLiteral("light")))) light.push_back(Cell(x));
    for (double t : toDoubles(lightTemp.value(QStringLiteral("temp")))) temp.push_back(Cell(t));
    return {light, temp};
}

ColumnTable JVResultFiles::metricsColumns(const DataMap& result) {
    ColumnTable columns;
    columns.push_back(Column{Cell(QStringLiteral("Pixel"))});
    for (const QString& header : metricHeaders()) columns.push_back(Column{Cell(header)});
    for (const QString& label : sweepLabels(result)) {
        const DataMap sweep = result.map(label);
        columns[0].push_back(Cell(QStringLiteral("Pixel ") + label));
        for (int k = 0; k < metricKeys().size(); ++k) {
            const QString& key = metricKeys().at(k);
            if (!sweep.contains(key))
                throw ValueError(QStringLiteral("Pixel %1 has no figure '%2'").arg(label, key));
            columns[k + 1].push_back(figureCell(sweep.value(key)));
        }
    }
    return columns;
}

ColumnTable JVResultFiles::settingsColumns(const SettingsRecord& run) {
    const SettingsSection& system = run.section(QStringLiteral("SYSTEM"));
    const SettingsSection& jv = run.section(QStringLiteral("JV"));
    const SettingsSection& device = run.section(QStringLiteral("DEVICE"));

    Column names{Cell(QStringLiteral("Current Range")),           Cell(QStringLiteral("Sampling Rate")),
                 Cell(QStringLiteral("Start Voltage (V)")),       Cell(QStringLiteral("End Voltage (V)")),
                 Cell(QStringLiteral("Voltage Increment (V)")),   Cell(QStringLiteral("Settle Time (s)")),
                 Cell(QStringLiteral("Illumination (mW/cm^-2)")), Cell(QStringLiteral("Hysteresis I-V")),
                 Cell(QStringLiteral("Pixel Switching")),         Cell(QStringLiteral("Pixels to Measure")),
                 Cell(QStringLiteral("Pixel Area (cm^2)")),       Cell(QStringLiteral("Inverted Device"))};
    Column values{Cell(system.toInt(QStringLiteral("i_range"))),
                  Cell(samplingRate(system.toInt(QStringLiteral("osr")))),
                  Cell(jv.toDouble(QStringLiteral("start_v"))),
                  Cell(jv.toDouble(QStringLiteral("end_v"))),
                  Cell(jv.toDouble(QStringLiteral("inc_v"))),
                  Cell(jv.toDouble(QStringLiteral("settle_time"))),
                  Cell(jv.toDouble(QStringLiteral("illumination"))),
                  Cell(trueFalseText(jv.toInt(QStringLiteral("hysteresis")))),
                  Cell(switchingText(device.toInt(QStringLiteral("switching")))),
                  Cell(device.toIntList(QStringLiteral("pixel_list"))),
                  Cell(device.toDouble(QStringLiteral("pixel_area"))),
                  Cell(trueFalseText(device.toInt(QStringLiteral("inverted"))))};
    return {names, values};
}

JVResultFiles::Outcome JVResultFiles::saveData(DataMap& result, const SettingsRecord& record,
                                               const SettingsRecord* runRecord) {
    m_lastDataPath.clear();
    if (result.isEmpty()) {
        error(QStringLiteral("No data to save"));
        return Outcome::NoData;
    }

    QString folder, label, dataPath;
    try {
        checkSaveFields(record.section(QStringLiteral("SAVE")));
        folder = saveFolder(record);
        label = deviceLabel(record);
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return Outcome::FieldsRefused;
    }
    try {
        dataPath = checkExisting(pathIn(folder, dataFileName(label)));
        validFullPathCheck(dataPath);
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return Outcome::PathRefused;
    }

    if (result.contains(kLightTemp)) {
        const DataMap lightTemp = result.take(kLightTemp).value<DataMap>();
        saveLightTempData(record, lightTemp);
    }

    try {
        ColumnTable columns = dataColumns(result);
        m_lastDataPath = saveToCsv(columns, dataPath);
    } catch (const std::exception&) {
        failure(savingDataErrorMessage());
        return Outcome::DataFileFailed;
    }

    saveMetrics(record, result);
    saveMeasurementSettings(record, runRecord);
    if (m_messages) m_messages(QStringLiteral("Data saved to ") + folder, false);
    return Outcome::Saved;
}

QString JVResultFiles::saveLightTempData(const SettingsRecord& record, const DataMap& lightTemp) {
    QString path;
    try {
        path = checkExisting(pathIn(saveFolder(record), lightTempFileName(deviceLabel(record))));
        validFullPathCheck(path);
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return QString();
    }
    try {
        ColumnTable columns = lightTempColumns(lightTemp);
        return saveToCsv(columns, path);
    } catch (const std::exception&) {
        failure(savingDataErrorMessage());
        return QString();
    }
}

QString JVResultFiles::saveMetrics(const SettingsRecord& record, const DataMap& result) {
    QString path;
    try {
        path = checkExisting(pathIn(saveFolder(record), metricsFileName(deviceLabel(record))));
        validFullPathCheck(path);
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return QString();
    }
    try {
        ColumnTable columns = metricsColumns(result);
        return saveToCsv(columns, path);
    } catch (const std::exception&) {
        failure(savingDataErrorMessage());
        return QString();
    }
}

QString JVResultFiles::saveMeasurementSettings(const SettingsRecord& record,
                                               const SettingsRecord* runRecord) {
    QString path;
    try {
        const QString folder = saveFolder(record);
        const QString settingsFolder = pathIn(folder, settingsFolderName());
        // The save folder itself must exist; only the sub-folder is created.
        if (!QFileInfo(settingsFolder).isDir() &&
            (!QFileInfo(folder).isDir() || !QDir(folder).mkdir(settingsFolderName())))
            throw FileError(QStringLiteral("Cannot create the folder ") + settingsFolder);
        path = pathIn(settingsFolder, settingsFileName(deviceLabel(record)));
    } catch (const std::exception&) {
        failure(savingSettingsErrorMessage());
        return QString();
    }
    try {
        path = checkExisting(path);
        validFullPathCheck(path);
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return QString();
    }
    try {
        if (!runRecord) throw ValueError(QStringLiteral("No measurement settings kept by the engine"));
        ColumnTable columns = settingsColumns(*runRecord);
        return saveToCsv(columns, path);
    } catch (const std::exception&) {
        failure(savingSettingsErrorMessage());
        return QString();
    }
}

}  // namespace sunvexa
