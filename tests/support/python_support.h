// Runs a short python3 script for cross-checks against Python's own libraries.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace sunvexa::test {

// The script's standard output, or std::nullopt when the interpreter cannot be started.
// Fails the calling test (ADD_FAILURE) when the script errs or runs past 30 s.
std::optional<QByteArray> runPython(const QString& script, const QStringList& args = {},
                                    const QString& interpreter = QStringLiteral("python3"));

// The first Python 3 interpreter that can import `module`: "python3" on the PATH, then
// the system's /usr/bin/python3 (a PATH interpreter of its own may lack the system's
// packages). Empty when python3 runs but none has the module; std::nullopt when no
// python3 can be started at all.
std::optional<QString> pythonWithModule(const QString& module);

}  // namespace sunvexa::test
