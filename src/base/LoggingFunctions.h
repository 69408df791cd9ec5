// The program's log file and the helpers that write caught failures into it.
//
// One Qt message handler writes every record of every logging category (one category
// per module, named as the module's logger) into "Tavrin Sunvexa.log" in the temporary
// folder, INFO and above, as "2024-01-31 09:05:07,042 - gui - INFO - text". Messages
// without a category (Qt's "default") are written under the root logger's name "root".
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include "base/Errors.h"

namespace sunvexa {

// The log file's full path: QDir::tempPath() + "/Tavrin Sunvexa.log".
QString logFilePath();

// Opens (truncating) the log file at path and installs the message handler in place of
// any earlier one. Returns false, with the reason in errorText, when the file cannot be
// opened; the earlier handler then stays in force.
bool configureLogFile(const QString& path, QString* errorText = nullptr);
bool configureLogFile();

// The log of a program of which several may run at once (the command line): the file is
// opened for appending, so each record lands whole (one write each) after the records of
// the others, and nothing is truncated. A file that has grown beyond maxBytes is first
// renamed to "<path>.1" (replacing an older one), so the log never grows without bound.
bool configureSharedLogFile(const QString& path, qint64 maxBytes, QString* errorText = nullptr);

// Restores Qt's default handler and closes the log file (tests).
void closeLogFile();

// The path of the file currently written, empty when none.
QString currentLogFile();

// One record as written to the file, line end included. Logger "default" becomes "root".
QByteArray formatLogRecord(const QDateTime& when, const QString& logger, QtMsgType type,
                           const QString& message);

// The level name of a message type: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
QString levelName(QtMsgType type);

// The standard traceback text of a captured failure as lines, each ending in "\n":
// a heading, the stack frames (innermost first, as captured) and "Kind: message".
QStringList tracebackLines(const CapturedFailure& failure);

// Writes the whole traceback of a caught failure as one ERROR record on the given logger.
void logTraceback(const QLoggingCategory& logger, const CapturedFailure& failure);

// The root logger (Qt's "default" category), written as "root".
const QLoggingCategory& rootLogger();

}  // namespace sunvexa
