// Checks run records ("<label> Run.json") against the schema kept in the repository, with
// Python's jsonschema package, the reference validator of JSON Schema.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace sunvexa::test {

// The schema's path in the source tree.
QString sidecarSchemaPath();

// Fails the calling test (ADD_FAILURE) when any file does not validate, cannot be read,
// or no python3 with jsonschema can be started.
void expectValidSidecars(const QStringList& paths);

// The document of a run record; an empty object (and a failure) when it cannot be read.
QJsonObject readSidecar(const QString& path);

}  // namespace sunvexa::test
