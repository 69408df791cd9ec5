/*
 * Runs Python as a child process with bounded waits, and finds an interpreter by having it import
 * the wanted module. Both functions keep "could not be started" (std::nullopt) apart from "started
 * but of no use", so a caller can tell a missing Python from a failing one.
 */
#include "support/python_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

namespace sunvexa::test {

std::optional<QByteArray> runPython(const QString& script, const QStringList& args,
                                    const QString& interpreter) {
    QProcess process;
    process.start(interpreter, QStringList{QStringLiteral("-c"), script} + args);
    if (!process.waitForStarted(10000)) return std::nullopt;
    if (!process.waitForFinished(30000)) {
        process.kill();  // our own child, ended by its handle
        process.waitForFinished(5000);
        ADD_FAILURE() << "python3 ran past its time limit";
        return QByteArray();
    }
    // ADD_FAILURE does not stop the test, so whatever the script printed is still returned.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "python3 failed: " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

std::optional<QString> pythonWithModule(const QString& module) {
    bool started = false;
    for (const QString& interpreter : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
        // Only an absolute path can be checked on disk; the bare name is left for QProcess to find
        // on the PATH.
        if (interpreter.startsWith(QLatin1Char('/')) && !QFileInfo::exists(interpreter)) continue;
        QProcess process;
        process.start(interpreter, {QStringLiteral("-c"), QStringLiteral("import ") + module});
        if (!process.waitForStarted(10000)) continue;
        // Set before the import's outcome is known: an interpreter that hangs or lacks the module
        // still makes the final result an empty string, not std::nullopt.
        started = true;
        if (!process.waitForFinished(30000)) {
            process.kill();  // our own child, ended by its handle
            process.waitForFinished(5000);
            continue;
        }
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return interpreter;
    }
    if (!started) return std::nullopt;
    return QString();
}

}  // namespace sunvexa::test
