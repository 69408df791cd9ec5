/*
 * Writes column tables and ready-made bytes as result files and turns settings codes and sensor
 * readings into the text and cells they hold. writeTable picks a path with freePath, then hands
 * over to writeTableAt, which makes the CSV bytes, and writeFileAt, which writes them and notes
 * the path in m_written. File failures are caught, shown and logged here, so the caller sees only
 * an empty path or false. m_takeIdentical affects both ends: the plain path is kept, and an
 * existing file with the same bytes is taken instead of a new one.
 */
#include "storage/ResultFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "base/LiveSeries.h"
#include "storage/FilePathCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

// Either callback may be empty; both are tested before use.
ResultFileWriter::ResultFileWriter(MessageSink messages, TracebackLogger logTraceback)
    : m_messages(std::move(messages)), m_logTraceback(std::move(logTraceback)) {}

QString ResultFileWriter::savingDataErrorMessage() {
    return QStringLiteral("Error saving data, see the ") + logLink() + QStringLiteral(" for more details.");
}

QString ResultFileWriter::orDefault(const QString& failMessage) const {
    return failMessage.isEmpty() ? savingDataErrorMessage() : failMessage;
}

// The text is taken as HTML, so plain text such as an exception's message has to be escaped first,
// as freePath does.
void ResultFileWriter::error(const QString& html) {
    if (m_messages) m_messages(html, true);
}

// Call it only from within a catch block: std::current_exception is null elsewhere and there would
// be nothing to log.
void ResultFileWriter::failure(const QString& html) {
    error(html);
    if (m_logTraceback) m_logTraceback(captureException(std::current_exception()));
}

void ResultFileWriter::reportSaved(const QString& folder) {
    if (m_messages) m_messages(QStringLiteral("Data saved to ") + folder, false);
}

namespace {

// The first of `path` and its numbered followers, as long as they exist, that holds `data`.
QString identicalFile(const QString& path, const QByteArray& data) {
    // The search ends at the first number that does not exist. If the file and its followers 2 and
    // 4 are there, 4 is not looked at.
    for (int number = 1;; ++number) {
        const QString candidate = number == 1 ? path : numberedPath(path, number);
        QFile file(candidate);
        if (!QFileInfo::exists(candidate)) return QString();
        // The size is compared first, so files of another length are not read. A file that cannot
        // be opened counts as different and the search moves on.
        if (file.size() == data.size() && file.open(QIODevice::ReadOnly) && file.readAll() == data)
            return candidate;
    }
}

}  // namespace

QString ResultFileWriter::freePath(const QString& folder, const QString& fileName) {
    try {
        const QString plain = QDir(folder).filePath(fileName);
        // When identical files are taken, the plain path must stay as it is, because writeFileAt
        // starts its search there.
        const QString path = m_takeIdentical ? plain : checkExisting(plain);
        validFullPathCheck(path);
        return path;
    } catch (const Error& e) {
        failure(e.message().toHtmlEscaped());
        return QString();
    }
}

QString ResultFileWriter::writeTableAt(const QString& path, ColumnTable columns, const QString& failMessage) {
    // Changes the columns in place, which is why they are taken by value: the caller's table keeps
    // its lengths.
    padColumns(columns);
    return writeFileAt(path, csvBytes(columns), failMessage);
}

QString ResultFileWriter::writeFileAt(const QString& path, const QByteArray& data,
                                      const QString& failMessage) {
    if (m_takeIdentical)
        if (const QString same = identicalFile(path, data); !same.isEmpty()) {
            // A file that was found counts as written, so m_written lists it like a new one.
            m_written << same;
            return same;
        }
    try {
        // The path noted and returned is the one writeNewFile gives back, not the one asked for.
        const QString written = writeNewFile(data, path);
        m_written << written;
        return written;
    } catch (const std::exception&) {
        failure(orDefault(failMessage));
        return QString();
    }
}

QString ResultFileWriter::writeTable(const QString& folder, const QString& fileName, ColumnTable columns,
                                     const QString& failMessage) {
    const QString path = freePath(folder, fileName);
    // freePath has already reported the failure; going on would add a second message.
    if (path.isEmpty()) return QString();
    return writeTableAt(path, std::move(columns), failMessage);
}

// Unlike writeTableAt this neither pads the rows nor adds the path to m_written.
bool ResultFileWriter::appendRows(const QString& path, const ColumnTable& rows, const QString& failMessage) {
    try {
        appendToCsv(rows, path);
        return true;
    } catch (const std::exception&) {
        failure(orDefault(failMessage));
        return false;
    }
}

QString ResultFileWriter::settingsFolder(const QString& folder) {
    try {
        const QString settings = QDir(folder).filePath(QStringLiteral("Settings"));
        // The save folder itself must exist; only the sub-folder is created.
        if (!QFileInfo(settings).isDir() &&
            (!QFileInfo(folder).isDir() || !QDir(folder).mkdir(QStringLiteral("Settings"))))
            throw FileError(QStringLiteral("Cannot create the folder ") + settings);
        return settings;
    } catch (const std::exception&) {
        // The FileError thrown above also ends here, so the user sees the general settings message
        // and the folder's name goes only to the log.
        failure(savingSettingsErrorMessage());
        return QString();
    }
}

QString ResultFileWriter::saveFolder(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE")).toText(QStringLiteral("directory"));
}

QString ResultFileWriter::deviceLabel(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE")).toText(QStringLiteral("device"));
}

QString ResultFileWriter::onOff(long long flag) {
    // Only 1 counts as on; any other code, such as 2 or -1, gives "False".
    return flag == 1 ? QStringLiteral("True") : QStringLiteral("False");
}

QString ResultFileWriter::switchingText(long long code) {
    switch (code) {
        case 0:
            return QStringLiteral("Automated");
        case 1:
            return QStringLiteral("Automated - External");
        case 2:
            return QStringLiteral("Manual");
        default:
            // An unknown code throws to the caller instead of putting a made-up label into a
            // result file.
            throw ValueError(QStringLiteral("Unknown pixel switching code %1").arg(code));
    }
}

long long ResultFileWriter::samplingRate(long long osrCode) {
    if (osrCode < 0 || osrCode > 48)
        throw ValueError(QStringLiteral("Sampling rate code out of range: %1").arg(osrCode));
    // Code 0 gives 128 and code 3 gives 1024. The highest code, 48, shifts by 55, which still fits
    // a signed 64-bit number.
    return 1LL << (osrCode + 7);
}

Cell ResultFileWriter::figureCell(const QVariant& value) {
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

ColumnTable ResultFileWriter::lightTempColumns(const TempLightRecord& lightTemp) {
    const QStringList& headers = lightTempHeaders();
    Column light{Cell(headers[1])};
    // The time column is left out, so the headers start at index 1. The two columns can differ in
    // length; writeTableAt pads them.
    Column temp{Cell(headers[2])};
    for (const QVariant& x : lightTemp.light) light.push_back(Cell(x.toDouble()));
    for (const QVariant& t : lightTemp.temp) temp.push_back(Cell(t.toDouble()));
    return {light, temp};
}

ColumnTable ResultFileWriter::lightTempRow(const TempLightRecord& reading,
                                           const std::function<Cell(const QVariant&)>& cellOf) {
    // Uses the first light and temperature value only. A missing time becomes 0.0, and an empty
    // list hands `cellOf` an invalid QVariant, which figureCell turns into 0.
    return ColumnTable{Column{cellOf(reading.time.value_or(0.0))}, Column{cellOf(reading.light.value(0))},
                       Column{cellOf(reading.temp.value(0))}};
}

QByteArray ResultFileWriter::gapRowBytes(double from, int cells) {
    ColumnTable row{Column{Cell(from)}};
    // Starts at 1 because the first cell holds `from`: three cells give the time and two empty
    // ones.
    for (int i = 1; i < cells; ++i) row.push_back(Column{Cell()});
    return csvBytes(row);
}

const QStringList& ResultFileWriter::lightTempHeaders() {
    // lightTempColumns picks its headers by position, so the order here must not change.
    static const QStringList headers = {QStringLiteral("Time (s)"), QStringLiteral("Light (lx)"),
                                        QStringLiteral("Temperature (C)")};
    return headers;
}

}  // namespace sunvexa
