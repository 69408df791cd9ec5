/*
 * Routes Qt's log messages into one file and formats caught failures for it. Both configure
 * functions end in installLogFile(), which opens the file, puts it in the shared LogState and
 * installs writeRecord() as Qt's message handler. From then on each message is formatted by
 * formatLogRecord() and written under the state's mutex, until closeLogFile() puts back the
 * earlier handler and releases the file.
 */
#include "base/LoggingFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <memory>

#include "base/Defaults.h"

namespace sunvexa {

namespace {

// The mutex guards file and path, because messages can arrive on one thread while another swaps or
// closes the file.
struct LogState {
    QMutex mutex;
    std::unique_ptr<QFile> file;
    QString path;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LogState& state() {
    static LogState s;
    return s;
}

void writeRecord(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg) return;  // the file takes INFO and above
    const QString logger = QString::fromLatin1(context.category ? context.category : "default");
    // Formatted before the lock is taken, so threads that log at once wait only for each other's
    // write.
    const QByteArray record = formatLogRecord(QDateTime::currentDateTime(), logger, type, message);
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file) {
        s.file->write(record);  // unbuffered: one write per record
    }
}

}  // namespace

QString logFilePath() {
    return QDir::tempPath() + QLatin1Char('/') + Defaults::softwareName() + QStringLiteral(".log");
}

QString levelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return QStringLiteral("DEBUG");
        case QtInfoMsg:
            return QStringLiteral("INFO");
        case QtWarningMsg:
            return QStringLiteral("WARNING");
        case QtCriticalMsg:
            return QStringLiteral("ERROR");
        case QtFatalMsg:
            return QStringLiteral("CRITICAL");
    }
    // Reached only by a value outside the five cases above.
    return QStringLiteral("NOTSET");
}

QByteArray formatLogRecord(const QDateTime& when, const QString& logger, QtMsgType type,
                           const QString& message) {
    const QString name = logger == QLatin1String("default") ? QStringLiteral("root") : logger;
    QString text = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    text += QStringLiteral(" - ") + name + QStringLiteral(" - ") + levelName(type) + QStringLiteral(" - ") +
            message;
    // A message that brings its own line end does not get a second one, so no blank line follows
    // it.
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    return text.toUtf8();
}

namespace {

// The new file is opened before the shared state is touched, so on failure the file in use stays
// in use as well.
bool installLogFile(const QString& path, QIODevice::OpenMode mode, QString* errorText) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(mode | QIODevice::Unbuffered)) {
        if (errorText) *errorText = file->errorString();
        return false;
    }
    LogState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.file = std::move(file);
        s.path = path;
    }
    // Replaces whatever handler was attached before, so this configuration is in force.
    QtMessageHandler previous = qInstallMessageHandler(writeRecord);
    // Only the first install remembers the earlier handler. On a second one Qt hands back
    // writeRecord itself, and restoring that would leave it attached after closeLogFile().
    if (!s.installed) {
        s.previous = previous;
        s.installed = true;
    }
    return true;
}

}  // namespace

bool configureLogFile(const QString& path, QString* errorText) {
    return installLogFile(path, QIODevice::WriteOnly | QIODevice::Truncate, errorText);
}

bool configureLogFile() { return configureLogFile(logFilePath()); }

bool configureSharedLogFile(const QString& path, qint64 maxBytes, QString* errorText) {
    const QFileInfo info(path);
    if (info.exists() && info.size() > maxBytes) {
        // rename() replaces the older copy in one step; a process still writing to the
        // file it had open goes on writing there, whole records only.
        const QString older = path + QStringLiteral(".1");
        // If the rename fails, the full log is deleted instead: its records are given up to keep
        // the size down. With maxBytes 1000, a file of 1000 bytes is still appended to and one of
        // 1001 is moved away.
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(older).constData()) != 0)
            QFile::remove(path);
    }
    return installLogFile(path, QIODevice::WriteOnly | QIODevice::Append, errorText);
}

void closeLogFile() {
    LogState& s = state();
    // The handler is put back before the file goes. A record still on its way through
    // writeRecord() then either gets the mutex first and is written, or finds no file and is
    // dropped.
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.installed = false;
        s.previous = nullptr;
    }
    QMutexLocker lock(&s.mutex);
    s.file.reset();
    s.path.clear();
}

QString currentLogFile() {
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

QStringList tracebackLines(const CapturedFailure& failure) {
    QStringList lines;
    lines << QStringLiteral("Traceback (innermost frame first):\n");
    const QStringList frames = failure.trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& frame : frames) lines << QStringLiteral("  ") + frame.trimmed() + QLatin1Char('\n');
    const QString kind = failure.kind.isEmpty() ? QStringLiteral("UnknownError") : failure.kind;
    // Kind "ValueError" with message "bad range" gives "ValueError: bad range"; without a message
    // the kind stands alone, with no colon.
    lines << (failure.message.isEmpty() ? kind : kind + QStringLiteral(": ") + failure.message) +
                 QLatin1Char('\n');
    return lines;
}

void logTraceback(const QLoggingCategory& logger, const CapturedFailure& failure) {
    QString text = tracebackLines(failure).join(QString());
    // The last line end is dropped because formatLogRecord() adds one.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    // Without noquote() the text would be written in quotes with its line ends escaped, and the
    // traceback would collapse into one line.
    qCCritical(logger).noquote() << text;
}

const QLoggingCategory& rootLogger() { return *QLoggingCategory::defaultCategory(); }

}  // namespace sunvexa
