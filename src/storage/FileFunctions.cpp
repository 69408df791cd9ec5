/*
 * Builds CSV bytes from column tables and writes them to disk, and keeps settings profiles as .ini
 * files in per-user folders. A table passes through tableForm, which picks one number form for the
 * whole table, then cellText and appendField, which build each field; the finished bytes go to
 * writeAll through a newly created or an appended file. Results take a free name instead of
 * replacing a file, while a profile of the same name is replaced. Profile functions derive their
 * paths from profileFolder on each call, so no state is shared between calls. Failures leave as
 * exceptions carrying the path or the reason.
 */
#include "storage/FileFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

#include "base/Errors.h"
#include "base/TextForms.h"
#include "storage/FilePathCheck.h"
#include "storage/IniFormat.h"

namespace sunvexa {

namespace {

// Merges several lambdas into one callable, so std::visit picks the operator() that matches the
// type held in a cell.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// How numbers and booleans are written across a whole table: each in its own form, all as floating
// numbers, or all as integers.
enum class NumericForm { Own, AllFloat, AllInt };

NumericForm tableForm(const ColumnTable& columns, int rows) {
    bool anyFloat = false;
    for (const Column& column : columns) {
        if (column.size() < rows) return NumericForm::Own;  // a missing cell is absent
        for (const Cell& cell : column) {
            if (std::holds_alternative<double>(cell))
                anyFloat = true;
            else if (!std::holds_alternative<long long>(cell) && !std::holds_alternative<bool>(cell))
                return NumericForm::Own;
        }
    }
    return anyFloat ? NumericForm::AllFloat : NumericForm::AllInt;
}

// Converts only the types that differ from the table's form. A double under AllFloat or an integer
// under AllInt falls through to the visit below, which already writes it correctly.
QByteArray cellText(const Cell& cell, NumericForm form) {
    if (form == NumericForm::AllFloat) {
        if (auto b = std::get_if<bool>(&cell)) return *b ? "1.0" : "0.0";
        if (auto i = std::get_if<long long>(&cell))
            return text::formatDouble(static_cast<double>(*i)).toLatin1();
    } else if (form == NumericForm::AllInt) {
        if (auto b = std::get_if<bool>(&cell)) return *b ? "1" : "0";
    }
    // Each alternative of Cell has its own lambda here; a type added to Cell needs one too. "True"
    // and "False" appear only under Own, since the other two forms have returned for booleans by
    // now.
    return std::visit(Overloaded{
                          [](std::monostate) { return QByteArray(); },
                          [](long long v) { return QByteArray::number(v); },
                          [](double v) { return text::formatDouble(v).toLatin1(); },
                          [](bool v) { return QByteArray(v ? "True" : "False"); },
                          [](const QString& v) { return v.toUtf8(); },
                          [](const std::vector<long long>& v) { return text::formatIntList(v).toUtf8(); },
                          [](const QStringList& v) { return text::formatTextList(v).toUtf8(); },
                      },
                      cell);
}

// Inside a quoted field a double quote is doubled, so a"b is written as "a""b". Commas and line
// breaks then stay part of the field instead of ending it.
void appendField(QByteArray& out, const QByteArray& field) {
    const bool quote =
        field.contains(',') || field.contains('"') || field.contains('\r') || field.contains('\n');
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

int rowCount(const ColumnTable& columns) {
    int rows = 0;
    for (const Column& c : columns) rows = std::max(rows, static_cast<int>(c.size()));
    return rows;
}

// Writes all of `data` to an open file and closes it; throws FileError naming `path`.
void writeAll(QFile& file, const QByteArray& data, const QString& path) {
    // QFile buffers writes, so a full disk may show only at flush(). The reason is taken before
    // close(), which can reset the error.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

// The name after a taken one: "x.csv" -> "x (2).csv", "x (2).csv" -> "x (3).csv".
QString nextNumbered(const QString& path) {
    // At most six digits are matched, so toInt() cannot overflow.
    static const QRegularExpression numbered(QStringLiteral("^(.*) \\((\\d{1,6})\\)$"));
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const QString name = path.mid(nameStart);
    int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start or end of the name does not begin a suffix; the whole name is then
    // searched for a number.
    if (dot <= 0 || dot == name.size() - 1) dot = name.size();
    const auto match = numbered.match(name.left(dot));
    // Only 2 and above count as a number given here. "x (2).csv" is cut back to "x.csv" and
    // numbered 3, while "x (1).csv" keeps its own text and becomes "x (1) (2).csv".
    if (match.hasMatch() && match.captured(2).toInt() >= 2)
        return numberedPath(path.left(nameStart) + match.captured(1) + name.mid(dot),
                            match.captured(2).toInt() + 1);
    return numberedPath(path, 2);
}

// The name becomes one component of a path, so a separator in it would lead to another folder. The
// null character is tested separately because it is not among the nine refused characters.
void checkProfileName(const QString& profileName) {
    if (profileName.isEmpty() || containsRefusedCharacter(profileName) || profileName.contains(QChar(0)))
        throw ValueError(QStringLiteral("Profile name not valid: '%1'").arg(profileName));
}

}  // namespace

// The absent cells added here make tableForm answer Own, just as a short column does, so padding
// does not change the bytes csvBytes gives.
void padColumns(ColumnTable& columns) {
    const int rows = rowCount(columns);
    for (Column& c : columns)
        if (c.size() < rows) c.resize(rows);  // new cells are std::monostate (absent)
}

// Each header becomes a column of one cell, which the transposed output turns into a single row.
// An empty list gives no bytes at all.
QByteArray headerRowBytes(const QStringList& headers) {
    ColumnTable row;
    for (const QString& h : headers) row.push_back(Column{Cell(h)});
    return csvBytes(row);
}

QByteArray csvBytes(const ColumnTable& columns) {
    const int rows = rowCount(columns);
    const NumericForm form = tableForm(columns, rows);
    QByteArray out;
    // A rough guess of 12 bytes a cell plus the line end; it only saves reallocations, and longer
    // output still fits.
    out.reserve(rows * (columns.size() * 12 + 2));
    for (int r = 0; r < rows; ++r) {
        if (columns.size() == 1 && (columns[0].size() <= r || cellText(columns[0][r], form).isEmpty())) {
            out += "\"\"\r\n";  // a lone empty field, so the row is not read as a blank line
            continue;
        }
        for (int c = 0; c < columns.size(); ++c) {
            if (c > 0) out += ',';
            // A missing cell writes nothing, but its comma is already out, so later columns keep
            // their place.
            if (r < columns[c].size()) appendField(out, cellText(columns[c][r], form));
        }
        out += "\r\n";
    }
    return out;
}

QString saveToCsv(ColumnTable& columns, const QString& path) {
    padColumns(columns);
    return writeNewFile(csvBytes(columns), path);
}

QString writeNewFile(const QByteArray& data, const QString& path) {
    QString target = path;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        QFile file(target);
        // NewOnly makes the existence test and the creation one step, so a file that appears just
        // before this call is not overwritten.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            try {
                writeAll(file, data, target);
            } catch (...) {
                // writeAll has closed the file before it throws, which lets the removal work on
                // systems that refuse to delete open files.
                QFile::remove(target);
                throw;
            }
            return target;
        }
        // Tells a taken name from a real failure such as a missing folder, where trying more names
        // would be pointless. A link whose target is gone fails exists() but still occupies the
        // name, hence isSymLink().
        const QFileInfo info(target);
        if (!info.exists() && !info.isSymLink())
            throw FileError(QStringLiteral("Cannot create %1: %2").arg(target, file.errorString()));
        target = nextNumbered(target);  // taken meanwhile: never overwrite a result
    }
    throw FileError(QStringLiteral("No free file name for %1").arg(path));
}

// Lengths are compared before the file is opened, so a refused table leaves it untouched. The
// number form is chosen anew for each call: {1} appends "1", and a later {1, 2.5} in one column
// appends "1.0" and "2.5".
void appendToCsv(const ColumnTable& columns, const QString& path) {
    for (const Column& c : columns)
        if (c.size() != columns.front().size())
            throw ValueError(QStringLiteral("Columns to append to %1 differ in length").arg(path));
    const QByteArray data = csvBytes(columns);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw FileError(QStringLiteral("Cannot open %1 for appending: %2").arg(path, file.errorString()));
    writeAll(file, data, path);
}

void appendToExistingFile(const QByteArray& data, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        throw FileError(QStringLiteral("Cannot open %1 for appending: %2").arg(path, file.errorString()));
    writeAll(file, data, path);
}

// ---- Settings profiles ------------------------------------------------------------

QString profileTabFolder(const QString& tabFolderName) { return QStringLiteral("Sunvexa/") + tabFolderName; }

// cleanPath also turns native separators into "/", which matches the "/" that profilePath joins
// with.
QString profileFolder(const QString& tabFolder) {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(base + QStringLiteral("/Tavrin/") + tabFolder);
}

QString profilePath(const QString& tabFolder, const QString& profileName) {
    return profileFolder(tabFolder) + QLatin1Char('/') + profileName + QStringLiteral(".ini");
}

void writeConfigFile(const QString& tabFolder, const QString& profileName, const SettingsRecord& record) {
    writeConfigFile(tabFolder, profileName, TextRecord::fromSettings(record));
}

void writeConfigFile(const QString& tabFolder, const QString& profileName, const TextRecord& record) {
    checkProfileName(profileName);
    const QString folder = profileFolder(tabFolder);
    // The folder must exist before the open below, because QSaveFile creates its temporary file
    // beside the target. mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("Cannot create the profile folder %1").arg(folder));
    const QString path = profilePath(tabFolder, profileName);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    const QByteArray data = ini::write(record);
    // The old profile stays in place until commit() succeeds; leaving by an exception before that
    // discards the temporary file.
    if (file.write(data) != data.size() || !file.commit())
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

TextRecord readConfigFile(const QString& tabFolder, const QString& profileName) {
    checkProfileName(profileName);
    return readProfileAt(profilePath(tabFolder, profileName));
}

TextRecord readProfileAt(const QString& path) {
    const QFileInfo info(path);
    // Tested before opening so that a missing profile has its own exception type; a folder of that
    // name counts as missing.
    if (!info.exists() || info.isDir())
        throw FileNotFoundError(QStringLiteral("No profile file %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    // readAll() returns whatever it got before a failure, so only error() tells a cut-off read
    // from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return ini::read(data);
}

QStringList getConfigList(const QString& tabFolder) {
    const QString folder = profileFolder(tabFolder);
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        throw FileNotFoundError(QStringLiteral("No profile folder %1").arg(folder));
    QStringList names;
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    // The suffix test is case-sensitive, so "A.INI" is left out, and a file called just ".ini" is
    // skipped because its profile name would be empty.
    for (const QString& file : files)
        if (file.endsWith(QLatin1String(".ini")) && file.size() > 4) names << file.chopped(4);
    return names;
}

void removeConfigFile(const QString& tabFolder, const QString& profileName) {
    checkProfileName(profileName);
    const QString path = profilePath(tabFolder, profileName);
    const QFileInfo info(path);
    // A link with a missing target is still accepted for removal; a folder is not.
    if ((!info.exists() && !info.isSymLink()) || info.isDir())
        throw FileNotFoundError(QStringLiteral("No profile file %1").arg(path));
    QFile file(path);
    if (!file.remove()) throw FileError(QStringLiteral("Cannot remove %1: %2").arg(path, file.errorString()));
}

// Only settles the name; nothing is written here, so the caller does the saving. Cancel and an
// empty answer differ: the first returns quietly, the second throws.
QString getProfileName(const QString& tabFolder, const AskText& askText, const AskYesNo& askYesNo) {
    const std::optional<QString> name = askText(PROFILE_NAME_TITLE, PROFILE_NAME_PROMPT);
    if (!name) return {};
    if (name->isEmpty()) throw ValueError(QStringLiteral("No profile name given."));
    try {
        validSaveCheck(profileFolder(tabFolder), *name);
    } catch (const ValueError& e) {
        // The name and folder checks throw ValueError; it is rethrown as FileError with the same
        // text, so here ValueError means only that no name was given.
        throw FileError(e.message());
    }
    if (QFileInfo::exists(profilePath(tabFolder, *name)) &&
        !askYesNo(OVERWRITE_PROFILE_TITLE, OVERWRITE_PROFILE_TEXT))
        return {};
    return *name;
}

bool deleteConfigFile(const QString& tabFolder, const QString& profileName, const AskYesNo& askYesNo) {
    // The question comes before any check, so a bad or missing name is reported only after a Yes.
    if (!askYesNo(DELETE_PROFILE_TITLE, DELETE_PROFILE_TEXT + profileName)) return false;
    removeConfigFile(tabFolder, profileName);
    return true;
}

}  // namespace sunvexa
