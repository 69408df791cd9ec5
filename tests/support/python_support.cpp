#include "support/python_support.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace sunvexa::test {

std::optional<QByteArray> runPython(const QString& script, const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!process.waitForStarted(10000)) return std::nullopt;
    if (!process.waitForFinished(30000)) {
        process.kill();  // our own child, ended by its handle
        process.waitForFinished(5000);
        ADD_FAILURE() << "python3 ran past its time limit";
        return QByteArray();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "python3 failed: " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

}  // namespace sunvexa::test
