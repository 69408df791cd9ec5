/*
 * Checks folders, file names and save fields before anything is written, and finds free numbered
 * names. Refusals are thrown as ValueError with a message for the operator; validFullPathCheck
 * only splits a path and leaves the judging to validSaveCheck. No function here creates a file, so
 * an answer can be out of date by the time the caller writes.
 */
#include "storage/FilePathCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "base/Errors.h"
#include "base/TextForms.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sunvexa {

namespace {

// Empty text and "." (also written "./" or "././") stand for no folder at all.
bool isNoFolder(const QString& folder) {
    // Needed first: "/" splits into no parts at all and would otherwise count as no folder.
    if (folder.startsWith(QLatin1Char('/'))) return false;
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) return false;
    return true;
}

// Position where the last suffix starts, or the length when there is none. A leading dot
// (".hidden") and a trailing dot ("a.") are not suffixes.
int suffixStart(const QString& fileName) {
    // Only the last suffix counts: "a.tar.gz" gives 5, so its numbered form is "a.tar (2).gz".
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 && dot < fileName.size() - 1) ? dot : fileName.size();
}

// Only "/" separates here; a path written with backslashes is taken as one file name.
int lastSeparator(const QString& path) { return path.lastIndexOf(QLatin1Char('/')); }

// exists() follows a link and is false when the target is gone, although the name is still taken.
bool existsOrLink(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

bool containsDirectionCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), text::isDirectionControl);
}

bool containsRefusedCharacter(const QString& name) {
    for (const QChar c : REFUSED_NAME_CHARACTERS)
        if (name.contains(c)) return true;
    return false;
}

// Returns true or throws, never false. The order decides which message appears when several things
// are wrong: a missing folder is reported before an empty name.
bool validSaveCheck(const QString& folder, const QString& fileName) {
    if (isNoFolder(folder)) throw ValueError(NO_SAVE_DIRECTORY_MESSAGE);
    if (!QFileInfo(folder).isDir()) throw ValueError(SAVE_DIRECTORY_MISSING_MESSAGE);
    if (fileName.isEmpty()) throw ValueError(NO_FILE_NAME_MESSAGE);
    if (containsRefusedCharacter(fileName)) throw ValueError(INVALID_FILE_NAME_MESSAGE);
    if (!pathCreatable(QDir(folder).filePath(fileName + QStringLiteral(".csv"))))
        throw ValueError(SAVE_PATH_NOT_VALID_MESSAGE);
    return true;
}

bool validFullPathCheck(const QString& fullPath) {
    // "/data/run1" gives "/data" and "run1". For "/run1" the part left of the separator would be
    // empty, so the root is named outright. A bare "run1" gets ".", which validSaveCheck refuses
    // as no folder.
    const int sep = lastSeparator(fullPath);
    QString folder;
    if (sep < 0)
        folder = QStringLiteral(".");
    else if (sep == 0)
        folder = QStringLiteral("/");
    else
        folder = fullPath.left(sep);
    return validSaveCheck(folder, fullPath.mid(sep + 1));
}

// Inserts the number before the suffix without looking for an earlier one: "x (2).csv" with 3
// gives "x (2) (3).csv".
QString numberedPath(const QString& path, int number) {
    const int nameStart = lastSeparator(path) + 1;
    const QString name = path.mid(nameStart);
    const int dot = suffixStart(name);
    return path.left(nameStart) + name.left(dot) + QStringLiteral(" (%1)").arg(number) + name.mid(dot);
}

QString checkExisting(const QString& path) {
    if (!existsOrLink(path)) return path;
    for (int n = 2;; ++n) {
        // Built from the original path each time, so the numbers do not pile up in the name.
        const QString candidate = numberedPath(path, n);
        if (!existsOrLink(candidate)) return candidate;
    }
}

// Looks at the folder alone; whether the file itself already exists makes no difference. On Unix
// the folder needs search permission besides write permission, since a file cannot be created in
// it otherwise.
bool pathCreatable(const QString& path) {
    const int sep = lastSeparator(path);
    const QString folder = sep < 0 ? QDir::currentPath() : (sep == 0 ? QStringLiteral("/") : path.left(sep));
    const QFileInfo info(folder);
    if (!info.isDir()) return false;
#ifdef Q_OS_UNIX
    // The kernel's own answer for this user (and root), as opposed to the mode bits.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#else
    return info.isWritable();
#endif
}

void checkSaveFields(const SettingsSection& save) {
    const QString directory = save.toText(QStringLiteral("directory"));
    const QString device = save.toText(QStringLiteral("device"));
    // Both fields are tested together first, so one message names everything that is missing.
    if (directory.isEmpty() && device.isEmpty())
        throw ValueError(QStringLiteral("No save directory or device label entered"));
    if (directory.isEmpty()) throw ValueError(QStringLiteral("No save directory entered"));
    if (device.isEmpty()) throw ValueError(QStringLiteral("No device label entered"));
    if (containsRefusedCharacter(device)) throw ValueError(INVALID_FILE_NAME_MESSAGE);
    // "." or ".." would name hidden files; characters that reverse the text's direction
    // make a file name read as another ("Cell\u202Evsc.exe").
    if (device.startsWith(QLatin1Char('.')))
        throw ValueError(QStringLiteral("Device label cannot begin with a dot (the files would be hidden)"));
    if (containsDirectionCharacter(device))
        throw ValueError(QStringLiteral("Device label cannot contain text-direction characters"));
}

}  // namespace sunvexa
