// Result-file writers (column tables as CSV) and the settings-profile file operations.
// Widget-free: the dialogs that go with them live in util/ui/FileDialogs.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include "base/SettingsRecord.h"

namespace sunvexa {

// One cell of a result table. std::monostate is the absent cell (an empty field).
// Lists are written in their bracketed text form ("[1, 2, 3]", "['smu1']") and count as
// text. Build cells from long long / double / bool / QString; a plain int picks long long,
// a float double; std::size_t and other unsigned 64-bit values need a cast first.
using Cell =
    std::variant<std::monostate, long long, double, bool, QString, std::vector<long long>, QStringList>;
using Column = QVector<Cell>;
// A list of columns; the file holds the transposed table (row i = cell i of every column).
using ColumnTable = QVector<Column>;

// A column made of leading cells (headers) followed by every value of a range of numbers
// or texts, e.g. columnOf({QStringLiteral("Pixel 1"), QStringLiteral("V (V)")}, voltages).
template <class Range>
Column columnOf(std::initializer_list<Cell> head, const Range& values) {
    Column column(static_cast<int>(head.size() + static_cast<std::size_t>(std::size(values))));
    int i = 0;
    for (const Cell& cell : head) column[i++] = cell;
    for (const auto& value : values) column[i++] = value;
    return column;
}

// Pads every shorter column at its end with absent cells up to the longest (in place).
void padColumns(ColumnTable& columns);

// The CSV bytes of a table (no padding done here; missing cells of shorter columns are
// written as empty fields). When every cell is a number or a boolean and none is absent,
// all cells take one numeric type first: floating when any cell is floating ("3.0",
// "1.0" for true), otherwise integers (true = 1). Otherwise each cell keeps its own form.
// Fields are quoted only when they hold a comma, double quote, CR or LF; a row made of one
// empty field is written as "". Rows end in CR LF; UTF-8, no byte-order mark.
QByteArray csvBytes(const ColumnTable& columns);
// The CSV bytes of one header row (a new file's first line).
QByteArray headerRowBytes(const QStringList& headers);

// Pads the columns (in place) and writes them as a new file. The file is created
// exclusively: when the name is taken (for instance between checkExisting and this call)
// the next free numbered name is used (" (2)", " (3)", ...), so nothing is overwritten.
// Returns the path actually written. Throws FileError on any file-system failure, and
// then leaves no partial file behind.
QString saveToCsv(ColumnTable& columns, const QString& path);
// The same exclusive creation for bytes of any kind.
QString writeNewFile(const QByteArray& data, const QString& path);

// Appends the rows of equal-length columns to the file, creating it when missing. Each
// call opens, writes, flushes and closes. Columns of unequal length throw ValueError
// (nothing written); file-system failures throw FileError.
void appendToCsv(const ColumnTable& columns, const QString& path);
// Appends bytes to a file that exists; a missing file is a FileError (nothing is created,
// so rows never land in a new file without its header).
void appendToExistingFile(const QByteArray& data, const QString& path);

// ---- Settings profiles ------------------------------------------------------------
// The tab folder is "Sunvexa/<tab folder name>" (see profileTabFolder), relative to the
// "Tavrin" folder under the per-user data folder: LOCALAPPDATA when set and non-empty,
// else QStandardPaths::GenericDataLocation.

// "Sunvexa/" + folder name, e.g. profileTabFolder("Characterisation").
QString profileTabFolder(const QString& tabFolderName);
// Absolute folder of a tab's profiles (not created here).
QString profileFolder(const QString& tabFolder);
// Absolute path of one profile file: folder + "/" + name + ".ini".
QString profilePath(const QString& tabFolder, const QString& profileName);

// Writes the record as the profile, replacing an existing one; creates the folder with
// its parents. Written through a temporary file and renamed, so a failure leaves any
// existing profile intact and no partial file. Throws FileError when the file system
// refuses, ValueError for a name that is empty or holds a refused character.
void writeConfigFile(const QString& tabFolder, const QString& profileName, const SettingsRecord& record);
void writeConfigFile(const QString& tabFolder, const QString& profileName, const TextRecord& record);

// Reads and parses a profile. Throws FileNotFoundError when the file does not exist,
// FileError when it exists but cannot be read, ValueError when it does not parse (see
// ini::read) or the name is refused.
TextRecord readConfigFile(const QString& tabFolder, const QString& profileName);
// Reads and parses the profile file at any path, with the same failures as readConfigFile
// (the command-line runner opens profiles by path).
TextRecord readProfileAt(const QString& path);

// Names of the tab's profiles (files ending exactly in ".ini"), sorted by name without
// regard to case. Throws FileNotFoundError when the folder does not exist.
QStringList getConfigList(const QString& tabFolder);

// Removes the profile file without asking. Throws FileNotFoundError when it does not
// exist, FileError when the file system refuses.
void removeConfigFile(const QString& tabFolder, const QString& profileName);

// The operator's answers, supplied by the caller: a real dialog or a test double.
// AskText returns std::nullopt on Cancel. AskYesNo returns true for Yes (No is the default).
using AskText = std::function<std::optional<QString>(const QString& title, const QString& prompt)>;
using AskYesNo = std::function<bool(const QString& title, const QString& text)>;

inline const QString PROFILE_NAME_TITLE = QStringLiteral("Set Profile Name");
inline const QString PROFILE_NAME_PROMPT =
    QStringLiteral("Settings profile name (cannot contain \\ / : * ? \" < > |):");
inline const QString OVERWRITE_PROFILE_TITLE = QStringLiteral("Overwrite Profile?");
inline const QString OVERWRITE_PROFILE_TEXT = QStringLiteral(
    "Settings profile with this name already exist, do you want to overwrite the existing profile?");
inline const QString DELETE_PROFILE_TITLE = QStringLiteral("Delete Profile?");
inline const QString DELETE_PROFILE_TEXT =
    QStringLiteral("Are you sure you want to delete the settings profile: ");

// Asks for a profile name. Returns empty text when nothing is to be saved (Cancel, or
// the overwrite question answered No). Throws ValueError "No profile name given." for an
// empty name, and FileError carrying validSaveCheck's message for a refused name or a
// missing folder.
QString getProfileName(const QString& tabFolder, const AskText& askText, const AskYesNo& askYesNo);

// Asks for confirmation, then removes the profile. Returns false when the operator
// declined; throws FileNotFoundError when the file does not exist, FileError when the
// file system refuses.
bool deleteConfigFile(const QString& tabFolder, const QString& profileName, const AskYesNo& askYesNo);

}  // namespace sunvexa
