// Save-path checks with their fixed messages, the check of a record's save fields, and
// numbering of taken file names.
#pragma once

#include <QString>

#include "base/SettingsRecord.h"

namespace sunvexa {

inline const QString NO_SAVE_DIRECTORY_MESSAGE = QStringLiteral("No save directory entered");
inline const QString SAVE_DIRECTORY_MISSING_MESSAGE = QStringLiteral("Save directory does not exist");
inline const QString NO_FILE_NAME_MESSAGE = QStringLiteral("No file name entered");
inline const QString INVALID_FILE_NAME_MESSAGE =
    QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");
inline const QString SAVE_PATH_NOT_VALID_MESSAGE = QStringLiteral("Save directory or file name not valid");

// The nine characters refused in file names, profile names and device labels.
inline const QString REFUSED_NAME_CHARACTERS = QStringLiteral("\\/:*?\"<>|");
bool containsRefusedCharacter(const QString& name);
// Whether the text holds a character that changes the direction text is shown in (the
// bidirectional marks, embeddings, overrides and isolates).
bool containsDirectionCharacter(const QString& text);

// Runs the five checks in order (folder entered, folder exists, name entered, name free of
// refused characters, folder writable for name + ".csv") and throws ValueError carrying
// the message of the first that fails. Returns true when all pass.
bool validSaveCheck(const QString& folder, const QString& fileName);

// validSaveCheck on the parent folder and the last component of a full path.
bool validFullPathCheck(const QString& fullPath);

// Checks the "SAVE" section before a save or a start with automatic saving; throws
// ValueError with the first failing rule's message: "No save directory or device label
// entered", "No save directory entered", "No device label entered", and the file-name
// message of validSaveCheck when the label holds a character no file name may hold (a
// label restored from a profile could otherwise steer files out of the save folder), and
// refuses a label that begins with a dot or holds a text-direction character.
void checkSaveFields(const SettingsSection& save);

// The path itself when nothing exists there, else the first free name in the same folder
// made of the stem, " (2)", " (3)", ... and the last suffix ("a.b.csv" -> "a.b (2).csv").
QString checkExisting(const QString& path);

// The path with " (n)" before its last suffix ("a.csv", 3 -> "a (3).csv").
QString numberedPath(const QString& path, int number);

// True when the current user may create files in the path's folder (the working folder
// when the path has no folder part). A missing folder is not writable.
bool pathCreatable(const QString& path);

}  // namespace sunvexa
