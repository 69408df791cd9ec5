// Runs a short python3 script for cross-checks against Python's csv and configparser.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace sunvexa::test {

// The script's standard output, or std::nullopt when python3 cannot be started.
// Fails the calling test (ADD_FAILURE) when the script errs or runs past 30 s.
std::optional<QByteArray> runPython(const QString& script, const QStringList& args = {});

}  // namespace sunvexa::test
